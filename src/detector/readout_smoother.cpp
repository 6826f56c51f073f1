#include "detector/readout_smoother.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "detector/subpixel.h"

int TimeSmoother::update(double t, double value) {
    samples_.push_back({t, value});
    while (!samples_.empty() && samples_.front().t < t - LONG_WINDOW_SEC) samples_.pop_front();
    // A clock that stands still (or a camera far faster than any real one)
    // must not let the window grow without bound.
    while (samples_.size() > MAX_SAMPLES) samples_.pop_front();

    std::vector<double> recent;
    double recent_start = t;
    for (auto it = samples_.rbegin(); it != samples_.rend() && it->t > t - SHORT_WINDOW_SEC; ++it) {
        recent.push_back(it->value);
        recent_start = it->t;
    }
    const double recent_median = subpixel::median(recent);

    auto mean_since = [this](double since) {
        double sum = 0;
        int n = 0;
        for (const Sample& s : samples_) {
            if (s.t < since) continue;
            sum += s.value;
            ++n;
        }
        return sum / n;
    };
    if (!still_since_ || std::abs(recent_median - mean_since(*still_since_)) > STILL_TOLERANCE) {
        still_since_ = recent_start;
    }
    // Moving: the recent window, with its median against single bad frames;
    // still: the mean since the needle stopped.
    const double mean = mean_since(*still_since_);
    smoothed_ = *still_since_ == recent_start ? recent_median : mean;

    if (!shown_ || std::abs(*smoothed_ - *shown_) > 0.5 + HYSTERESIS) {
        shown_ = static_cast<int>(std::lround(*smoothed_));
    }
    return *shown_;
}

void TimeSmoother::reset() {
    samples_.clear();
    still_since_.reset();
    smoothed_.reset();
    shown_.reset();
}

ReadoutSmoother::Readout ReadoutSmoother::update(double t, double depth_mm, double angle_deg) {
    return {depth_.update(t, depth_mm), angle_.update(t, angle_deg)};
}

std::optional<ReadoutSmoother::Readout> ReadoutSmoother::current() const {
    if (!depth_.shown() || !angle_.shown()) return std::nullopt;
    return Readout{*depth_.shown(), *angle_.shown()};
}

void ReadoutSmoother::reset() {
    depth_.reset();
    angle_.reset();
}
