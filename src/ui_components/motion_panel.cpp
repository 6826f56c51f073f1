/*
 * Turns motion figures into coloured texts under a depth trace. The constructor builds the widgets
 * once; after that the show methods only replace texts and styles, and each text comes from a
 * static function that touches no widget. The lifting-thrusting part hangs on target_: while it is
 * empty the box is hidden and episodes handed in are ignored, so a target has to be set before an
 * episode can appear. The trace is created and cleared here, while callers reach it through
 * trace().
 */
#include "ui_components/motion_panel.h"

#include <algorithm>
#include <cmath>

#include <QLabel>
#include <QVBoxLayout>

#include "ui_components/depth_trace.h"

namespace {
// The window's rule gives every widget the window's background; the panel's
// labels show the panel's instead.
const QString FIGURE_STYLE =
    QStringLiteral("font-size: 13px; color: %1; background-color: transparent;");
const QString TITLE_STYLE = QStringLiteral(
    "font-size: %1px; font-weight: bold; color: #aaa; background-color: transparent;");
constexpr const char* PLAIN_COLOR = "#cccccc";

// The parent owns the label, so nothing here deletes it. Word wrap lets a long figure run on to a
// second line.
QLabel* figure_label(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setStyleSheet(FIGURE_STYLE.arg(QLatin1String(PLAIN_COLOR)));
    label->setWordWrap(true);
    return label;
}

QString fixed(double value, int decimals) {
    // A value that rounds to zero is shown without a sign.
    const double rounded = std::round(value * std::pow(10.0, decimals)) / std::pow(10.0, decimals);
    // For example -0.04 at one decimal rounds to -0.0, which compares equal to 0.0 and is replaced
    // by the positive zero.
    return QString::number(rounded == 0.0 ? 0.0 : rounded, 'f', decimals);
}

// Takes a fraction, not a percentage: 0.126 gives 13, where a bare cast would cut it to 12.
int percent(double fraction) { return static_cast<int>(std::lround(fraction * 100.0)); }
}  // namespace

