#include "modes/base_mode_widget.h"

#include <utility>

#include <QTimer>

#include "detector/detector_drawer.h"

BaseModeWidget::BaseModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent,
                               QRPairTracker::Clock detector_clock)
    : ModeScreen(parent),
      camera_(camera),
      settings_(settings),
      detector_(settings.needle_length_or_default(), std::move(detector_clock)),
      camera_timer_(new QTimer(this)) {
    // Dispatches at each timeout, when the most derived screen is complete.
    connect(camera_timer_, &QTimer::timeout, this, &BaseModeWidget::update_frame);
}

void BaseModeWidget::init() {
    if (initialised_) return;
    initialised_ = true;
    setup_ui();
    connect_signals();
}

void BaseModeWidget::start() {
    detector_.reset();
    camera_timer_->start(FRAME_INTERVAL_MS);
}

void BaseModeWidget::stop() { camera_timer_->stop(); }

void BaseModeWidget::update_frame() {
    if (!_camera_is_open()) return;
    const std::optional<DetectionResult> result = _read_and_measure();
    if (!result) return;
    on_frame_processed(frame_, result);
}

void BaseModeWidget::on_frame_processed(const cv::Mat&, const std::optional<DetectionResult>&) {}

bool BaseModeWidget::_camera_is_open() const { return camera_ != nullptr && camera_->is_opened(); }

std::optional<DetectionResult> BaseModeWidget::_read_and_measure() {
    // The engine measures 8-bit BGR pictures only; anything else counts as a
    // failed read rather than being measured wrongly.
    if (!camera_->read(frame_) || frame_.empty() || frame_.type() != CV_8UC3) return std::nullopt;
    std::optional<DetectionResult> result = detector_.process_frame(frame_);
    DetectorDrawer::draw_result(frame_, *result, false);
    return result;
}
