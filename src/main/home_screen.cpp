/*
 * Builds the home page and runs its camera chooser and live preview. The first show schedules a
 * probe, the probe fills the chooser, and the chosen row opens a camera whose frames a timer then
 * reads, converts to RGB and paints on the preview label. The timer and the preview camera form
 * one shared state: both are started together and stopped together, and a running preview is
 * stopped before another camera is opened or probed. Everything runs on the GUI thread, so a slow
 * probe or read holds up the page.
 */
#include "main/home_screen.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "camera_utils/camera_discovery.h"
#include "main/app_config.h"

namespace {

const QString SEARCHING_TEXT = QStringLiteral("カメラを検出中...");
const QString NONE_FOUND_TEXT = QStringLiteral("カメラが見つかりません");
const QString CANNOT_OPEN_TEXT = QStringLiteral("カメラを開けません");
// Negative so that the placeholder row cannot be taken for camera 0: _on_camera_changed ignores
// it, and get_selected_camera_index turns it into 0.
constexpr int NO_CAMERA_DATA = -1;

// The arrow is an image: Qt's style sheets draw the usual border trick as a
// bar, not a triangle.
const char* const COMBO_STYLE = R"(
QComboBox {
    background-color: #1a1a2e;
    border: 1px solid #3a3a5a;
    border-radius: 6px;
    padding: 5px 15px;
    font-size: 14px;
}
QComboBox:hover {
    border-color: #5a5a8a;
}
QComboBox::drop-down {
    border: none;
    width: 30px;
}
QComboBox::down-arrow {
    image: url(:/orvelin/combo_arrow.xpm);
    width: 10px;
    height: 5px;
    margin-right: 10px;
}
QComboBox QAbstractItemView {
    background-color: #1a1a2e;
    border: 1px solid #3a3a5a;
    selection-background-color: #0f3460;
}
)";

const char* const REFRESH_STYLE = R"(
QPushButton {
    background-color: #252540;
    border: 1px solid #3a3a5a;
    border-radius: 6px;
    padding: 0 15px;
    font-size: 13px;
}
QPushButton:hover {
    background-color: #353560;
}
)";

// The frame as RGB, whatever channel layout the camera delivered, so that an
// unusual source cannot break the conversion.
// Cameras may deliver what the preview cannot show, such as a raw two-channel YUYV stream or
// 16-bit samples; such frames give an empty result and are skipped, like a failed read.
cv::Mat to_rgb(const cv::Mat& frame) {
    cv::Mat rgb;
    // _update_preview hands the bytes to a QImage that expects one byte per channel, so other
    // depths must stop here. An empty Mat is the sign for "nothing to show".
    if (frame.depth() != CV_8U) return rgb;
    switch (frame.channels()) {
        case 1:
            cv::cvtColor(frame, rgb, cv::COLOR_GRAY2RGB);
            break;
        case 4:
            cv::cvtColor(frame, rgb, cv::COLOR_BGRA2RGB);
            break;
        case 3:
            cv::cvtColor(frame, rgb, cv::COLOR_BGR2RGB);
            break;
        default:
            break;
    }
    return rgb;
}

}  // namespace

HomeScreen::HomeScreen(CameraFactory camera_factory, QWidget* parent)
    : QWidget(parent), camera_factory_(std::move(camera_factory)) {
    // Created before anything can call _stop_preview, which uses the timer without a null check.
    // It stays idle until _start_preview opens a camera.
    preview_timer_ = new QTimer(this);
    connect(preview_timer_, &QTimer::timeout, this, &HomeScreen::_update_preview);
    setup_ui();
}

// The destructor body runs before Qt deletes the child objects, so the timer is still valid here.
HomeScreen::~HomeScreen() { _stop_preview(); }

