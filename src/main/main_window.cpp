#include "main/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringDecoder>
#include <QVBoxLayout>
#include <QtDebug>

#include <opencv2/videoio.hpp>

#include "main/app_config.h"
#include "main/camera_calibrations.h"
#include "main/home_screen.h"
#include "modes/mode_screen.h"

const QString MainWindow::BUILT_IN_STYLE_SHEET = QStringLiteral(R"(
QMainWindow, QWidget {
    background-color: #0d0d1a;
    color: #e8e8e8;
    font-family: "Hiragino Sans", "Yu Gothic UI", "Meiryo", sans-serif;
}
QPushButton#modeButton {
    background-color: #0f3460;
    border: 2px solid #16537e;
    border-radius: 12px;
    padding: 18px 30px;
    font-size: 18px;
    font-weight: bold;
}
QPushButton#modeButton:hover {
    background-color: #16537e;
}
QPushButton#secondaryButton {
    background-color: transparent;
    border: 1px solid #3a3a5a;
    border-radius: 8px;
    padding: 12px 24px;
    color: #aaa;
}
QPushButton#secondaryButton:hover {
    border-color: #5a5a8a;
    color: #ddd;
}
QPushButton:disabled, QLineEdit:disabled, QSpinBox:disabled, QComboBox:disabled,
QRadioButton:disabled, QCheckBox:disabled, QLabel:disabled {
    color: #666;
}
QPushButton:disabled {
    background-color: #1a1a2e;
    border: 1px dashed #444;
}
QRadioButton::indicator, QCheckBox::indicator {
    width: 14px;
    height: 14px;
    border: 2px solid #9a9ac0;
    background-color: #1a1a2e;
}
QRadioButton::indicator {
    border-radius: 9px;
}
QCheckBox::indicator {
    border-radius: 3px;
}
QRadioButton::indicator:hover, QCheckBox::indicator:hover {
    border-color: #e8e8e8;
}
QRadioButton::indicator:checked {
    border-color: #4fc3f7;
    background-color: qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5,
        stop: 0 #4fc3f7, stop: 0.55 #4fc3f7, stop: 0.65 #1a1a2e, stop: 1 #1a1a2e);
}
QCheckBox::indicator:checked {
    border-color: #4fc3f7;
    background-color: #4fc3f7;
}
QRadioButton::indicator:disabled, QCheckBox::indicator:disabled {
    border-color: #444;
}
QComboBox::down-arrow {
    image: url(:/orvelin/combo_arrow.xpm);
    width: 10px;
    height: 5px;
}
)");

namespace {

// The content of the style file, or nothing when there is none that can be
// used. A file that cannot be read or is not valid UTF-8 would give a broken
// or empty look, so the built-in theme is kept instead.
std::optional<QString> read_style_file(const QString& path) {
    QFile file(path);
    if (!file.exists()) return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << "style.qss ignored, cannot be read:" << file.errorString();
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        qWarning().noquote() << "style.qss ignored, cannot be read:" << file.errorString();
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        qWarning().noquote() << "style.qss ignored, not valid UTF-8 text";
        return std::nullopt;
    }
    return text;
}

}  // namespace

MainWindow::MainWindow(CameraFactory camera_factory, ModeRegistry modes, QString program_dir,
                       QString config_dir, QWidget* parent)
    : QMainWindow(parent),
      camera_factory_(std::move(camera_factory)),
      modes_(std::move(modes)),
      program_dir_(std::move(program_dir)),
      config_dir_(std::move(config_dir)) {
    setWindowTitle(AppConfig::APP_NAME);
    setMinimumSize(AppConfig::WINDOW_WIDTH, AppConfig::WINDOW_HEIGHT);
    setup_ui();
    apply_styles();
    connect_signals();
}

MainWindow::~MainWindow() {
    // The stack deletes the mode screen only after this window's members are
    // gone, so stop it while the camera it reads still exists.
    if (current_mode_widget_ != nullptr) current_mode_widget_->stop();
    _release_camera();
}

void MainWindow::setup_ui() {
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    stack_ = new QStackedWidget(central);
    layout->addWidget(stack_);
    setCentralWidget(central);

    home_screen_ = new HomeScreen(camera_factory_);
    stack_->addWidget(home_screen_);
    current_mode_widget_ = nullptr;
}

void MainWindow::apply_styles() {
    // The file beside the program keeps its say; the user's own folder is where a user of the
    // installed program, who may not write beside it, can still put one.
    for (const QString& folder : {program_dir_, config_dir_}) {
        if (folder.isEmpty()) continue;
        if (auto sheet = read_style_file(QDir(folder).filePath(STYLE_FILE_NAME))) {
            setStyleSheet(*sheet);
            return;
        }
    }
    setStyleSheet(BUILT_IN_STYLE_SHEET);
}

