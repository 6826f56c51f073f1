// Program entry: the Qt application with the ORVELIN name and an 11-point
// default font, the main window on the chosen cameras and estimator, and the
// event loop.
#include <cstdio>

#include <QApplication>
#include <QFont>
#include <QStandardPaths>

#include "main/app_config.h"
#include "main/estimator_setting.h"
#include "main/launch_options.h"
#include "main/main_window.h"
#include "main/qt_translations.h"

namespace {

void print_line(std::FILE* stream, const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stream);
    if (!text.endsWith(QLatin1Char('\n'))) std::fputc('\n', stream);
}

}  // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(AppConfig::APP_NAME);
    // Lets Wayland desktops match the window to the installed entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.orvelin.Orvelin"));
    QApplication::setApplicationVersion(AppConfig::VERSION);
    // Missing translations leave Qt's own texts in English; nothing else depends on them.
    install_qt_translations(&app);

    QFont font = QApplication::font();
    font.setPointSize(11);
    QApplication::setFont(font);

    const LaunchOptions options = LaunchOptions::parse(QApplication::arguments());
    if (options.error) {
        print_line(stderr, *options.error);
        return 1;
    }
    if (options.help_requested) {
        print_line(stdout, options.help_text);
        return 0;
    }
    if (options.version_requested) {
        print_line(stdout, options.version_text);
        return 0;
    }
    if (options.warning) print_line(stderr, *options.warning);
    QString camera_error;
    const std::optional<CameraFactory> cameras = options.camera_factory(&camera_error);
    if (!cameras) {
        print_line(stderr, camera_error);
        return 1;
    }

    QString setting_error;
    const Estimator estimator = choose_estimator(
        options,
        EstimatorSetting(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)),
        &setting_error);
    if (!setting_error.isEmpty()) print_line(stderr, setting_error);

    MainWindow window(*cameras, ModeRegistry::defaults(estimator));
    window.show();
    return QApplication::exec();
}
