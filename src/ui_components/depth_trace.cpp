/*
 * Draws depth over the last WINDOW_SEC seconds, with the newest sample at the right edge and depth
 * growing downwards. Samples enter a queue kept in time order, and the target and the depth scale
 * are stored beside it. Each change only calls update(), and Qt then runs paintEvent, which
 * redraws the whole chart from that state. Non-finite times and depths are filtered out as samples
 * arrive, so the drawing code does not test for them.
 */
#include "ui_components/depth_trace.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPolygonF>

namespace {
// Pixels around the plot: the left margin holds the depth labels, the bottom one the time labels.
constexpr int LEFT_MARGIN = 34;
constexpr int RIGHT_MARGIN = 6;
constexpr int TOP_MARGIN = 8;
constexpr int BOTTOM_MARGIN = 16;
constexpr double TIME_GRID_SEC = 2.0;

const QColor BACKGROUND(0x1a, 0x1a, 0x2e);
const QColor GRID(0x33, 0x33, 0x4d);
const QColor AXIS_TEXT(0x88, 0x88, 0x88);
const QColor TRACE(0x4f, 0xc3, 0xf7);
const QColor TARGET(0xff, 0xb7, 0x4d);

// A grid of at most five lines whatever the needle length.
double depth_grid_step(double max_depth) {
    if (max_depth <= 25.0) return 5.0;
    if (max_depth <= 50.0) return 10.0;
    return 20.0;
}
}  // namespace

DepthTrace::DepthTrace(QWidget* parent) : QWidget(parent) {
    setMinimumHeight(90);
    setAccessibleName(QStringLiteral("深度の推移"));
}

QSize DepthTrace::sizeHint() const { return {260, 120}; }

void DepthTrace::add_sample(double t, std::optional<double> depth_mm) {
    if (!std::isfinite(t)) return;
    // A time that runs backwards starts a new trace: after 12.0, a sample at 0.5 empties the
    // queue. This keeps the last sample the newest, which paintEvent takes as its present moment.
    if (!samples_.empty() && t < samples_.back().t) samples_.clear();
    // An unusable depth becomes a gap, but its time still counts and moves the window on.
    if (depth_mm && !std::isfinite(*depth_mm)) depth_mm.reset();
    samples_.push_back({t, depth_mm});
    // One sample older than the window stays, so that the line reaches the
    // left edge instead of starting a frame inside it.
    while (samples_.size() > 2 && samples_[1].t < t - WINDOW_SEC) samples_.pop_front();
    update();
}

void DepthTrace::clear() {
    samples_.clear();
    update();
}

void DepthTrace::set_target_depth(std::optional<double> depth_mm) {
    if (depth_mm && !std::isfinite(*depth_mm)) depth_mm.reset();
    target_depth_ = depth_mm;
    update();
}

void DepthTrace::set_max_depth(double depth_mm) {
    // Written as a negation so that NaN is refused as well. The scale is a divisor in paintEvent
    // and must not reach zero.
    if (!(depth_mm >= 1.0)) return;
    max_depth_ = depth_mm;
    update();
}

