// Steadies the depth and angle read-out of the precise estimator over time
// rather than over a count of frames, so that it behaves the same at 5 and at
// 30 frames a second.
//
// While the needle moves, the read-out follows the median of the last
// SHORT_WINDOW_SEC; once that median stops drifting from the mean of the
// values since it last moved, the read-out is that mean, over up to
// LONG_WINDOW_SEC, which averages the measurement noise away. The whole
// number shown changes only when the smoothed value leaves it by more than
// half a unit plus HYSTERESIS, so a value close to a rounding boundary does
// not flicker.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

class TimeSmoother {
  public:
    static constexpr double SHORT_WINDOW_SEC = 0.3;
    static constexpr double LONG_WINDOW_SEC = 3.0;
    // How far the recent median may lie from the settled mean before the
    // value counts as moving again, in the value's unit.
    static constexpr double STILL_TOLERANCE = 0.5;
    static constexpr double HYSTERESIS = 0.15;
    static constexpr std::size_t MAX_SAMPLES = 600;

    // Adds the value measured at time `t` (seconds, not decreasing) and
    // returns the whole number to show.
    int update(double t, double value);
    std::optional<int> shown() const { return shown_; }
    std::optional<double> smoothed() const { return smoothed_; }
    void reset();

  private:
    struct Sample {
        double t;
        double value;
    };
    std::deque<Sample> samples_;
    std::optional<double> still_since_;
    std::optional<double> smoothed_;
    std::optional<int> shown_;
};

class ReadoutSmoother {
  public:
    struct Readout {
        int depth_mm = 0;
        int angle_deg = 0;
    };

    Readout update(double t, double depth_mm, double angle_deg);
    // The read-out last given, if any.
    std::optional<Readout> current() const;
    void reset();

  private:
    TimeSmoother depth_;
    TimeSmoother angle_;
};