void MainWindow::connect_signals() {
    connect(home_screen_->practice_btn(), &QPushButton::clicked, this,
            &MainWindow::start_practice_mode);
    connect(home_screen_->test_btn(), &QPushButton::clicked, this, &MainWindow::start_test_mode);
    connect(home_screen_->exam_btn(), &QPushButton::clicked, this, &MainWindow::start_exam_mode);
    connect(home_screen_->config_btn(), &QPushButton::clicked, this,
            &MainWindow::open_config_creator);
    connect(home_screen_, &HomeScreen::camera_changed, this, &MainWindow::_on_camera_changed);
}

void MainWindow::_on_camera_changed(int index) { camera_index_ = index; }

bool MainWindow::init_camera() {
    // The old handle goes first: some drivers refuse to open a device that
    // is still held, even by this process.
    _release_camera();
    camera_ = camera_factory_(camera_index_);
    if (!camera_ || !camera_->is_opened()) return false;
    camera_->set(cv::CAP_PROP_FRAME_WIDTH, AppConfig::CAMERA_WIDTH);
    camera_->set(cv::CAP_PROP_FRAME_HEIGHT, AppConfig::CAMERA_HEIGHT);
    camera_->set(cv::CAP_PROP_BUFFERSIZE, 1);
    return true;
}

void MainWindow::show_camera_error() {
    while (true) {
        QMessageBox box(this);
        box.setIcon(QMessageBox::Warning);
        box.setWindowTitle(QStringLiteral("カメラエラー"));
        box.setText(QStringLiteral("カメラに接続できませんでした"));
        box.setInformativeText(QStringLiteral("カメラが接続されているか確認してください"));
        QPushButton* retry = box.addButton(QStringLiteral("再試行"), QMessageBox::AcceptRole);
        box.addButton(QStringLiteral("終了"), QMessageBox::RejectRole);
        box.exec();

        // Escape and closing the box count as "終了": only the retry button retries.
        if (box.clickedButton() != retry) {
            QApplication::quit();
            return;
        }
        if (init_camera()) return;
    }
}

void MainWindow::start_practice_mode() { _launch(modes_.practice); }

void MainWindow::start_test_mode() { _launch(modes_.test); }

void MainWindow::start_exam_mode() { _launch(modes_.exam); }

void MainWindow::open_config_creator() {
    if (modes_.open_config_editor) modes_.open_config_editor(this);
}

void MainWindow::_launch(const ModeRegistry::Launch& launch) {
    if (!launch.run_setup || !launch.make_screen) return;
    std::optional<ModeSettings> settings = launch.run_setup(this);
    if (!settings) return;

    home_screen_->stop_preview();
    if (!init_camera()) {
        // Even after a successful retry the user starts the launch again.
        show_camera_error();
        return;
    }
    mode_settings_ = std::move(settings);
    _start_mode_widget(launch.make_screen);
}

void MainWindow::_start_mode_widget(const ModeRegistry::ScreenFactory& make_screen) {
    if (current_mode_widget_ != nullptr) {
        current_mode_widget_->stop();
        stack_->removeWidget(current_mode_widget_);
        current_mode_widget_->deleteLater();
        current_mode_widget_ = nullptr;
    }

    current_mode_widget_ = make_screen(camera_.get(), *mode_settings_);
    if (current_mode_widget_ == nullptr) {
        // No screen to show: nothing may keep holding the camera.
        _release_camera();
        mode_settings_.reset();
        return;
    }
    // The calibrations of the camera in use; its engine takes the one of
    // the frame size the camera delivers.
    current_mode_widget_->set_lens_calibrations(
        load_camera_calibrations(config_dir_, camera_index_));
    connect(current_mode_widget_, &ModeScreen::exit_requested, this, &MainWindow::return_to_home);
    stack_->addWidget(current_mode_widget_);
    stack_->setCurrentWidget(current_mode_widget_);
    current_mode_widget_->start();
}

void MainWindow::return_to_home() {
    if (current_mode_widget_ != nullptr) {
        current_mode_widget_->stop();
        stack_->removeWidget(current_mode_widget_);
        // This call arrives through the screen's own signal: it must outlive it.
        current_mode_widget_->deleteLater();
        current_mode_widget_ = nullptr;
    }
    _release_camera();
    mode_settings_.reset();
    stack_->setCurrentWidget(home_screen_);
    home_screen_->refresh_cameras();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    // A screen holding unsaved results may keep the window open.
    if (current_mode_widget_ != nullptr && !current_mode_widget_->confirm_close()) {
        event->ignore();
        return;
    }
    home_screen_->stop_preview();
    if (current_mode_widget_ != nullptr) current_mode_widget_->stop();
    _release_camera();
    event->accept();
}

void MainWindow::_release_camera() {
    if (camera_) {
        camera_->release();
        camera_.reset();
    }
}
