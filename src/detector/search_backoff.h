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

    // A search that ran from `started` to `ended` and found no code.
    void found_nothing(double started, double ended) {
        const double took = std::max(0.0, ended - started);
        retry_at_ = ended + std::max(LEAST_WAIT_SEC, WAIT_PER_SEARCH_SECOND * took);
    }

    // Codes are in view (or the engine starts afresh): search at once again.
    void clear() { retry_at_.reset(); }

  private:
    std::optional<double> retry_at_;
};