// Builds the page from top to bottom; Qt's parent ownership deletes the widgets. Only the chooser
// and the re-detect button are connected here, the mode and configuration buttons are just exposed
// through accessors.
void HomeScreen::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(50, 30, 50, 30);

    auto* title = new QLabel(AppConfig::APP_NAME, this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral(
        "font-family: \"Times New Roman\", serif; font-size: 72px; font-weight: bold; "
        "color: #fff; letter-spacing: 5px;"));
    layout->addWidget(title);

    auto* subtitle = new QLabel(AppConfig::APP_SUBTITLE, this);
    subtitle->setAlignment(Qt::AlignCenter);
    subtitle->setStyleSheet(
        QStringLiteral("font-family: \"Times New Roman\", serif; font-size: 28px; color: #aaa; "
                       "letter-spacing: 3px;"));
    layout->addWidget(subtitle);

    auto* version = new QLabel(QStringLiteral("v%1").arg(AppConfig::VERSION), this);
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("color: #666; font-size: 12px;"));
    layout->addWidget(version);

    layout->addSpacing(20);

    auto* camera_row = new QWidget(this);
    camera_row->setFixedWidth(500);
    auto* camera_layout = new QHBoxLayout(camera_row);
    camera_layout->setContentsMargins(0, 0, 0, 0);
    camera_layout->setSpacing(10);
    auto* camera_caption = new QLabel(QStringLiteral("カメラを選択:"), camera_row);
    camera_caption->setStyleSheet(QStringLiteral("font-size: 14px; color: #aaa;"));
    camera_layout->addWidget(camera_caption);
    camera_combo_ = new QComboBox(camera_row);
    camera_combo_->setMinimumWidth(150);
    camera_combo_->setFixedHeight(36);
    camera_combo_->setStyleSheet(QString::fromUtf8(COMBO_STYLE));
    camera_combo_->setAccessibleName(QStringLiteral("カメラを選択"));
    camera_layout->addWidget(camera_combo_);
    refresh_btn_ = new QPushButton(QStringLiteral("🔄 再検出"), camera_row);
    refresh_btn_->setFixedHeight(36);
    refresh_btn_->setStyleSheet(QString::fromUtf8(REFRESH_STYLE));
    refresh_btn_->setAccessibleName(QStringLiteral("再検出"));
    camera_layout->addWidget(refresh_btn_);
    camera_layout->addStretch();
    layout->addWidget(camera_row, 0, Qt::AlignHCenter);

    auto* preview_box = new QWidget(this);
    preview_box->setFixedSize(400, 230);
    auto* preview_layout = new QVBoxLayout(preview_box);
    preview_layout->setContentsMargins(0, 0, 0, 0);
    preview_layout->setSpacing(5);
    preview_label_ = new QLabel(SEARCHING_TEXT, preview_box);
    // The fixed size keeps the label from growing with its pixmap, which matters because
    // _update_preview scales to the label's current size. 400 x 225 has the same 16:9 shape as the
    // requested 640 x 360, so such a frame fills it without bars.
    preview_label_->setFixedSize(400, 225);
    preview_label_->setAlignment(Qt::AlignCenter);
    preview_label_->setStyleSheet(
        QStringLiteral("background-color: #000; border: 2px solid #3a3a5a; border-radius: 8px;"));
    preview_layout->addWidget(preview_label_);
    layout->addWidget(preview_box, 0, Qt::AlignHCenter);

    layout->addSpacing(15);

    auto* mode_box = new QWidget(this);
    mode_box->setFixedWidth(400);
    auto* mode_layout = new QVBoxLayout(mode_box);
    mode_layout->setSpacing(15);
    const auto make_mode_button = [mode_box, mode_layout](const QString& text) {
        auto* button = new QPushButton(text, mode_box);
        button->setObjectName(QStringLiteral("modeButton"));
        button->setMinimumHeight(60);
        mode_layout->addWidget(button);
        return button;
    };
    practice_btn_ = make_mode_button(QStringLiteral("練習モード"));
    test_btn_ = make_mode_button(QStringLiteral("テストモード"));
    exam_btn_ = make_mode_button(QStringLiteral("実技試験モード"));
    layout->addWidget(mode_box, 0, Qt::AlignHCenter);

    layout->addSpacing(30);

    config_btn_ = new QPushButton(QStringLiteral("試験設定ファイルを作成"), this);
    config_btn_->setObjectName(QStringLiteral("secondaryButton"));
    config_btn_->setMinimumHeight(45);
    config_btn_->setFixedWidth(300);
    layout->addWidget(config_btn_, 0, Qt::AlignHCenter);

    layout->addStretch();

    connect(camera_combo_, &QComboBox::currentIndexChanged, this, &HomeScreen::_on_camera_changed);
    connect(refresh_btn_, &QPushButton::clicked, this, &HomeScreen::refresh_cameras);
}

// Probes only while no camera is known, so coming back to the page does not repeat the blocking
// probe. The short delay lets the page appear first.
void HomeScreen::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    if (available_cameras_.empty()) {
        QTimer::singleShot(FIRST_PROBE_DELAY_MS, this, &HomeScreen::refresh_cameras);
    }
}

// Frees the camera as soon as the page is hidden, so that it is not held behind another page.
void HomeScreen::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    _stop_preview();
}

