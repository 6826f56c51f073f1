// Turns the noisy per-frame marker boxes into a steady pair: waits through a
// warm-up, locks on the median of what it saw, then follows small movements
// with exponential smoothing, ignores jumps and holds the pair when the codes
// are out of sight. Only a reset unlocks it.
#pragma once

#include <deque>
#include <functional>
#include <optional>

#include "detector/detection_result.h"

struct TrackerUpdate {
    std::optional<BBox> qr_l;
    std::optional<BBox> qr_r;
    bool qr_ready = false;
    bool qr_cached = false;
    bool qr_stale = false;
};

class QRPairTracker {
  public:
    using Clock = std::function<double()>;

    static constexpr int BUFFER_CAPACITY = 60;

    explicit QRPairTracker(double warmup_sec = 3.0, int warmup_min_hits = 6, double ema_alpha = 0.2,
                           double max_jump_px = 40, double stale_sec = 2.0,
                           Clock clock = monotonic_seconds);

    void reset();
    TrackerUpdate update(const std::optional<BBox>& detected_l,
                         const std::optional<BBox>& detected_r);

    bool locked() const { return locked_; }
    const std::optional<BBox>& qr_l() const { return qr_l_; }
    const std::optional<BBox>& qr_r() const { return qr_r_; }

    // Seconds on a monotonic clock; wall-clock changes do not affect it.
    static double monotonic_seconds();

    static BBox _median_bbox(const std::deque<BBox>& buffer);
    static double _bbox_dist(const BBox& a, const BBox& b);
    BBox _ema(const BBox& previous, const BBox& detected) const;

  private:
    double warmup_sec_;
    int warmup_min_hits_;
    double ema_alpha_;
    double max_jump_px_;
    double stale_sec_;
    Clock clock_;

    double t0_ = 0.0;
    bool locked_ = false;
    std::deque<BBox> buf_l_;
    std::deque<BBox> buf_r_;
    std::optional<BBox> qr_l_;
    std::optional<BBox> qr_r_;
    std::optional<double> last_ok_t_;
};
