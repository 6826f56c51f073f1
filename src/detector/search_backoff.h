// Decides when the precise estimator's search for small codes is worth its
// cost. On a frame that shows codes the search runs on every frame; after a
// search that found no code at all (a lens cap, a dark room, a camera pointed
// elsewhere, sensor noise) it waits before the next one, at least a second
// and long enough that such searches take a bounded share of the time, so the
// screens keep their pace. Times are the engine's clock, in seconds.
#pragma once

#include <algorithm>
#include <optional>

class SearchBackoff {
  public:
    static constexpr double LEAST_WAIT_SEC = 1.0;
    // On noise the search takes several frames' time; waiting nine times as
    // long as it took keeps it to a tenth of the time at most.
    static constexpr double WAIT_PER_SEARCH_SECOND = 9.0;

    bool due(double now) const { return !retry_at_ || now >= *retry_at_; }

    // A search that ran from `started` to `ended` and found no code. Right
    // after codes were seen, one such search is a frame whose noise hid small
    // codes (a webcam's sensor and JPEG at 3 pixels a module) rather than a
    // covered camera, and the next frame is searched too; a second in a row
    // starts the wait.
    void found_nothing(double started, double ended) {
        if (codes_just_seen_) {
            codes_just_seen_ = false;
            return;
        }
        const double took = std::max(0.0, ended - started);
        retry_at_ = ended + std::max(LEAST_WAIT_SEC, WAIT_PER_SEARCH_SECOND * took);
    }

    // Codes are in view: search at once again.
    void saw_codes() {
        retry_at_.reset();
        codes_just_seen_ = true;
    }

    // The engine starts afresh: search at once, with no codes seen yet.
    void clear() {
        retry_at_.reset();
        codes_just_seen_ = false;
    }

  private:
    std::optional<double> retry_at_;
    bool codes_just_seen_ = false;
};
