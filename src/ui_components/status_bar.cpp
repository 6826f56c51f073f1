/*
 * Shows the state of the last frame and counts how often it is told of one. Each update_status
 * call refreshes both indicators and raises frame_count_; the timer's slot moves that count into
 * fps_ and starts again from zero. The estimator and calibration texts do not follow the frames
 * and change only through their own calls.
 */
#include "ui_components/status_bar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

namespace {
constexpr int STATUS_BAR_HEIGHT = 40;
const char* const COLOR_FOUND = "#4caf50";
const char* const COLOR_NOT_FOUND = "#f44336";
const char* const COLOR_UNKNOWN = "#888";

// Replaces the label's whole style sheet, so the font size is given again; it has to match the one
// set in setup_ui or the text would change size with the first frame.
void show_indicator(QLabel* label, const QString& text, const char* color) {
    label->setText(text);
    label->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(color));
}
}  // namespace

StatusBar::StatusBar(QWidget* parent) : QWidget(parent) {
    // Comes before the timer, whose slot writes to fps_label_.
    setup_ui();
    // Runs for the bar's whole life, so a stopped or paused screen reads 0.
    fps_timer_ = new QTimer(this);
    fps_timer_->setInterval(FPS_INTERVAL_MS);
    connect(fps_timer_, &QTimer::timeout, this, &StatusBar::_update_fps);
    fps_timer_->start();
}

void StatusBar::setup_ui() {
    setFixedHeight(STATUS_BAR_HEIGHT);
    // A plain QWidget subclass paints no style-sheet background of its own.
    setAttribute(Qt::WA_StyledBackground, true);
    // The selector matches the child widgets too, so a label added to the bar takes this
    // background and border unless its own style says otherwise.
    setStyleSheet("QWidget { background-color: #0f0f1a; border-top: 1px solid #333; }");

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(20, 0, 20, 0);
    layout->setSpacing(30);

    qr_status_ = new QLabel(QStringLiteral("QR: --"), this);
    qr_status_->setStyleSheet("font-size: 13px;");
    needle_status_ = new QLabel(QStringLiteral("鍼: --"), this);
    needle_status_->setStyleSheet("font-size: 13px;");
    fps_label_ = new QLabel(QStringLiteral("FPS: --"), this);
    fps_label_->setStyleSheet("font-size: 13px; color: #888;");
    // As quiet as the frame rate beside it: a fact about the run, not a
    // finding of the last frame.
    estimator_label_ = new QLabel(estimator_text(Estimator::standard), this);
    estimator_label_->setObjectName(QStringLiteral("estimatorLabel"));
    estimator_label_->setStyleSheet("font-size: 13px; color: #888;");
    estimator_label_->setToolTip(
        QStringLiteral("深さと角度の推定方式（起動オプション --estimator で切り替え）"));

    layout->addWidget(qr_status_);
    layout->addWidget(needle_status_);
    // What is added before the stretch sits at the left, what is added after it at the right, so
    // the order of these calls is the layout.
    layout->addStretch();
    // Hidden unless it has something to say, so that it takes no room.
    calibration_label_ = new QLabel(QStringLiteral("カメラ未校正"), this);
    calibration_label_->setObjectName(QStringLiteral("calibrationLabel"));
    calibration_label_->setStyleSheet("font-size: 13px; color: #e0a030;");
    calibration_label_->setToolTip(QStringLiteral(
        "レンズの歪みを補正していません（orvelin-cameras --calibrate でカメラを校正できます）"));
    calibration_label_->hide();

    layout->addWidget(calibration_label_);
    layout->addWidget(estimator_label_);
    layout->addWidget(fps_label_);
}

void StatusBar::update_status(const std::optional<DetectionResult>& result) {
    ++frame_count_;
    // No result is unknown and grey, as distinct from a result that found nothing, which is red.
    if (!result) {
        show_indicator(qr_status_, QStringLiteral("QR: --"), COLOR_UNKNOWN);
        show_indicator(needle_status_, QStringLiteral("鍼: --"), COLOR_UNKNOWN);
        return;
    }
    if (result->qr_detected) {
        show_indicator(qr_status_, QStringLiteral("QR: ✓ 検出"), COLOR_FOUND);
    } else {
        show_indicator(qr_status_, QStringLiteral("QR: ✗ 未検出"), COLOR_NOT_FOUND);
    }
    // Judged apart from the markers: either indicator can be green while the other is red.
    if (result->has_needle()) {
        show_indicator(needle_status_, QStringLiteral("鍼: ✓ 検出"), COLOR_FOUND);
    } else {
        show_indicator(needle_status_, QStringLiteral("鍼: ✗ 未検出"), COLOR_NOT_FOUND);
    }
}

void StatusBar::show_estimator(Estimator estimator) {
    estimator_label_->setText(estimator_text(estimator));
}

// Anything but `precise` reads as the standard estimator.
QString StatusBar::estimator_text(Estimator estimator) {
    return estimator == Estimator::precise ? QStringLiteral("推定: 高精度")
                                           : QStringLiteral("推定: 標準");
}

// The count can stand as a rate only because FPS_INTERVAL_MS is one second; with another interval
// it would need scaling. Thirty calls between two ticks read "FPS: 30".
void StatusBar::_update_fps() {
    fps_ = frame_count_;
    frame_count_ = 0;
    fps_label_->setText(QStringLiteral("FPS: %1").arg(fps_));
}

// Only a value of false shows the warning. The has_value check has to come first, since an empty
// optional must not be dereferenced.
void StatusBar::show_lens_calibrated(std::optional<bool> calibrated) {
    calibration_label_->setVisible(calibrated.has_value() && !*calibrated);
}
