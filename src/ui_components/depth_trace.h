// The live depth trace under the read-out: the depth measured over the last
// WINDOW_SEC, newest at the right edge, deeper lower down as the needle goes
// into the block, with the target depth as a dashed line when there is one.
// Frames without a trustworthy depth leave a gap rather than a line drawn
// across what was not seen.
//
// The screen adds one sample a frame on the GUI thread, so adding is O(1)
// amortised and drawing touches only the samples in the window.
#pragma once

#include <deque>
#include <optional>

#include <QWidget>

class DepthTrace : public QWidget {
    Q_OBJECT

  public:
    static constexpr double WINDOW_SEC = 10.0;
    // A gap of this long between two samples breaks the line, however
    // reliable both ends are: nothing was seen in between.
    static constexpr double MAX_JOIN_SEC = 0.5;

    struct Sample {
        double t = 0.0;
        std::optional<double> depth_mm;  // none: no reliable depth at `t`
    };

    explicit DepthTrace(QWidget* parent = nullptr);

    // `t` in seconds, not decreasing; an earlier `t` starts the trace anew
    // (the clock was restarted).
    void add_sample(double t, std::optional<double> depth_mm);
    void clear();
    void set_target_depth(std::optional<double> depth_mm);
    // The depth at the bottom edge; values below 1 mm are ignored.
    void set_max_depth(double depth_mm);

    const std::deque<Sample>& samples() const { return samples_; }
    std::optional<double> target_depth() const { return target_depth_; }
    double max_depth() const { return max_depth_; }

    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    std::deque<Sample> samples_;
    std::optional<double> target_depth_;
    double max_depth_ = 40.0;
};
