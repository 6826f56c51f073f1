// The application's one top-level window. It holds the home screen and at
// most one mode screen in a stack, owns the camera that a running mode reads,
// opens it when a mode is launched (offering to retry when it cannot) and
// releases it on the way home and at close. It applies the application's
// style sheet: "style.qss" beside the program, else one in the user's
// configuration folder (an installed program's folder is not the user's to
// write), else the built-in dark theme.
#pragma once

#include <memory>
#include <optional>

#include <QCoreApplication>
#include <QMainWindow>
#include <QStandardPaths>
#include <QString>

#include "camera_utils/camera.h"
#include "camera_utils/opencv_camera.h"
#include "main/mode_registry.h"
#include "modes/mode_settings.h"

class HomeScreen;
class ModeScreen;
class QStackedWidget;

class MainWindow : public QMainWindow {
    Q_OBJECT
  public:
    static inline const QString STYLE_FILE_NAME = QStringLiteral("style.qss");
    static const QString BUILT_IN_STYLE_SHEET;

    // "style.qss" is looked for in `program_dir`, then in `config_dir`.
    explicit MainWindow(
        CameraFactory camera_factory = OpenCvCamera::factory(),
        ModeRegistry modes = ModeRegistry::defaults(),
        QString program_dir = QCoreApplication::applicationDirPath(),
        QString config_dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation),
        QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens the camera at `camera_index` for a mode; false when it does not
    // open, in which case the handle that failed is kept until replaced.
    bool init_camera();
    // Tells the user the camera could not be opened and retries for as long
    // as asked; "終了" quits the application.
    void show_camera_error();

    Camera* camera() const { return camera_.get(); }
    int camera_index() const { return camera_index_; }
    const std::optional<ModeSettings>& mode_settings() const { return mode_settings_; }
    QStackedWidget* stack() const { return stack_; }
    HomeScreen* home_screen() const { return home_screen_; }
    ModeScreen* current_mode_widget() const { return current_mode_widget_; }

  public slots:
    void start_practice_mode();
    void start_test_mode();
    void start_exam_mode();
    void open_config_creator();
    // Leaves the running mode: its screen goes, the camera is released and
    // the home screen probes the cameras again.
    void return_to_home();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private slots:
    void _on_camera_changed(int index);

  private:
    void setup_ui();
    void apply_styles();
    void connect_signals();
    void _launch(const ModeRegistry::Launch& launch);
    void _start_mode_widget(const ModeRegistry::ScreenFactory& make_screen);
    void _release_camera();

    CameraFactory camera_factory_;
    ModeRegistry modes_;
    QString program_dir_;
    QString config_dir_;

    std::unique_ptr<Camera> camera_;
    int camera_index_ = 0;
    std::optional<ModeSettings> mode_settings_;
    QStackedWidget* stack_ = nullptr;
    HomeScreen* home_screen_ = nullptr;
    ModeScreen* current_mode_widget_ = nullptr;
};
