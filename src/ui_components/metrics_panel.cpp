/*
 * Shows the measured depth and angle and, once a target is set, their signed errors with a frame
 * colour for the size of the error. Frames enter through update_metrics, which either shows new
 * values, shows placeholders or leaves the last reading standing, depending on the hold mode and
 * on has_detected_. The depth last shown is kept in shown_depth_, so the bar can be redrawn when
 * its scale changes. Target and scale are set independently of the frames.
 */
#include "ui_components/metrics_panel.h"

#include <cmath>

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

#include "ui_components/display_math.h"

namespace {
constexpr int PERCENT_MAXIMUM = 100;

const QString NO_DEPTH_TEXT = QStringLiteral("-- mm");
const QString NO_ANGLE_TEXT = QStringLiteral("--°");
const QString NO_ERROR_TEXT = QStringLiteral("誤差: --");
const QString VALUE_STYLE = QStringLiteral("font-size: 26px; font-weight: bold; color: #fff;");
// A held value stays readable, but clearly is not the live one.
const QString HELD_VALUE_STYLE =
    QStringLiteral("font-size: 26px; font-weight: bold; color: #6a6a80;");

// The rule is for QFrame so that it also colours the labels inside the box,
// which are frames themselves.
QString box_style(const char* color) {
    // The colour replaces %1 and the whole sheet is rebuilt, so a recoloured box keeps its rounded
    // corners.
    return QStringLiteral("QFrame { background-color: %1; border-radius: 10px; }").arg(color);
}

QLabel* make_label(const QString& text, const QString& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    return label;
}
}  // namespace

MetricsPanel::MetricsPanel(QWidget* parent) : QWidget(parent) { setup_ui(); }

void MetricsPanel::setup_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(15, 15, 15, 15);

    target_frame_ = new QFrame(this);
    target_frame_->setStyleSheet(
        "QFrame { background-color: #1e3a5f; border-radius: 10px; padding: 10px; }");
    auto* target_layout = new QVBoxLayout(target_frame_);
    target_layout->setSpacing(5);
    target_layout->addWidget(make_label(QStringLiteral("🎯 目標値"),
                                        "font-size: 14px; font-weight: bold; color: #88ccff;",
                                        target_frame_));
    target_depth_label_ = make_label(QStringLiteral("深度: -- mm"),
                                     "font-size: 18px; font-weight: bold;", target_frame_);
    target_angle_label_ = make_label(QStringLiteral("角度: --°"),
                                     "font-size: 18px; font-weight: bold;", target_frame_);
    target_layout->addWidget(target_depth_label_);
    target_layout->addWidget(target_angle_label_);
    // Stays hidden until set_target receives a complete, finite pair.
    target_frame_->hide();
    layout->addWidget(target_frame_);

    layout->addWidget(make_label(QStringLiteral("📊 計測値"),
                                 "font-size: 14px; font-weight: bold; color: #aaa;", this));
    readout_state_label_ = make_label(QString(), "font-size: 13px; color: #f0c060;", this);
    readout_state_label_->setObjectName("readoutStateLabel");
    readout_state_label_->hide();
    layout->addWidget(readout_state_label_);

    const QString& value_style = VALUE_STYLE;
    const QString error_style = "font-size: 13px; color: #888;";

    // The panel is only the first parent of the value, bar and error widgets; _build_measure_box
    // moves them into their box.
    depth_value_ = make_label(NO_DEPTH_TEXT, value_style, this);
    depth_bar_ = new QProgressBar(this);
    depth_bar_->setRange(0, PERCENT_MAXIMUM);
    depth_bar_->setValue(0);
    depth_bar_->setTextVisible(false);
    depth_bar_->setFixedHeight(6);
    depth_bar_->setStyleSheet(
        "QProgressBar { background-color: #1a1a2e; border-radius: 3px; }"
        "QProgressBar::chunk { background-color: #4fc3f7; border-radius: 3px; }");
    depth_error_label_ = make_label(NO_ERROR_TEXT, error_style, this);
    depth_frame_ = _build_measure_box("depthFrame", QStringLiteral("深度"), depth_value_,
                                      depth_bar_, depth_error_label_);
    layout->addWidget(depth_frame_);

    angle_value_ = make_label(NO_ANGLE_TEXT, value_style, this);
    angle_error_label_ = make_label(NO_ERROR_TEXT, error_style, this);
    angle_frame_ = _build_measure_box("angleFrame", QStringLiteral("角度"), angle_value_, nullptr,
                                      angle_error_label_);
    layout->addWidget(angle_frame_);

    layout->addStretch();
}

