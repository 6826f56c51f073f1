/*
 * Keeps one left and one right marker box steady from frame to frame. While unlocked, frames
 * showing both boxes fill two buffers, whose medians become the pair at the lock. After that, each
 * new detection is blended into its held box if it lies close enough, and a frame missing either
 * box gets the held pair back marked as cached. One clock times both the warm-up and the
 * staleness, and a reset restarts everything.
 */
#include "detector/qr_pair_tracker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <vector>

QRPairTracker::QRPairTracker(double warmup_sec, int warmup_min_hits, double ema_alpha,
                             double max_jump_px, double stale_sec, Clock clock)
    : warmup_sec_(warmup_sec),
      warmup_min_hits_(warmup_min_hits),
      ema_alpha_(ema_alpha),
      max_jump_px_(max_jump_px),
      stale_sec_(stale_sec),
      clock_(clock ? std::move(clock) : Clock(monotonic_seconds)) {
    // Reads clock_, so it has to run after the members are initialised; the warm-up starts at
    // construction.
    reset();
}

double QRPairTracker::monotonic_seconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void QRPairTracker::reset() {
    t0_ = clock_();
    locked_ = false;
    buf_l_.clear();
    buf_r_.clear();
    qr_l_.reset();
    qr_r_.reset();
    last_ok_t_.reset();
}

TrackerUpdate QRPairTracker::update(const std::optional<BBox>& detected_l,
                                    const std::optional<BBox>& detected_r) {
    const double now = clock_();
    if (!detected_l || !detected_r) {
        // A miss during warm-up leaves the buffers alone, so the hits need not be consecutive.
        if (!locked_) return {};
        const bool stale = !last_ok_t_ || now - *last_ok_t_ > stale_sec_;
        return {qr_l_, qr_r_, true, true, stale};
    }

    last_ok_t_ = now;
    // Taken before the lock can happen, so the locking frame, already part of the median, is not
    // blended in a second time.
    const bool was_locked = locked_;
    if (!locked_) {
        auto push = [](std::deque<BBox>& buf, const BBox& b) {
            buf.push_back(b);
            if (static_cast<int>(buf.size()) > BUFFER_CAPACITY) buf.pop_front();
        };
        push(buf_l_, *detected_l);
        push(buf_r_, *detected_r);
        // Checked only once this frame's boxes are buffered, so even a lock by timeout has at
        // least one box per side for the median.
        const bool timed_out = now - t0_ >= warmup_sec_;
        const bool enough_hits = static_cast<int>(buf_l_.size()) >= warmup_min_hits_ &&
                                 static_cast<int>(buf_r_.size()) >= warmup_min_hits_;
        if (timed_out || enough_hits) {
            qr_l_ = _median_bbox(buf_l_);
            qr_r_ = _median_bbox(buf_r_);
            locked_ = true;
        }
    }
    if (was_locked) {
        // Each side passes the jump gate on its own, so one marker can be
        // followed while a far-off detection on the other side is ignored.
        if (_bbox_dist(*qr_l_, *detected_l) <= max_jump_px_) qr_l_ = _ema(*qr_l_, *detected_l);
        if (_bbox_dist(*qr_r_, *detected_r) <= max_jump_px_) qr_r_ = _ema(*qr_r_, *detected_r);
    }
    if (!locked_) return {};
    return {qr_l_, qr_r_, true, false, false};
}

namespace {

// Median of an integer component, ties to even as the rounding rule of the
// tracker demands (12.5 -> 12, 13.5 -> 14).
int median_component(std::vector<int> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    const double m = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
    return static_cast<int>(std::nearbyint(m));
}

}  // namespace

// Each component gets its own median, so the result may match no single buffered box. The buffer
// must not be empty.
BBox QRPairTracker::_median_bbox(const std::deque<BBox>& buffer) {
    std::vector<int> xs, ys, ws, hs;
    for (const BBox& b : buffer) {
        xs.push_back(b.x);
        ys.push_back(b.y);
        ws.push_back(b.w);
        hs.push_back(b.h);
    }
    return {median_component(xs), median_component(ys), median_component(ws), median_component(hs)};
}

double QRPairTracker::_bbox_dist(const BBox& a, const BBox& b) {
    const double dx = a.center_x() - b.center_x();
    const double dy = a.center_y() - b.center_y();
    const double dc = std::sqrt(dx * dx + dy * dy);
    const double ds = std::abs(a.w - b.w) + std::abs(a.h - b.h);
    // Centres 30 px apart with width and height each off by 10 give 30 + 0.2 * 20 = 34, within the
    // default gate of 40.
    return dc + 0.2 * ds;
}

BBox QRPairTracker::_ema(const BBox& previous, const BBox& detected) const {
    auto blend = [this](int p, int n) {
        // Rounding swallows small differences: at alpha 0.2, 100 against 102 gives 100.4 and stays
        // 100, while 103 gives 100.6 and moves to 101.
        return static_cast<int>(std::nearbyint(p * (1.0 - ema_alpha_) + n * ema_alpha_));
    };
    return {blend(previous.x, detected.x), blend(previous.y, detected.y),
            blend(previous.w, detected.w), blend(previous.h, detected.h)};
}