void DepthTrace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), BACKGROUND);
    // The lower bound of 1 keeps the plot from getting a zero or negative size in a tiny widget.
    // At 260 by 120 it is 220 by 96 pixels, from x 34 to 254 and y 8 to 104.
    const QRectF plot(LEFT_MARGIN, TOP_MARGIN, std::max(1, width() - LEFT_MARGIN - RIGHT_MARGIN),
                      std::max(1, height() - TOP_MARGIN - BOTTOM_MARGIN));
    const double now = samples_.empty() ? 0.0 : samples_.back().t;
    // A sample older than the window lands left of the plot, where the clip set further down cuts
    // it.
    const auto x_of = [&](double t) {
        return plot.right() - (now - t) / WINDOW_SEC * plot.width();
    };
    // Depths beyond the scale ride on the bottom edge. With a scale of 50 and a plot 96 high from
    // y 8, a depth of 25 gives 56 and a depth of 70 gives 104.
    const auto y_of = [&](double depth) {
        return plot.top() + std::clamp(depth, 0.0, max_depth_) / max_depth_ * plot.height();
    };

    QFont small = font();
    small.setPixelSize(10);
    painter.setFont(small);
    painter.setPen(QPen(GRID, 1));
    const double step = depth_grid_step(max_depth_);
    // The small slack keeps the last line when rounding leaves the scale just short of it. A scale
    // of 40 has step 10 and lines at 0, 10, 20, 30 and 40.
    for (double d = 0.0; d <= max_depth_ + 1e-9; d += step) {
        const double y = y_of(d);
        painter.setPen(QPen(GRID, 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(AXIS_TEXT);
        // The unit rides on the top label instead of taking a line of its own.
        const QString label = d == 0.0 ? QStringLiteral("0 mm") : QString::number(d, 'f', 0);
        painter.drawText(QRectF(0, y - 7, LEFT_MARGIN - 4, 14), Qt::AlignRight | Qt::AlignVCenter,
                         label);
    }
    for (double ago = 0.0; ago <= WINDOW_SEC + 1e-9; ago += TIME_GRID_SEC) {
        const double x = plot.right() - ago / WINDOW_SEC * plot.width();
        painter.setPen(QPen(GRID, 1, Qt::DotLine));
        painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
        painter.setPen(AXIS_TEXT);
        // The ends are aligned inwards so that neither is cut at the edge.
        const bool newest = ago == 0.0;
        // True when the next mark would fall outside the window: if that were 10 s, the mark at 10
        // would qualify and the one at 8 would not.
        const bool oldest = ago + TIME_GRID_SEC > WINDOW_SEC + 1e-9;
        const QString label =
            newest ? QStringLiteral("0 s") : QStringLiteral("−%1").arg(ago, 0, 'f', 0);
        const QRectF box = newest   ? QRectF(x - 40, plot.bottom() + 1, 40, BOTTOM_MARGIN - 1)
                           : oldest ? QRectF(x, plot.bottom() + 1, 40, BOTTOM_MARGIN - 1)
                                    : QRectF(x - 20, plot.bottom() + 1, 40, BOTTOM_MARGIN - 1);
        const Qt::Alignment align = newest   ? Qt::AlignRight
                                    : oldest ? Qt::AlignLeft
                                             : Qt::AlignHCenter;
        painter.drawText(box, align | Qt::AlignTop, label);
    }

    // Set only now, because the labels above lie outside the plot and would be cut away.
    painter.setClipRect(plot);
    painter.setRenderHint(QPainter::Antialiasing);
    if (target_depth_) {
        // On whole pixels, so that the dashes stay crisp.
        painter.setPen(QPen(TARGET, 2, Qt::DashLine));
        const double y = std::round(y_of(*target_depth_));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }
    painter.setPen(QPen(TRACE, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    // Polylines of the measured stretches: cheaper to stroke than one path.
    QPolygonF run;
    double last_t = 0.0;
    // A polyline needs two points, so a lone sample is drawn as a dot to stay visible. With an
    // empty run this does nothing.
    const auto flush = [&] {
        if (run.size() == 1) painter.drawPoint(run.front());
        if (run.size() > 1) painter.drawPolyline(run);
        run.clear();
    };
    for (const Sample& s : samples_) {
        // A run ends at a sample without depth or after a pause longer than MAX_JOIN_SEC, so the
        // line never bridges time that was not measured. last_t means something only while the run
        // holds points, hence the isEmpty test.
        if (!s.depth_mm || (!run.isEmpty() && s.t - last_t > MAX_JOIN_SEC)) flush();
        if (!s.depth_mm) continue;
        run.append(QPointF(x_of(s.t), y_of(*s.depth_mm)));
        last_t = s.t;
    }
    // No later sample ends the last run, so it is drawn here.
    flush();
}