// Builds one box with the caption and value in a row, an optional bar below and the error line
// last. The widgets passed in are reparented to the box, which then owns them; `bar` may be null,
// as it is for the angle, but the two labels may not.
QFrame* MetricsPanel::_build_measure_box(const char* object_name, const QString& caption,
                                         QLabel* value, QProgressBar* bar, QLabel* error_label) {
    auto* box = new QFrame(this);
    box->setObjectName(object_name);
    _set_frame_color(box, COLOR_DEFAULT);

    auto* box_layout = new QVBoxLayout(box);
    box_layout->setSpacing(4);
    box_layout->setContentsMargins(12, 10, 12, 10);

    // Created without a parent; addLayout below hands it to the box's layout.
    auto* row = new QHBoxLayout();
    row->addWidget(make_label(caption, "font-size: 13px; color: #aaa;", box));
    row->addStretch();
    value->setParent(box);
    row->addWidget(value);
    box_layout->addLayout(row);

    if (bar != nullptr) {
        bar->setParent(box);
        box_layout->addWidget(bar);
    }
    error_label->setParent(box);
    // Without a target there is no error to show, so set_target decides when this line appears.
    error_label->hide();
    box_layout->addWidget(error_label);
    return box;
}

void MetricsPanel::update_metrics(const std::optional<DetectionResult>& result) {
    if (holds_unreliable_) {
        _update_holding(result);
        return;
    }
    // In this mode the reliability flag is not consulted: a result with a needle replaces the
    // reading.
    if (!result || !result->has_needle()) {
        // Once a needle has been seen, a lost needle must not blank the
        // read-out: the student is still looking at the last measurement.
        if (!has_detected_) _show_placeholders();
        return;
    }
    has_detected_ = true;
    _show_values(*result);
}

void MetricsPanel::set_holds_unreliable(bool on) {
    if (on == holds_unreliable_) return;
    holds_unreliable_ = on;
    // Leaving the hold mode removes the notice and the dimming at once but keeps the numbers.
    // Entering it changes nothing on screen until the next update.
    if (!on) _show_state(nullptr, false);
}

void MetricsPanel::_update_holding(const std::optional<DetectionResult>& result) {
    // A missing reliability flag counts as unreliable, so only an explicit true lets new numbers
    // through.
    if (result && result->has_needle() && result->reliable.value_or(false)) {
        has_detected_ = true;
        _show_values(*result);
        // A hidden top brings up a notice, but the numbers are from this frame and so are not
        // dimmed.
        _show_state(result->top_hidden.value_or(false) ? TOP_HIDDEN_TEXT : nullptr, false);
        return;
    }
    // Before anything was measured there is nothing to hold; an unreliable
    // frame's own numbers are never shown.
    if (!has_detected_) {
        _show_placeholders();
        _show_state(nullptr, false);
        return;
    }
    // Only the notice and the text style change here; numbers, bar and errors stay those of the
    // last reliable frame.
    _show_state(HELD_TEXT, true);
}

void MetricsPanel::_show_placeholders() {
    depth_value_->setText(NO_DEPTH_TEXT);
    angle_value_->setText(NO_ANGLE_TEXT);
    // Has to be cleared before the bar is redrawn, since _show_depth_bar reads it and shows an
    // absent depth as 0.
    shown_depth_.reset();
    _show_depth_bar();
    _update_errors(std::nullopt, std::nullopt);
}

void MetricsPanel::_show_state(const char* text, bool dimmed) {
    held_ = dimmed;
    const QString& style = dimmed ? HELD_VALUE_STYLE : VALUE_STYLE;
    // The two value labels start with the same style and change together, so checking one is
    // enough. The check spares Qt from applying an unchanged style sheet again on every frame.
    if (depth_value_->styleSheet() != style) {
        depth_value_->setStyleSheet(style);
        angle_value_->setStyleSheet(style);
    }
    readout_state_label_->setText(text ? QString::fromUtf8(text) : QString());
    readout_state_label_->setVisible(text != nullptr);
}