MotionPanel::MotionPanel(QWidget* parent) : QFrame(parent) {
    setObjectName(QStringLiteral("motionPanel"));
    // The rule selects by object name, so it needs the name set above and does not reach the
    // labels and the box inside.
    setStyleSheet(
        QStringLiteral("QFrame#motionPanel { background-color: #252540; border-radius: 10px; }"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 8, 10, 8);
    layout->setSpacing(6);
    auto* title = new QLabel(QStringLiteral("📈 深度の推移"), this);
    title->setStyleSheet(TITLE_STYLE.arg(14));
    layout->addWidget(title);
    trace_ = new DepthTrace(this);
    layout->addWidget(trace_);
    insertion_label_ = figure_label(this);
    layout->addWidget(insertion_label_);

    lift_thrust_box_ = new QFrame(this);
    lift_thrust_box_->setStyleSheet(QStringLiteral("background-color: transparent;"));
    auto* box = new QVBoxLayout(lift_thrust_box_);
    box->setContentsMargins(0, 4, 0, 0);
    box->setSpacing(2);
    auto* box_title = new QLabel(QStringLiteral("提插"), lift_thrust_box_);
    box_title->setStyleSheet(TITLE_STYLE.arg(13));
    box->addWidget(box_title);
    amplitude_label_ = figure_label(lift_thrust_box_);
    frequency_label_ = figure_label(lift_thrust_box_);
    regularity_label_ = figure_label(lift_thrust_box_);
    box->addWidget(amplitude_label_);
    box->addWidget(frequency_label_);
    box->addWidget(regularity_label_);
    lift_thrust_box_->hide();
    layout->addWidget(lift_thrust_box_);

    // Gives the insertion label its placeholder. The three lifting-thrusting labels stay empty
    // until a target is set.
    show_insertion(std::nullopt, false);
}

void MotionPanel::show_insertion(const std::optional<Insertion>& last, bool under_way) {
    insertion_label_->setText(insertion_text(last, under_way));
}

void MotionPanel::set_lift_thrust_target(const std::optional<LiftThrustTarget>& target) {
    target_ = target;
    lift_thrust_box_->setVisible(target.has_value());
    // Runs after target_ is stored, because it reads it. With a target it wipes figures judged
    // against the previous one; without a target it returns at once and leaves the old texts in
    // the hidden box.
    show_lift_thrust(std::nullopt);
}

void MotionPanel::show_lift_thrust(const std::optional<LiftThrustEpisode>& episode) {
    if (!target_) return;
    amplitude_label_->setText(amplitude_text(episode, *target_));
    frequency_label_->setText(frequency_text(episode, *target_));
    regularity_label_->setText(regularity_text(episode));
    if (!episode) {
        // Back to the plain colour, or the placeholders would keep the colour of the last episode.
        for (QLabel* label : {amplitude_label_, frequency_label_, regularity_label_})
            _paint(label, std::nullopt);
        return;
    }
    _paint(amplitude_label_, closeness_to(episode->amplitude_mm, target_->amplitude_mm));
    // A frequency of zero is shown as "--" by frequency_text, so it gets no verdict either.
    _paint(frequency_label_,
           episode->frequency_hz > 0.0
               ? std::optional(closeness_to(episode->frequency_hz, target_->frequency_hz))
               : std::nullopt);
    // The less regular of the two decides: spreads of 0.08 and 0.22 give 0.22, which is poor.
    _paint(regularity_label_, regularity_of(std::max(episode->amplitude_cv, episode->period_cv)));
}

// Keeps target_, so the box stays as visible as it was and shows placeholders against the same
// aim.
void MotionPanel::clear() {
    trace_->clear();
    show_insertion(std::nullopt, false);
    show_lift_thrust(std::nullopt);
}

QString MotionPanel::insertion_text(const std::optional<Insertion>& last, bool under_way) {
    // An insertion in progress takes precedence, so the figures of the one before it disappear
    // until it stops.
    if (under_way) return QStringLiteral("刺入中…");
    if (!last) return QStringLiteral("直近の刺入: --");
    return QStringLiteral("直近の刺入: 速さ %1 mm/s・時間 %2 秒")
        .arg(fixed(last->mean_speed_mm_s, 1), fixed(last->duration_s(), 1));
}

QString MotionPanel::amplitude_text(const std::optional<LiftThrustEpisode>& e,
                                    const LiftThrustTarget& target) {
    const QString value = e ? fixed(e->amplitude_mm, 1) : QStringLiteral("--");
    return QStringLiteral("振幅 %1 mm（目標 %2 mm）").arg(value, fixed(target.amplitude_mm, 1));
}

QString MotionPanel::frequency_text(const std::optional<LiftThrustEpisode>& e,
                                    const LiftThrustTarget& target) {
    const QString value =
        e && e->frequency_hz > 0.0 ? fixed(e->frequency_hz, 2) : QStringLiteral("--");
    return QStringLiteral("頻度 %1 Hz（目標 %2 Hz）").arg(value, fixed(target.frequency_hz, 2));
}

QString MotionPanel::regularity_text(const std::optional<LiftThrustEpisode>& e) {
    if (!e) return QStringLiteral("ばらつき 振幅 --・周期 --");
    // Fewer than two cycles show no spread for the period, while the amplitude's spread is still
    // printed.
    const QString period =
        e->cycles >= 2 ? QStringLiteral("%1 %").arg(percent(e->period_cv)) : QStringLiteral("--");
    return QStringLiteral("ばらつき 振幅 %1 %・周期 %2（%3 回）")
        .arg(percent(e->amplitude_cv))
        .arg(period)
        .arg(e->cycles);
}

Closeness MotionPanel::closeness_to(double value, double aim) {
    const double off = aim > 0.0 ? std::abs(value - aim) / aim : std::abs(value);
    if (off <= 0.15) return Closeness::good;
    if (off <= 0.30) return Closeness::fair;
    return Closeness::poor;
}

// The limits are exclusive, unlike those of closeness_to: exactly 0.10 is already fair.
Closeness MotionPanel::regularity_of(double cv) {
    if (cv < 0.10) return Closeness::good;
    if (cv < 0.20) return Closeness::fair;
    return Closeness::poor;
}

// No value means there is nothing to judge. The style sheet is replaced as a whole, so the full
// FIGURE_STYLE is filled in again and not just the colour.
void MotionPanel::_paint(QLabel* label, std::optional<Closeness> closeness) {
    const char* color = !closeness                      ? PLAIN_COLOR
                        : *closeness == Closeness::good ? COLOR_GOOD
                        : *closeness == Closeness::fair ? COLOR_FAIR
                                                        : COLOR_POOR;
    label->setStyleSheet(FIGURE_STYLE.arg(QLatin1String(color)));
}
