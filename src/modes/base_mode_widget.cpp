#include "modes/base_mode_widget.h"

#include <utility>

#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "detector/detector_drawer.h"
#include "ui_components/camera_widget.h"
#include "ui_components/header_bar.h"
#include "ui_components/status_bar.h"

BaseModeWidget::BaseModeWidget(Camera* camera, const ModeSettings& settings, QWidget* parent,
                               QRPairTracker::Clock detector_clock)
    : ModeScreen(parent),
      camera_(camera),
      settings_(settings),
      detector_clock_(std::move(detector_clock)),
      detector_(settings.needle_length_or_default(), detector_clock_),
      camera_timer_(new QTimer(this)) {
    // Dispatches at each timeout, when the most derived screen is complete.
    connect(camera_timer_, &QTimer::timeout, this, &BaseModeWidget::update_frame);
}

void BaseModeWidget::init() {
    if (initialised_) return;
    initialised_ = true;
    setup_ui();
    connect_signals();
    _show_estimator();
    _estimator_changed();
}

void BaseModeWidget::_build_frame(const QString& title) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    header_ = new HeaderBar(title, this);
    outer->addWidget(header_);

    auto* content = new QHBoxLayout();
    content->setContentsMargins(CONTENT_MARGIN, CONTENT_MARGIN, CONTENT_MARGIN, CONTENT_MARGIN);
    content->setSpacing(CONTENT_SPACING);
    outer->addLayout(content, 1);

    camera_widget_ = new CameraWidget(this);
    content->addWidget(camera_widget_, PICTURE_STRETCH);
    connect(header_, &HeaderBar::protractor_toggled, camera_widget_, &CameraWidget::set_protractor);

    side_panel_ = new QVBoxLayout();
    side_panel_->setContentsMargins(0, 0, 0, 0);
    side_panel_->setSpacing(SIDE_PANEL_SPACING);
    content->addLayout(side_panel_, SIDE_PANEL_STRETCH);

    bottom_row_ = new QHBoxLayout();
    bottom_row_->setContentsMargins(0, 0, 0, 0);
    bottom_row_->setSpacing(0);
    status_bar_ = new StatusBar(this);
    bottom_row_->addWidget(status_bar_, 1);
    outer->addLayout(bottom_row_);
}

void BaseModeWidget::start() {
    _restart_measurement();
    camera_timer_->start(FRAME_INTERVAL_MS);
}

void BaseModeWidget::stop() {
    camera_timer_->stop();
    _settle_engine();
}

void BaseModeWidget::set_frame_overlap(bool on) {
    if (on == frame_overlap_) return;
    _settle_engine();
    frame_overlap_ = on;
}

void BaseModeWidget::set_background_measurement(bool on) {
    if (on == background_measurement()) return;
    _settle_engine();
    if (on) {
        measurer_ = std::make_unique<BackgroundMeasurer>(
            [this](TaggedFrame frame) { return _measure_on_worker(std::move(frame)); });
    } else {
        measurer_.reset();
        background_read_.release();
    }
}

void BaseModeWidget::wait_for_measurement() {
    if (measurer_) measurer_->wait();
}

void BaseModeWidget::_drop_frame_in_flight() {
    if (measurer_) {
        measurer_->drop();
    } else {
        pipeline_.discard();
    }
}

void BaseModeWidget::_settle_engine() {
    if (measurer_) measurer_->discard();
    pipeline_.discard();
    // A restart the worker had no frame to make yet.
    if (restart_on_worker_.exchange(false)) detector_.reset();
}

void BaseModeWidget::set_estimator(Estimator estimator) {
    if (estimator != detector_.estimator()) {
        // The pipeline keeps referring to the same engine object, so it only
        // has to forget the frame it holds for the old one.
        _settle_engine();
        detector_ = NeedleDetector(detector_.shaft_length_mm(), detector_clock_, estimator);
        detector_.set_lens_calibrations(lens_calibrations_);
    }
    _show_estimator();
    if (initialised_) _estimator_changed();
}

void BaseModeWidget::set_lens_calibrations(std::vector<LensCalibration> calibrations) {
    _settle_engine();
    lens_calibrations_ = std::move(calibrations);
    detector_.set_lens_calibrations(lens_calibrations_);
    _show_estimator();
}