void MetricsPanel::_show_values(const DetectionResult& result) {
    const std::optional<int> depth = result.insertion_mm;
    const std::optional<int> angle = result.angle;
    // Depth and angle can be absent independently, each falling back to its own placeholder, while
    // _update_errors needs both.
    depth_value_->setText(depth ? QStringLiteral("%1 mm").arg(*depth) : NO_DEPTH_TEXT);
    angle_value_->setText(angle ? QStringLiteral("%1°").arg(*angle) : NO_ANGLE_TEXT);
    shown_depth_ = depth;
    _show_depth_bar();
    _update_errors(depth, angle);
}

void MetricsPanel::_show_depth_bar() {
    depth_bar_->setValue(depth_bar_value(shown_depth_, bar_full_scale_mm_, depth_bar_->maximum()));
}

void MetricsPanel::set_target(std::optional<double> depth, std::optional<double> angle) {
    // A target counts only as a pair. The finite test matters because a NaN inside an optional is
    // still present, and round_half_even would show it as 0.
    const bool valid = depth && angle && std::isfinite(*depth) && std::isfinite(*angle);
    if (!valid) {
        target_depth_.reset();
        target_angle_.reset();
        target_frame_->hide();
        depth_error_label_->hide();
        angle_error_label_->hide();
        // The frames may still carry the colour of the last error, which means nothing without a
        // target.
        _set_frame_color(depth_frame_, COLOR_DEFAULT);
        _set_frame_color(angle_frame_, COLOR_DEFAULT);
        return;
    }
    target_depth_ = depth;
    target_angle_ = angle;
    // Only the caption is rounded; the stored target keeps its fraction for the error calculation.
    target_depth_label_->setText(QStringLiteral("深度: %1 mm").arg(round_half_even(*depth)));
    target_angle_label_->setText(QStringLiteral("角度: %1°").arg(round_half_even(*angle)));
    target_frame_->show();
    depth_error_label_->show();
    angle_error_label_->show();
}

void MetricsPanel::clear_target() { set_target(std::nullopt, std::nullopt); }

void MetricsPanel::set_max_depth(double max_depth) {
    // Anything below 1 would truncate to 0 or less, and a range of 0 to 0 turns a QProgressBar
    // into a busy indicator.
    if (!std::isfinite(max_depth) || max_depth < 1.0) return;
    // The bar then counts whole millimetres up to `max_depth`, so it is full
    // exactly at that depth.
    const int maximum = static_cast<int>(std::trunc(max_depth));
    // For 40.7 the range and full scale both become 40, so a depth of 25 sets the bar to 25. A new
    // range can reset the bar's value, hence the redraw from shown_depth_ after both are set.
    depth_bar_->setRange(0, maximum);
    bar_full_scale_mm_ = maximum;
    _show_depth_bar();
}

void MetricsPanel::_set_frame_color(QFrame* box, const char* color) {
    box->setStyleSheet(box_style(color));
}

const char* MetricsPanel::_get_error_color(int error) const {
    switch (error_band(error)) {
        case ErrorBand::Green:
            return COLOR_GREEN;
        case ErrorBand::Yellow:
            return COLOR_YELLOW;
        case ErrorBand::Red:
            break;
    }
    // Red leaves the switch by its break, so this return also covers a value outside the enum.
    return COLOR_RED;
}

void MetricsPanel::_update_errors(std::optional<int> depth, std::optional<int> angle) {
    // One missing number blanks both errors and both colours, so the two boxes are judged together
    // or not at all.
    if (!target_depth_ || !target_angle_ || !depth || !angle) {
        depth_error_label_->setText(NO_ERROR_TEXT);
        angle_error_label_->setText(NO_ERROR_TEXT);
        _set_frame_color(depth_frame_, COLOR_DEFAULT);
        _set_frame_color(angle_frame_, COLOR_DEFAULT);
        return;
    }
    // The unrounded target is subtracted and the difference rounded once. A depth of 25 against
    // 22.5 gives 2.5, shown as "+2", although the target caption reads 22. A positive error means
    // deeper than the target.
    const int depth_error = round_half_even(*depth - *target_depth_);
    const int angle_error = round_half_even(*angle - *target_angle_);
    depth_error_label_->setText(
        QStringLiteral("誤差: %1 mm").arg(QString::fromStdString(format_signed(depth_error))));
    angle_error_label_->setText(
        QStringLiteral("誤差: %1°").arg(QString::fromStdString(format_signed(angle_error))));
    // The colour follows the rounded error, so it agrees with the number shown: 5.4 reads "+5" and
    // is green.
    _set_frame_color(depth_frame_, _get_error_color(depth_error));
    _set_frame_color(angle_frame_, _get_error_color(angle_error));
}
