/*
 * Drives a live measuring screen that can be frozen. Each tick enters update_frame, which either
 * re-shows the kept picture or measures a new frame and hands it to on_frame_processed, where the
 * picture, the read-outs, the status bar and, with the precise estimator, the motion analysis get
 * the result. is_paused_ and paused_frame_ carry the pause from the buttons to the ticks. motion_
 * and motion_panel_ show one history and are cleared together. setup_ui has to run before signals
 * are connected or ticks arrive, as the panels and buttons are null until then.
 */
#include "modes/pausable_mode_widget.h"

#include <utility>

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui_components/camera_widget.h"
#include "ui_components/depth_trace.h"
#include "ui_components/header_bar.h"
#include "ui_components/metrics_panel.h"
#include "ui_components/motion_panel.h"
#include "ui_components/status_bar.h"

namespace {
constexpr int CONTROL_PANEL_SPACING = 8;

// %2 is used twice, so the hover colour is also the border colour at rest.
QString pause_button_style(const char* background, const char* hover) {
    return QStringLiteral(
               "QPushButton { background-color: %1; border: 1px solid %2; border-radius: 6px;"
               " padding: 12px; font-size: 14px; font-weight: bold; }"
               "QPushButton:hover { background-color: %2; }")
        .arg(QLatin1String(background), QLatin1String(hover));
}
}  // namespace

PausableModeWidget::PausableModeWidget(Camera* camera, const ModeSettings& settings,
                                       const QString& title, QWidget* parent,
                                       QRPairTracker::Clock detector_clock)
    : BaseModeWidget(camera, settings, parent, std::move(detector_clock)), title_(title) {}

void PausableModeWidget::setup_ui() {
    _build_frame(title_);

    metrics_panel_ = new MetricsPanel(this);
    side_panel()->addWidget(metrics_panel_);
    motion_panel_ = new MotionPanel(this);
    // The depth scale follows the needle: a setting of 50 gives 50 mm, an absent one the default
    // 40 mm.
    motion_panel_->trace()->set_max_depth(settings().needle_length_or_default());
    // Stays hidden until _estimator_changed finds the precise estimator in use.
    motion_panel_->hide();
    side_panel()->addWidget(motion_panel_);

    control_panel_ = new QWidget(this);
    auto* controls = new QVBoxLayout(control_panel_);
    controls->setContentsMargins(0, 0, 0, 0);
    controls->setSpacing(CONTROL_PANEL_SPACING);
    pause_btn_ = new QPushButton(QStringLiteral("⏸ 一時停止"), control_panel_);
    pause_btn_->setStyleSheet(pause_button_style("#5c4a1f", "#7a6a2f"));
    resume_btn_ = new QPushButton(QStringLiteral("▶ 解析開始"), control_panel_);
    resume_btn_->setStyleSheet(pause_button_style("#1b5e20", "#2e7d32"));
    resume_btn_->hide();
    // A screen reader would spell out the symbols before the words.
    pause_btn_->setAccessibleName(QStringLiteral("一時停止"));
    resume_btn_->setAccessibleName(QStringLiteral("解析開始"));
    controls->addWidget(pause_btn_);
    controls->addWidget(resume_btn_);
    side_panel()->addWidget(control_panel_);
}

void PausableModeWidget::connect_signals() {
    connect(header(), &HeaderBar::exit_clicked, this, &PausableModeWidget::on_exit);
    connect(header(), &HeaderBar::qr_reload_clicked, this, &PausableModeWidget::reload_qr);
    connect(pause_btn_, &QPushButton::clicked, this, &PausableModeWidget::pause_analysis);
    connect(resume_btn_, &QPushButton::clicked, this, &PausableModeWidget::resume_analysis);
}

void PausableModeWidget::reload_qr() {
    _restart_measurement();
    // Samples from before the marker search must not run on into those after it.
    _forget_motion();
}

void PausableModeWidget::pause_analysis() {
    is_paused_ = true;
    // The frame being measured would come back stale at resumption.
    _drop_frame_in_flight();
    pause_btn_->hide();
    resume_btn_->show();
}

void PausableModeWidget::resume_analysis() {
    is_paused_ = false;
    // If the user pauses again before another frame is measured, there is no kept frame and paused
    // ticks leave the view alone.
    paused_frame_.reset();
    pause_btn_->show();
    resume_btn_->hide();
}

void PausableModeWidget::on_exit() {
    // Stopped before the signal goes out, so that whoever handles it finds the screen already
    // stopped.
    stop();
    emit exit_requested();
}

void PausableModeWidget::update_frame() {
    if (!_camera_is_open()) return;
    if (is_paused_) {
        // No result goes with the kept frame, so the read-outs and the status
        // bar keep what they showed and the view keeps its insertion point.
        if (paused_frame_) camera_widget()->update_frame(*paused_frame_);
        return;
    }
    const std::optional<DetectionResult> result = _read_and_measure();
    // A tick without a result changes neither the widgets nor the kept frame.
    if (!result) return;
    // Reuses the kept frame's buffer from tick to tick (same size and type).
    if (!paused_frame_) paused_frame_.emplace();
    // A deep copy: assigning the Mat would share its pixels with the working frame.
    _frame().copyTo(*paused_frame_);
    on_frame_processed(_frame(), result);
}

void PausableModeWidget::on_frame_processed(const cv::Mat& frame,
                                            const std::optional<DetectionResult>& result) {
    camera_widget()->update_frame(frame, result);
    // Set ahead of update_metrics so that this very result is shown under the current estimator's
    // rule.
    metrics_panel_->set_holds_unreliable(estimator() == Estimator::precise);
    metrics_panel_->update_metrics(result);
    status_bar()->update_status(result);
    if (estimator() == Estimator::precise) _follow_motion(result);
}

void PausableModeWidget::_estimator_changed() {
    _forget_motion();
    motion_panel_->setVisible(estimator() == Estimator::precise);
}

void PausableModeWidget::_follow_motion(const std::optional<DetectionResult>& result) {
    const double t = _frame_time();
    // An absent reliability flag counts as unreliable, and both raw values must be there because
    // they are dereferenced below.
    const bool measured = result && result->has_needle() && result->reliable.value_or(false) &&
                          result->raw_insertion_mm && result->raw_angle;
    // An unmeasured frame still enters the analysis with its time, zeros and a false flag, while
    // the trace gets no depth for it instead of a false 0 mm.
    MotionSample sample{t, 0.0, 0.0, false};
    if (measured) sample = {t, *result->raw_insertion_mm, *result->raw_angle, true};
    motion_.add(sample);
    motion_panel_->trace()->add_sample(t, measured ? std::optional(sample.depth_mm) : std::nullopt);
    const std::vector<Insertion>& insertions = motion_.insertions();
    motion_panel_->show_insertion(
        insertions.empty() ? std::nullopt : std::optional(insertions.back()), motion_.inserting());
    // The episode under way goes first; between episodes the last one in the list stays on show,
    // and with none the panel is given nothing.
    std::optional<LiftThrustEpisode> episode = motion_.current_episode();
    if (!episode && !motion_.episodes().empty()) episode = motion_.episodes().back();
    motion_panel_->show_lift_thrust(episode);
}

void PausableModeWidget::_forget_motion() {
    motion_.reset();
    motion_panel_->clear();
}