void BaseModeWidget::_show_estimator() {
    if (StatusBar* bar = status_bar()) bar->show_estimator(detector_.estimator());
    _show_lens_state(std::nullopt);
}

void BaseModeWidget::_show_lens_state(std::optional<cv::Size> size) {
    StatusBar* bar = status_bar();
    if (!bar) return;
    lens_shown_for_ = size;
    if (detector_.estimator() != Estimator::precise) {
        bar->show_lens_calibrated(std::nullopt);
    } else if (!size) {
        bar->show_lens_calibrated(!lens_calibrations_.empty());
    } else {
        bar->show_lens_calibrated(calibration_for(lens_calibrations_, *size) != nullptr);
    }
}

void BaseModeWidget::_restart_measurement() {
    if (measurer_) {
        // The worker restarts the engine before its next frame, so that a
        // reload never waits for a slow frame in flight.
        measurer_->drop();
        restart_on_worker_ = true;
        return;
    }
    _settle_engine();
    detector_.reset();
}

void BaseModeWidget::update_frame() {
    if (!_camera_is_open()) return;
    const std::optional<DetectionResult> result = _read_and_measure();
    if (!result) return;
    on_frame_processed(frame_, result);
}

void BaseModeWidget::on_frame_processed(const cv::Mat&, const std::optional<DetectionResult>&) {}

bool BaseModeWidget::_camera_is_open() const { return camera_ != nullptr && camera_->is_opened(); }

std::optional<DetectionResult> BaseModeWidget::_read_and_measure() {
    if (measurer_) return _read_and_measure_in_background();
    // The engine measures 8-bit BGR pictures only; anything else counts as a
    // failed read rather than being measured wrongly.
    cv::Mat& picture = frame_overlap_ ? read_buffers_[next_read_buffer_] : frame_;
    if (!camera_->read(picture) || picture.empty() || picture.type() != CV_8UC3) {
        return std::nullopt;
    }
    std::optional<DetectionResult> result;
    if (frame_overlap_) {
        next_read_buffer_ ^= 1;
        std::optional<MeasuredFrame> measured = pipeline_.push(picture);
        if (!measured) return std::nullopt;
        frame_ = measured->frame;
        result = std::move(measured->result);
    } else {
        result = detector_.process_frame(frame_);
    }
    if (lens_shown_for_ != frame_.size()) _show_lens_state(frame_.size());
    DetectorDrawer::draw_result(frame_, *result, false);
    return result;
}

std::optional<DetectionResult> BaseModeWidget::_read_and_measure_in_background() {
    std::optional<DetectionResult> result;
    if (std::optional<TaggedMeasurement> measured = measurer_->take()) {
        frame_ = std::move(measured->frame);
        frame_read_at_ = measured->tag.read_at;
        result = std::move(measured->result);
    }
    // Read every tick, busy or not, so that the camera's buffer stays fresh.
    // A frame read while the worker is busy waits for it in place of the one
    // read at the tick before: the worker goes on at once when it is done,
    // instead of idling until the next tick, and on a frame at most one tick
    // old.
    if (camera_->read(background_read_) && !background_read_.empty() &&
        background_read_.type() == CV_8UC3) {
        measurer_->offer(background_read_, _now());
        // The worker holds these pixels now; the next read gets a buffer of
        // its own.
        background_read_.release();
    }
    if (!result) return std::nullopt;
    if (lens_shown_for_ != frame_.size()) _show_lens_state(frame_.size());
    DetectorDrawer::draw_result(frame_, *result, false);
    return result;
}

std::optional<TaggedMeasurement> BaseModeWidget::_measure_on_worker(TaggedFrame frame) {
    if (restart_on_worker_.exchange(false)) {
        pipeline_.discard();
        detector_.reset();
    }
    if (!frame_overlap_) {
        DetectionResult result = detector_.process_frame(frame.frame);
        return TaggedMeasurement{std::move(frame.frame), std::move(result), frame.tag};
    }
    // The pipeline hands back the frame handed in before this one.
    std::optional<MeasuredFrame> measured = pipeline_.push(frame.frame);
    const FrameTag tag = std::exchange(pipelined_tag_, frame.tag);
    if (!measured) return std::nullopt;
    return TaggedMeasurement{std::move(measured->frame), std::move(measured->result), tag};
}
