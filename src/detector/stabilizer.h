// Moving average over the last values given; the engine's smoothing buffer.
// A stabilizer holds numbers (double) or points (cv::Point), never both.
#pragma once

#include <cmath>
#include <deque>
#include <optional>

#include <opencv2/core/types.hpp>

#include "detector/detector_config.h"

template <typename T>
class Stabilizer {
  public:
    explicit Stabilizer(int max_len = DetectorConfig::STABILIZER_LENGTH) : max_len_(max_len) {}

    // Given no value, stores nothing and answers no value.
    std::optional<T> update(const std::optional<T>& value) {
        if (!value) return std::nullopt;
        buffer.push_back(*value);
        while (static_cast<int>(buffer.size()) > max_len_) buffer.pop_front();
        return mean();
    }

    void reset() { buffer.clear(); }
    bool is_stable() const { return static_cast<int>(buffer.size()) >= max_len_ / 2; }
    int max_len() const { return max_len_; }

    std::deque<T> buffer;

  private:
    T mean() const;
    int max_len_;
};

template <>
inline double Stabilizer<double>::mean() const {
    double sum = 0.0;
    for (double v : buffer) sum += v;
    return sum / static_cast<double>(buffer.size());
}

// Point means are truncated toward zero per coordinate.
template <>
inline cv::Point Stabilizer<cv::Point>::mean() const {
    long long sx = 0;
    long long sy = 0;
    for (const cv::Point& p : buffer) {
        sx += p.x;
        sy += p.y;
    }
    const double n = static_cast<double>(buffer.size());
    return {static_cast<int>(std::trunc(static_cast<double>(sx) / n)),
            static_cast<int>(std::trunc(static_cast<double>(sy) / n))};
}