void HomeScreen::refresh_cameras() {
    // The events processed below may bring another refresh (a click on re-detect, the timer
    // after a show) or a click on a mode button. A mode started now would hold the camera that
    // this probe then opens and get a preview running behind it, so those clicks are dropped.
    if (refreshing_) return;
    // The flag and the three blockers are undone by their destructors on every way out, and last
    // until the new preview has been started at the end.
    const QScopedValueRollback<bool> refreshing(refreshing_, true);
    const QSignalBlocker practice(practice_btn_);
    const QSignalBlocker test(test_btn_);
    const QSignalBlocker exam(exam_btn_);

    // The probe opens cameras itself, so the preview must let go of its own first.
    _stop_preview();
    preview_label_->setText(SEARCHING_TEXT);
    // The probe blocks; let the searching text reach the screen first.
    QCoreApplication::processEvents();

    // Clearing the list and adding the first row both change the current index. Unblocked, each
    // would run _on_camera_changed in the middle of the refill.
    camera_combo_->blockSignals(true);
    camera_combo_->clear();
    available_cameras_ = get_available_cameras(camera_factory_);
    if (available_cameras_.empty()) {
        camera_combo_->addItem(QStringLiteral("カメラなし"), NO_CAMERA_DATA);
        preview_label_->setText(NONE_FOUND_TEXT);
    } else {
        // The camera index travels as item data because it can differ from the row: with cameras 0
        // and 2 found, row 1 stands for camera 2.
        for (int index : available_cameras_) {
            camera_combo_->addItem(QStringLiteral("カメラ %1").arg(index), index);
        }
    }
    camera_combo_->blockSignals(false);

    // Called by hand because the refill was silent. It also emits camera_changed when the first
    // camera is the same one as before.
    if (!available_cameras_.empty()) _on_camera_changed(camera_combo_->currentIndex());
}

// Reads the chooser's current data instead of the row, so the signal and the direct call from
// refresh_cameras behave alike. An empty chooser gives invalid data and the placeholder a negative
// index; both leave the preview untouched.
void HomeScreen::_on_camera_changed(int /*row*/) {
    const QVariant data = camera_combo_->currentData();
    if (!data.isValid()) return;
    const int index = data.toInt();
    if (index < 0) return;

    // Must come before the start: _start_preview calls the factory before the old camera object is
    // replaced, so the same device could otherwise be open twice.
    _stop_preview();
    _start_preview(index);
    emit camera_changed(index);
}

// A null camera and one that did not open are treated alike: the label says so and the timer stays
// off. An unopened object is kept until the next _stop_preview.
void HomeScreen::_start_preview(int index) {
    preview_camera_ = camera_factory_(index);
    if (preview_camera_ && preview_camera_->is_opened()) {
        // The size is only a request; _update_preview scales whatever size arrives.
        preview_camera_->set(cv::CAP_PROP_FRAME_WIDTH, PREVIEW_WIDTH);
        preview_camera_->set(cv::CAP_PROP_FRAME_HEIGHT, PREVIEW_HEIGHT);
        preview_timer_->start(PREVIEW_INTERVAL_MS);
    } else {
        preview_label_->setText(CANNOT_OPEN_TEXT);
    }
}

// May be called repeatedly or with no preview running. The label is left alone, so the last
// picture stays until a text or a new frame replaces it.
void HomeScreen::_stop_preview() {
    preview_timer_->stop();
    if (preview_camera_) {
        preview_camera_->release();
        preview_camera_.reset();
    }
}

void HomeScreen::stop_preview() { _stop_preview(); }

// Runs on each timer tick and shows at most one frame. A failed read keeps the previous picture
// and leaves the timer running, so the next tick tries again.
void HomeScreen::_update_preview() {
    if (!preview_camera_ || !preview_camera_->is_opened()) return;
    cv::Mat frame;
    if (!preview_camera_->read(frame) || frame.empty()) return;

    const cv::Mat rgb = to_rgb(frame);
    if (rgb.empty()) return;
    // The row stride is passed explicitly because QImage otherwise assumes rows padded to 4 bytes:
    // a 641-pixel row takes 1923 bytes, but 1924 would be assumed and the picture would slant.
    const QImage image(rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step),
                       QImage::Format_RGB888);
    // fromImage copies the pixels, so `rgb` may go once the pixmap exists.
    const QPixmap pixmap = QPixmap::fromImage(image);
    // Keeps the proportions: a 640 x 480 frame becomes 300 x 225 and is centred by the label's
    // alignment.
    preview_label_->setPixmap(
        pixmap.scaled(preview_label_->size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

// The result 0 can mean camera 0 or no camera at all; available_cameras() tells the two apart.
int HomeScreen::get_selected_camera_index() const {
    const QVariant data = camera_combo_->currentData();
    if (!data.isValid()) return 0;
    const int index = data.toInt();
    return index >= 0 ? index : 0;
}
