#include "detector/motion_analysis.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

namespace {

// The median absolute deviation of normally distributed values times this is
// their standard deviation.
constexpr double MAD_TO_SIGMA = 1.4826;
// How long before the movement the resting level is read.
constexpr double REST_WINDOW_SEC = 0.3;
// Shortest and longest half-width of the window a turning point is refined in.
constexpr double TURN_WINDOW_MIN_SEC = 0.05;
constexpr double TURN_WINDOW_MAX_SEC = 0.5;

double median_of(std::vector<double>& v) {
    const auto mid = v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2);
    std::nth_element(v.begin(), mid, v.end());
    if (v.size() % 2 == 1) return *mid;
    return (*mid + *std::max_element(v.begin(), mid)) / 2.0;
}

// The value at `ts[centre]` with a single bad frame taken out: a robust line
// (Theil-Sen: the median of the pairwise slopes) through the window, so that
// a steady insertion's own travel does not count as spread; a value further
// from that line than `sigmas` robust deviations of the others' distances
// from it, and than `floor`, is replaced by the value between its neighbours
// (the line's value at a window's edge).
double hampel(const std::vector<double>& ts, const std::vector<double>& values, std::size_t centre,
              double floor) {
    const std::size_t n = values.size();
    const double x = values[centre];
    if (n < 3) return x;
    std::vector<double> work;
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            if (ts[j] > ts[i]) work.push_back((values[j] - values[i]) / (ts[j] - ts[i]));
        }
    }
    const double slope = median_of(work);
    work.clear();
    for (std::size_t i = 0; i < n; ++i) work.push_back(values[i] - slope * (ts[i] - ts[centre]));
    const double level = median_of(work);
    for (std::size_t i = 0; i < n; ++i) {
        work[i] = std::abs(values[i] - slope * (ts[i] - ts[centre]) - level);
    }
    const double mad = median_of(work);
    const double limit = std::max(floor, MotionAnalyzer::HAMPEL_SIGMAS * MAD_TO_SIGMA * mad);
    if (std::abs(x - level) <= limit) return x;
    // Only a spike, beyond both its neighbours, is a bad frame: the near end
    // of a stroke has a neighbour on its own side.
    if (centre > 0 && centre + 1 < n) {
        const double a = values[centre - 1], b = values[centre + 1];
        if (x > level ? (x <= a || x <= b) : (x >= a || x >= b)) return x;
        // Between its neighbours: at the extreme of a stroke the line through
        // the window lies well inside the curve, the neighbours do not.
        const double f = (ts[centre] - ts[centre - 1]) / (ts[centre + 1] - ts[centre - 1]);
        return a + f * (b - a);
    }
    return level;
}

struct Line {
    double at_centre = 0.0;
    double slope = 0.0;
};

// Least-squares line through (ts[i] - centre, ys[i]).
Line fit_line(const std::vector<double>& ts, const std::vector<double>& ys, double centre) {
    const double n = static_cast<double>(ts.size());
    double st = 0, sy = 0, stt = 0, sty = 0;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        const double t = ts[i] - centre;
        st += t;
        sy += ys[i];
        stt += t * t;
        sty += t * ys[i];
    }
    const double det = n * stt - st * st;
    if (ts.size() < 2 || det <= 1e-12) return {sy / n, 0.0};
    const double slope = (n * sty - st * sy) / det;
    return {(sy - slope * st) / n, slope};
}

double mean_of(const std::vector<double>& v) {
    return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
}

// Sample standard deviation over the mean, 0 for fewer than two values.
double cv_of(const std::vector<double>& v) {
    if (v.size() < 2) return 0.0;
    const double m = mean_of(v);
    double ss = 0.0;
    for (double x : v) ss += (x - m) * (x - m);
    const double sd = std::sqrt(ss / static_cast<double>(v.size() - 1));
    return m != 0.0 ? sd / m : 0.0;
}

}  // namespace

void MotionAnalyzer::add(const MotionSample& s) {
    if (!s.reliable || !std::isfinite(s.t) || !std::isfinite(s.depth_mm) ||
        !std::isfinite(s.angle_deg)) {
        return;
    }
    if (last_t_ && s.t <= *last_t_) return;
    if (last_t_ && s.t - *last_t_ > MAX_GAP_SEC) _end_segment();
    last_t_ = s.t;
    raw_.push_back(s);
    _clean_ready(false);
    _track_ready(false);
    _trim();
}

void MotionAnalyzer::finish() { _end_segment(); }

void MotionAnalyzer::reset() { *this = MotionAnalyzer(); }

std::optional<MotionTrackPoint> MotionAnalyzer::latest() const {
    if (track_.empty()) return std::nullopt;
    const Track& p = track_.back();
    return MotionTrackPoint{p.t, p.depth, p.speed, p.angle};
}

std::optional<LiftThrustEpisode> MotionAnalyzer::current_episode() const {
    return _episode_of(run_);
}

// ---------------------------------------------------------------- stages

void MotionAnalyzer::_clean_ready(bool flush) {
    while (raw_next_ < raw_.size()) {
        const std::size_t i = raw_next_;
        const double t = raw_[i].t;
        const bool right_whole = raw_.size() - 1 - i >= static_cast<std::size_t>(MIN_NEIGHBOURS) &&
                                 raw_.back().t >= t + HAMPEL_HALF_SEC;
        if (!right_whole && !flush) return;
        std::size_t lo = i, hi = i;
        while (lo > 0 && (raw_[lo - 1].t >= t - HAMPEL_HALF_SEC ||
                          i - (lo - 1) <= static_cast<std::size_t>(MIN_NEIGHBOURS))) {
            --lo;
        }
        while (hi + 1 < raw_.size() && (raw_[hi + 1].t <= t + HAMPEL_HALF_SEC ||
                                        hi + 1 - i <= static_cast<std::size_t>(MIN_NEIGHBOURS))) {
            ++hi;
        }
        std::vector<double> ts, depths, angles;
        for (std::size_t k = lo; k <= hi; ++k) {
            ts.push_back(raw_[k].t);
            depths.push_back(raw_[k].depth_mm);
            angles.push_back(raw_[k].angle_deg);
        }
        const double depth = hampel(ts, depths, i - lo, HAMPEL_FLOOR_MM);
        clean_.push_back({t, depth, hampel(ts, angles, i - lo, HAMPEL_FLOOR_DEG), segment_, depth});
        ++raw_next_;
        _on_clean(clean_.back());
    }
}

void MotionAnalyzer::_track_ready(bool flush) {
    while (clean_next_ < clean_.size()) {
        const std::size_t j = clean_next_;
        const Clean& c = clean_[j];
        const bool right_whole =
            clean_.size() - 1 - j >= static_cast<std::size_t>(MIN_NEIGHBOURS) &&
            clean_.back().t >= c.t + FIT_HALF_SEC;
        if (!right_whole && !flush) return;
        std::size_t lo = j, hi = j;
        while (lo > 0 && clean_[lo - 1].segment == c.segment &&
               (clean_[lo - 1].t >= c.t - FIT_HALF_SEC ||
                j - (lo - 1) <= static_cast<std::size_t>(MIN_NEIGHBOURS))) {
            --lo;
        }
        while (hi + 1 < clean_.size() && (clean_[hi + 1].t <= c.t + FIT_HALF_SEC ||
                                          hi + 1 - j <= static_cast<std::size_t>(MIN_NEIGHBOURS))) {
            ++hi;
        }
        std::vector<double> ts, depths, angles;
        for (std::size_t k = lo; k <= hi; ++k) {
            ts.push_back(clean_[k].t);
            depths.push_back(clean_[k].depth);
            angles.push_back(clean_[k].angle);
        }
        const Line depth = fit_line(ts, depths, c.t);
        const Line angle = fit_line(ts, angles, c.t);
        const Track p{c.t, depth.at_centre, depth.slope, angle.at_centre, c.segment};
        track_.push_back(p);
        ++clean_next_;
        _on_track(p);
    }
}

void MotionAnalyzer::_end_segment() {
    _clean_ready(true);
    _track_ready(true);
    // An insertion cut off by the end of what was seen has no end; a dwell
    // ends where the seeing ended.
    if (insert_state_ == InsertState::moving) insert_state_ = InsertState::idle;
    if (insert_state_ == InsertState::armed) insert_state_ = InsertState::idle;
    if (dwell_open_) {
        insertions_.back().dwell_over = true;
        dwell_open_ = false;
    }
    _close_episode(true);
    direction_ = 0;
    fresh_ = true;
    last_turn_t_.reset();
    raw_.clear();
    raw_next_ = 0;
    ++segment_;
}

void MotionAnalyzer::_trim() {
    if (!last_t_) return;
    const double keep_from = *last_t_ - HISTORY_SEC;
    while (clean_next_ > 0 && !clean_.empty() && clean_.front().t < keep_from) {
        clean_.pop_front();
        --clean_next_;
    }
    while (track_.size() > 1 && track_.front().t < keep_from) track_.pop_front();
    // The Hampel window of the next raw sample reaches back HAMPEL_HALF_SEC
    // or MIN_NEIGHBOURS samples, whichever is more.
    const double next_t = raw_next_ < raw_.size() ? raw_[raw_next_].t : *last_t_;
    while (raw_next_ > static_cast<std::size_t>(MIN_NEIGHBOURS) &&
           raw_.front().t < next_t - HAMPEL_HALF_SEC) {
        raw_.pop_front();
        --raw_next_;
    }
}

// ---------------------------------------------------------------- insertions

void MotionAnalyzer::_on_track(const Track& p) {
    switch (insert_state_) {
        case InsertState::idle:
        case InsertState::done:
            if (p.depth <= ENTRY_MAX_MM) {
                insert_state_ = InsertState::armed;
                lowest_since_armed_ = p.depth;
            }
            return;
        case InsertState::armed:
            lowest_since_armed_ = std::min(lowest_since_armed_, p.depth);
            if (p.depth > lowest_since_armed_ + RISE_MM && p.speed > START_SPEED_MM_S) {
                insert_state_ = InsertState::moving;
                trigger_t_ = p.t;
                peak_speed_ = p.speed;
                max_depth_ = p.depth;
                still_since_.reset();
            }
            return;
        case InsertState::moving:
            break;
    }
    peak_speed_ = std::max(peak_speed_, p.speed);
    max_depth_ = std::max(max_depth_, p.depth);
    if (p.t - trigger_t_ > MAX_INSERTION_SEC) {
        insert_state_ = InsertState::done;
        return;
    }
    if (p.depth <= lowest_since_armed_ + RISE_MM / 2) {
        // A false start: back at the surface before any stop.
        insert_state_ = InsertState::armed;
        return;
    }
    if (p.depth < max_depth_ - REVERSAL_MM) {
        double deepest = max_depth_;
        for (const Clean& c : clean_) {
            if (c.t >= trigger_t_ && c.t <= p.t) deepest = std::max(deepest, c.depth);
        }
        double deepest_t = p.t;
        for (const Track& q : track_) {
            if (q.t >= trigger_t_ && q.depth >= max_depth_) {
                deepest_t = q.t;
                break;
            }
        }
        _finish_insertion(deepest_t, deepest);
        return;
    }
    const double still_below = std::max(STOP_SPEED_MM_S, STOP_FRACTION * peak_speed_);
    if (std::abs(p.speed) < still_below) {
        if (!still_since_) still_since_ = p.t;
        if (p.t - *still_since_ >= STOP_SEC) _finish_insertion(*still_since_, std::nullopt);
    } else {
        still_since_.reset();
    }
}

void MotionAnalyzer::_finish_insertion(double stop_t, std::optional<double> reached) {
    insert_state_ = InsertState::done;
    const int segment = segment_;
    // The resting level: the cleaned depth over REST_WINDOW_SEC before the
    // tracked speed last stood still ahead of the movement.
    double rest_end = trigger_t_;
    for (auto it = track_.rbegin(); it != track_.rend(); ++it) {
        if (it->t < trigger_t_ && std::abs(it->speed) <= STOP_SPEED_MM_S) {
            rest_end = it->t;
            break;
        }
    }
    std::vector<double> rest_values;
    for (const Clean& c : clean_) {
        if (c.segment == segment && c.t <= rest_end && c.t >= rest_end - REST_WINDOW_SEC) {
            rest_values.push_back(c.depth);
        }
    }
    const double rest = rest_values.empty() ? lowest_since_armed_ : median_of(rest_values);
    const bool reached_by_stop = !reached;
    if (!reached) {
        std::vector<double> stop_values;
        for (const Clean& c : clean_) {
            if (c.segment == segment && c.t >= stop_t && c.t <= stop_t + STOP_SEC) {
                stop_values.push_back(c.depth);
            }
        }
        if (stop_values.empty()) return;
        reached = median_of(stop_values);
    }
    const double travel = *reached - rest;
    if (travel < MIN_INSERTION_MM) return;

    const double end_search = stop_t + STOP_SEC;
    const auto t10 = _crossing(rest_end, end_search, rest + 0.1 * travel);
    if (!t10) return;
    const auto t90 = _crossing(*t10, end_search, rest + 0.9 * travel);
    if (!t90 || *t90 <= *t10) return;

    // The straight line through the 10 % and 90 % points, carried to the
    // resting and the reached level: on a steady insertion exactly its start
    // and end, and free of the smoothing's spread at both.
    Insertion ins;
    const double core = *t90 - *t10;
    ins.start_s = *t10 - core / 8.0;
    ins.end_s = *t90 + core / 8.0;
    ins.mean_speed_mm_s = 0.8 * travel / core;
    ins.rest_depth_mm = rest;
    ins.reached_depth_mm = *reached;
    if (const auto ramp =
            _fit_ramp(std::min(rest_end, ins.start_s) - REST_WINDOW_SEC,
                      reached_by_stop ? end_search : stop_t, ins.start_s, ins.end_s, core)) {
        ins.start_s = ramp->start;
        ins.end_s = ramp->end;
        ins.mean_speed_mm_s = (ramp->reached - ramp->rest) / (ramp->end - ramp->start);
    }
    // The angle's range: the cleaned angle where the insertion starts and
    // ends (a smoothed one is pulled inwards there) and the smoothed one
    // between, which keeps the frames' noise out.
    double angle_lo = _angle_at(ins.start_s), angle_hi = angle_lo;
    const double angle_end = _angle_at(ins.end_s);
    angle_lo = std::min(angle_lo, angle_end);
    angle_hi = std::max(angle_hi, angle_end);
    for (const Track& q : track_) {
        if (q.segment != segment || q.t < ins.start_s || q.t > ins.end_s) continue;
        angle_lo = std::min(angle_lo, q.angle);
        angle_hi = std::max(angle_hi, q.angle);
    }
    ins.peak_speed_mm_s = std::max(_peak_speed(ins.start_s, ins.end_s), ins.mean_speed_mm_s);
    ins.angle_drift_deg = angle_hi - angle_lo;
    insertions_.push_back(ins);

    dwell_open_ = true;
    dwell_side_ = 0;
    dwell_last_in_ = {ins.end_s, 0.0};
    for (std::size_t k = 0; k < clean_.size() && dwell_open_; ++k) {
        if (clean_[k].segment == segment && clean_[k].t > ins.end_s) _update_dwell(k);
    }
}

void MotionAnalyzer::_update_dwell(std::size_t k) {
    Insertion& ins = insertions_.back();
    const Clean& c = clean_[k];
    const double signed_off = c.depth - ins.reached_depth_mm;
    const double off = std::abs(signed_off);
    const int side = signed_off > 0 ? 1 : -1;
    if (off <= DWELL_TOLERANCE_MM) {
        dwell_side_ = 0;
        ins.dwell_s = c.t - ins.end_s;
        dwell_last_in_ = {c.t, off};
        return;
    }
    if (dwell_side_ != side) {
        dwell_side_ = side;
        dwell_first_out_ = {c.t, off};
        dwell_second_out_.reset();
        if (k == 0 || clean_[k - 1].segment != c.segment) dwell_last_in_ = {c.t, off};
        return;
    }
    if (!dwell_second_out_) dwell_second_out_ = {c.t, off};
    // Away on one side for DWELL_LEAVE_SEC: a bad frame the cleaning could
    // not tell from a real move, or a run of noisy ones, is over sooner. A
    // time, not a count of samples, so that 30 frames a second, with six
    // times the chances of 5, do not end a dwell earlier.
    if (c.t - dwell_first_out_.t < DWELL_LEAVE_SEC) return;
    // Where the depth passed the tolerance: back along the movement's own
    // slope from the first sample away, not on the chord from the last one
    // at the level, which at a low frame rate cuts the corner where the
    // movement began and puts the leaving too early.
    const auto [in_t, in_off] = dwell_last_in_;
    const auto [out_t, out_off] = dwell_first_out_;
    const auto [next_t, next_off] = *dwell_second_out_;
    double leave = out_t;
    if (next_off > out_off) {
        leave = out_t - (out_off - DWELL_TOLERANCE_MM) / (next_off - out_off) * (next_t - out_t);
    } else if (out_off > in_off) {
        leave = in_t + (DWELL_TOLERANCE_MM - in_off) / (out_off - in_off) * (out_t - in_t);
    }
    leave = std::clamp(leave, std::min(in_t, out_t), out_t);
    ins.dwell_s = std::max(0.0, leave - ins.end_s);
    ins.dwell_over = true;
    dwell_open_ = false;
}

std::optional<MotionAnalyzer::Ramp> MotionAnalyzer::_fit_ramp(double from_t, double to_t,
                                                              double start, double end,
                                                              double core) const {
    std::vector<double> ts, ys;
    for (const Clean& c : clean_) {
        if (c.segment != segment_ || c.t < from_t || c.t > to_t) continue;
        ts.push_back(c.t);
        ys.push_back(c.depth);
    }
    if (ts.size() < 6) return std::nullopt;
    std::vector<double> steps;
    for (std::size_t i = 1; i < ts.size(); ++i) steps.push_back(ts[i] - ts[i - 1]);
    const double frame = median_of(steps);
    // With a few frames on the rise, the crossings of 10 % and 90 % are
    // interpolated across the corners of the movement and read it slow;
    // well-sampled insertions keep them.
    if (core > RAMP_MAX_FRAMES * frame) return std::nullopt;

    // For a given start and end the levels follow by linear least squares;
    // the start and end by a simplex search from the crossings' line.
    struct Fit {
        double rest = 0.0, reached = 0.0, ssr = 1e300;
    };
    const auto fit = [&](double t0, double t1) {
        Fit f;
        if (t1 - t0 < 1e-3) return f;
        double a = 0, b = 0, c = 0, ya = 0, yb = 0;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            const double g = std::clamp((ts[i] - t0) / (t1 - t0), 0.0, 1.0);
            a += (1 - g) * (1 - g);
            b += (1 - g) * g;
            c += g * g;
            ya += (1 - g) * ys[i];
            yb += g * ys[i];
        }
        const double det = a * c - b * b;
        if (det <= 1e-12) return f;
        f.rest = (ya * c - yb * b) / det;
        f.reached = (yb * a - ya * b) / det;
        f.ssr = 0.0;
        for (std::size_t i = 0; i < ts.size(); ++i) {
            const double g = std::clamp((ts[i] - t0) / (t1 - t0), 0.0, 1.0);
            const double r = ys[i] - (f.rest + g * (f.reached - f.rest));
            f.ssr += r * r;
        }
        return f;
    };
    struct Vertex {
        double t0, t1, ssr;
    };
    const double step = std::max(core / 4, frame / 2);
    std::array<Vertex, 3> simplex = {Vertex{start, end, 0}, Vertex{start + step, end, 0},
                                     Vertex{start, end + step, 0}};
    for (Vertex& v : simplex) v.ssr = fit(v.t0, v.t1).ssr;
    for (int iteration = 0; iteration < 200; ++iteration) {
        std::sort(simplex.begin(), simplex.end(),
                  [](const Vertex& p, const Vertex& q) { return p.ssr < q.ssr; });
        if (std::abs(simplex[2].t0 - simplex[0].t0) + std::abs(simplex[2].t1 - simplex[0].t1) <
            1e-5) {
            break;
        }
        const double c0 = (simplex[0].t0 + simplex[1].t0) / 2;
        const double c1 = (simplex[0].t1 + simplex[1].t1) / 2;
        const auto at = [&](double k) {
            const double t0 = c0 + k * (simplex[2].t0 - c0), t1 = c1 + k * (simplex[2].t1 - c1);
            return Vertex{t0, t1, fit(t0, t1).ssr};
        };
        const Vertex reflected = at(-1.0);
        if (reflected.ssr < simplex[0].ssr) {
            const Vertex expanded = at(-2.0);
            simplex[2] = expanded.ssr < reflected.ssr ? expanded : reflected;
        } else if (reflected.ssr < simplex[1].ssr) {
            simplex[2] = reflected;
        } else {
            const Vertex contracted = at(0.5);
            if (contracted.ssr < simplex[2].ssr) {
                simplex[2] = contracted;
            } else {
                for (int k = 1; k < 3; ++k) {
                    simplex[k].t0 = (simplex[k].t0 + simplex[0].t0) / 2;
                    simplex[k].t1 = (simplex[k].t1 + simplex[0].t1) / 2;
                    simplex[k].ssr = fit(simplex[k].t0, simplex[k].t1).ssr;
                }
            }
        }
    }
    const Vertex& best =
        *std::min_element(simplex.begin(), simplex.end(),
                          [](const Vertex& p, const Vertex& q) { return p.ssr < q.ssr; });
    const Fit f = fit(best.t0, best.t1);
    if (f.ssr >= 1e300 || f.reached - f.rest < MIN_INSERTION_MM) return std::nullopt;
    // With fewer than two samples on the rise, its slope is not determined:
    // any start and end around a single one fit as well.
    const auto on_rise =
        std::count_if(ts.begin(), ts.end(), [&](double t) { return t > best.t0 && t < best.t1; });
    if (on_rise < 2) return std::nullopt;
    // Only where the model holds: its residual no larger than the noise of
    // the still stretches at either side allows (a movement that speeds up
    // or slows down is not a ramp, and keeps the crossings).
    std::vector<double> still;
    for (std::size_t i = 0; i < ts.size(); ++i) {
        if (ts[i] < best.t0) still.push_back(std::abs(ys[i] - f.rest));
        if (ts[i] > best.t1) still.push_back(std::abs(ys[i] - f.reached));
    }
    if (still.size() < 3) return std::nullopt;
    const double noise = std::max(RAMP_NOISE_FLOOR_MM, MAD_TO_SIGMA * median_of(still));
    const double rms = std::sqrt(f.ssr / static_cast<double>(ts.size()));
    if (rms > RAMP_FIT_SIGMAS * noise) return std::nullopt;
    // Its start and end must stay near the crossings' line: a fit that ran
    // off to another movement in the window is not this insertion.
    if (std::abs(best.t0 - start) > core || std::abs(best.t1 - end) > core) return std::nullopt;
    return Ramp{best.t0, best.t1, f.rest, f.reached};
}

double MotionAnalyzer::_peak_speed(double start, double end) const {
    // Slopes of least-squares lines over every window of PEAK_WINDOW_FRACTION
    // of the insertion's time (at least 2 FIT_HALF_SEC) that lies within it,
    // each taken at its lower bound of PEAK_SIGMAS standard errors: a steady
    // insertion's windows differ only by noise, which on a slow one is a
    // large part of the speed, and the highest of many noisy slopes would
    // read high; a burst that lasts a window stands out of its noise.
    const double span = std::max(2 * FIT_HALF_SEC, PEAK_WINDOW_FRACTION * (end - start));
    std::vector<double> ts, ys;
    for (const Clean& c : clean_) {
        if (c.segment != segment_ || c.t < start || c.t > end) continue;
        ts.push_back(c.t - start);
        ys.push_back(c.depth);
    }
    // Running sums, so that each window costs the same whatever its length.
    const std::size_t n = ts.size();
    std::vector<double> s1(n + 1, 0.0), st(n + 1, 0.0), sy(n + 1, 0.0), stt(n + 1, 0.0),
        sty(n + 1, 0.0), syy(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
        s1[i + 1] = s1[i] + 1;
        st[i + 1] = st[i] + ts[i];
        sy[i + 1] = sy[i] + ys[i];
        stt[i + 1] = stt[i] + ts[i] * ts[i];
        sty[i + 1] = sty[i] + ts[i] * ys[i];
        syy[i + 1] = syy[i] + ys[i] * ys[i];
    }
    struct Window {
        double slope, vtt, residual;
    };
    std::vector<Window> windows;
    std::size_t hi = 0;
    for (std::size_t lo = 0; lo < n; ++lo) {
        if (ts[lo] + span > end - start + 1e-9) break;
        while (hi < n && ts[hi] <= ts[lo] + span + 1e-9) ++hi;
        const double m = s1[hi] - s1[lo];
        if (m < 2 * MIN_NEIGHBOURS + 1) continue;
        const double mt = (st[hi] - st[lo]) / m, my = (sy[hi] - sy[lo]) / m;
        const double vtt = (stt[hi] - stt[lo]) - m * mt * mt;
        const double vty = (sty[hi] - sty[lo]) - m * mt * my;
        const double vyy = (syy[hi] - syy[lo]) - m * my * my;
        if (vtt <= 1e-12) continue;
        const double slope = vty / vtt;
        windows.push_back({slope, vtt, std::max(0.0, vyy - slope * vty) / (m - 2)});
    }
    if (windows.empty()) return 0.0;
    // The noise from all the windows together: one window's few samples
    // give a poor estimate of it, and a low one would let its slope through.
    std::vector<double> residuals;
    for (const Window& w : windows) residuals.push_back(w.residual);
    const double noise = median_of(residuals);
    double best = 0.0;
    for (const Window& w : windows) {
        best = std::max(best, w.slope - PEAK_SIGMAS * std::sqrt(noise / w.vtt));
    }
    return best;
}

double MotionAnalyzer::_angle_at(double t) const {
    for (std::size_t k = 1; k < clean_.size(); ++k) {
        const Clean& a = clean_[k - 1];
        const Clean& b = clean_[k];
        if (b.segment != segment_ || b.t < t) continue;
        if (a.segment != segment_ || a.t > t) return b.angle;
        return a.angle + (t - a.t) / (b.t - a.t) * (b.angle - a.angle);
    }
    return clean_.empty() ? 0.0 : clean_.back().angle;
}

std::optional<double> MotionAnalyzer::_crossing(double from_t, double to_t, double level) const {
    for (std::size_t k = 1; k < clean_.size(); ++k) {
        const Clean& a = clean_[k - 1];
        const Clean& b = clean_[k];
        if (a.segment != segment_ || b.segment != segment_ || b.t < from_t) continue;
        if (a.t > to_t) break;
        const bool crosses =
            (a.depth < level && b.depth >= level) || (a.depth > level && b.depth <= level);
        if (!crosses) continue;
        const double t = a.t + (level - a.depth) / (b.depth - a.depth) * (b.t - a.t);
        if (t >= from_t) return t;
    }
    return std::nullopt;
}

// ---------------------------------------------------------------- cycles

// The depth turning points are looked for in: the mean cleaned depth over
// the last LEVEL_FRACTION of the stroke under way. A slow crest holds many
// frames at 30 fps, and one of them dipping by the hysteresis would pass for
// a turn; a fast stroke's crest is short, and so is the mean.
double MotionAnalyzer::_level_at(std::size_t k) const {
    const Clean& c = clean_[k];
    const double stroke_t = last_turn_t_ ? c.t - *last_turn_t_ : LEVEL_MAX_SEC / LEVEL_FRACTION;
    const double span = std::clamp(LEVEL_FRACTION * stroke_t, 0.0, LEVEL_MAX_SEC);
    double sum = 0.0;
    int n = 0;
    for (std::size_t j = k + 1; j-- > 0;) {
        if (clean_[j].segment != c.segment || clean_[j].t < c.t - span) break;
        sum += clean_[j].depth;
        ++n;
    }
    return sum / n;
}

double MotionAnalyzer::_hysteresis() const {
    std::vector<double> strokes;
    for (std::size_t i = run_.size() > 4 ? run_.size() - 4 : 1; i < run_.size(); ++i) {
        strokes.push_back(std::abs(run_[i].depth - run_[i - 1].depth));
    }
    if (strokes.empty()) return HYSTERESIS_MM;
    return std::max(HYSTERESIS_MM, HYSTERESIS_FRACTION * median_of(strokes));
}

void MotionAnalyzer::_on_clean(Clean& c) {
    if (dwell_open_) _update_dwell(clean_.size() - 1);
    c.level = _level_at(clean_.size() - 1);

    if (!run_.empty() && c.t - run_.back().t > 2 * MAX_STROKE_SEC) {
        // No stroke this long belongs to a cycle.
        _close_episode(true);
    }
    const double h = _hysteresis();
    if (direction_ == 0) {
        if (fresh_) {
            low_ = high_ = c.level;
            low_t_ = high_t_ = c.t;
            fresh_ = false;
        }
        if (c.level < low_) low_ = c.level, low_t_ = c.t;
        if (c.level > high_) high_ = c.level, high_t_ = c.t;
        if (high_ - low_ > h) {
            direction_ = high_t_ > low_t_ ? 1 : -1;
            cand_depth_ = direction_ > 0 ? high_ : low_;
            cand_t_ = direction_ > 0 ? high_t_ : low_t_;
        }
        return;
    }
    if (direction_ > 0) {
        if (c.level > cand_depth_) {
            cand_depth_ = c.level;
            cand_t_ = c.t;
        } else if (cand_depth_ - c.level > h) {
            _confirm_turn();
            direction_ = -1;
            cand_depth_ = c.level;
            cand_t_ = c.t;
        }
    } else {
        if (c.level < cand_depth_) {
            cand_depth_ = c.level;
            cand_t_ = c.t;
        } else if (c.level - cand_depth_ > h) {
            _confirm_turn();
            direction_ = 1;
            cand_depth_ = c.level;
            cand_t_ = c.t;
        }
    }
}

MotionAnalyzer::Turn MotionAnalyzer::_refine_turn(double t0, double d0, double level, bool deep,
                                                  double window) const {
    // A parabola through the cleaned depth around the extreme sample: at low
    // frame rates the samples straddle the true extreme, and the parabola's
    // vertex finds it between them.
    std::size_t centre = clean_.size();
    for (std::size_t k = clean_.size(); k-- > 0;) {
        if (clean_[k].t == t0) {
            centre = k;
            break;
        }
    }
    Turn turn{t0, d0, deep};
    if (centre == clean_.size()) return turn;
    const int seg = clean_[centre].segment;
    std::size_t lo = centre, hi = centre;
    while (lo > 0 && clean_[lo - 1].segment == seg &&
           (clean_[lo - 1].t >= t0 - window || lo == centre))
        --lo;
    while (hi + 1 < clean_.size() && clean_[hi + 1].segment == seg &&
           (clean_[hi + 1].t <= t0 + window || hi == centre))
        ++hi;
    if (lo == centre || hi == centre) return turn;
    double s[5] = {0, 0, 0, 0, 0}, sy[3] = {0, 0, 0};
    for (std::size_t k = lo; k <= hi; ++k) {
        const double x = clean_[k].t - t0;
        const double y = clean_[k].depth;
        double p = 1.0;
        for (int e = 0; e < 5; ++e) {
            s[e] += p;
            if (e < 3) sy[e] += p * y;
            p *= x;
        }
    }
    // Normal equations of y = a + b x + c x^2, by Cramer's rule.
    const double m[3][3] = {{s[0], s[1], s[2]}, {s[1], s[2], s[3]}, {s[2], s[3], s[4]}};
    auto det3 = [](const double a[3][3]) {
        return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
               a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
               a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    };
    const double det = det3(m);
    if (std::abs(det) < 1e-18) return turn;
    double coef[3];
    for (int col = 0; col < 3; ++col) {
        double mc[3][3];
        for (int r = 0; r < 3; ++r) {
            for (int q = 0; q < 3; ++q) mc[r][q] = q == col ? sy[r] : m[r][q];
        }
        coef[col] = det3(mc) / det;
    }
    const double a = coef[0], b = coef[1], c = coef[2];
    if (deep ? c >= 0 : c <= 0) return turn;
    const double xv = -b / (2 * c);
    const double left = clean_[lo].t - t0, right = clean_[hi].t - t0;
    if (xv < left || xv > right) return turn;
    // The vertex may lie beyond the extreme sample by at most what a
    // parabola through it and its neighbours allows, which keeps noise from
    // carrying it off.
    const double next_nearest = deep ? std::min(clean_[centre - 1].depth, clean_[centre + 1].depth)
                                     : std::max(clean_[centre - 1].depth, clean_[centre + 1].depth);
    const double reach = std::max(0.05, std::abs(d0 - next_nearest) / 4.0);
    // Inwards it may come back as far as the level: with noise, the extreme
    // sample is the luckiest of many and lies beyond the true extreme.
    const double inner = deep ? std::min(d0 - reach, level) : std::max(d0 + reach, level);
    turn.t = t0 + xv;
    turn.depth = deep ? std::clamp(a - b * b / (4 * c), inner, d0 + reach)
                      : std::clamp(a - b * b / (4 * c), d0 - reach, inner);
    return turn;
}

MotionAnalyzer::Turn MotionAnalyzer::_candidate_turn() const {
    const bool deep = direction_ > 0;
    // Where the depth first came within half the hysteresis of the extreme:
    // on a stop the extreme sample may lie anywhere in the still stretch,
    // the stop's beginning is the turn.
    const double band = _hysteresis() / 2;
    // Since the turn before, whether or not it still belongs to a run.
    const double since = last_turn_t_.value_or(-1e300);
    double near_t = cand_t_;
    for (const Clean& c : clean_) {
        if (c.segment != segment_ || c.t <= since) continue;
        if (deep ? c.level >= cand_depth_ - band : c.level <= cand_depth_ + band) {
            near_t = std::min(c.t, cand_t_);
            break;
        }
    }
    // The level is a mean and blunts a sharp turn: its depth is that of the
    // extreme cleaned sample the level's reach saw there.
    double extreme = cand_depth_, extreme_t = near_t;
    bool found = false;
    for (const Clean& c : clean_) {
        if (c.segment != segment_ || c.t <= since || c.t < near_t - LEVEL_MAX_SEC) continue;
        if (c.t > cand_t_) break;
        if (!found || (deep ? c.depth > extreme : c.depth < extreme)) {
            extreme = c.depth;
            extreme_t = c.t;
            found = true;
        }
    }
    const double anchor = std::min(near_t, extreme_t);
    const double stroke_t = last_turn_t_ ? anchor - since : 4 * TURN_WINDOW_MIN_SEC;
    const double window = std::clamp(0.25 * stroke_t, TURN_WINDOW_MIN_SEC, TURN_WINDOW_MAX_SEC);
    Turn turn = _refine_turn(anchor, extreme, cand_depth_, deep, window);
    // How long the depth stayed near the extreme: a pause at the turn.
    double left = anchor;
    for (const Clean& c : clean_) {
        if (c.segment != segment_ || c.t < anchor) continue;
        if (deep ? c.level < cand_depth_ - band : c.level > cand_depth_ + band) break;
        left = c.t;
    }
    turn.held_s = left - anchor;
    return turn;
}

bool MotionAnalyzer::_stroke_fits(const Turn& turn) const {
    if (run_.empty()) return false;
    const Turn& prev = run_.back();
    const double stroke = std::abs(turn.depth - prev.depth);
    const double shallow = std::min(turn.depth, prev.depth);
    return stroke >= MIN_STROKE_MM && turn.t - prev.t <= MAX_STROKE_SEC && shallow > ENTRY_MAX_MM;
}

void MotionAnalyzer::_confirm_turn() {
    Turn turn = _candidate_turn();
    last_turn_t_ = turn.t;
    if (!_stroke_fits(turn)) {
        _close_episode(false);
        run_.push_back(turn);
        return;
    }
    const Turn& prev = run_.back();
    const double mid = (turn.depth + prev.depth) / 2;
    turn.mid_cross_t = _crossing(prev.t, turn.t, mid).value_or((prev.t + turn.t) / 2);
    // A pause at the turn longer than the rhythm's half period ends the
    // episode there: what follows is another.
    std::vector<double> strokes;
    for (std::size_t i = 1; i < run_.size(); ++i) strokes.push_back(run_[i].t - run_[i - 1].t);
    const bool paused = strokes.size() >= 2 && turn.held_s > median_of(strokes);
    run_.push_back(turn);
    _end_dwell_at_rhythm();
    if (paused) {
        _close_episode(false);
        turn.mid_cross_t = 0.0;
        run_.push_back(turn);
    }
}

void MotionAnalyzer::_end_dwell_at_rhythm() {
    // Strokes too small or too quick to stay out of the dwell's band for
    // DWELL_LEAVE_SEC never end a dwell by that rule, yet the needle left its
    // depth where the rhythm began: the first deepest point before a lift.
    if (!dwell_open_ || insertions_.empty()) return;
    const auto e = _episode_of(run_);
    Insertion& ins = insertions_.back();
    if (!e || e->cycles < MIN_CYCLES || e->start_s < ins.end_s) return;
    ins.dwell_s = e->start_s - ins.end_s;
    ins.dwell_over = true;
    dwell_open_ = false;
}

std::optional<LiftThrustEpisode> MotionAnalyzer::_episode_of(const std::vector<Turn>& run) const {
    std::size_t first = 0;
    while (first < run.size() && !run[first].deep) ++first;
    std::vector<double> amplitudes, lifts, thrusts;
    for (std::size_t i = first; i + 2 < run.size(); i += 2) {
        amplitudes.push_back((run[i].depth + run[i + 2].depth) / 2 - run[i + 1].depth);
        lifts.push_back(run[i + 1].mid_cross_t);
        thrusts.push_back(run[i + 2].mid_cross_t);
    }
    if (amplitudes.empty()) return std::nullopt;
    std::vector<double> periods;
    for (std::size_t k = 0; k + 1 < lifts.size(); ++k) {
        periods.push_back(((lifts[k + 1] - lifts[k]) + (thrusts[k + 1] - thrusts[k])) / 2);
    }
    const double period = periods.empty() ? 2 * (thrusts[0] - lifts[0]) : mean_of(periods);
    LiftThrustEpisode e;
    e.cycles = static_cast<int>(amplitudes.size());
    e.amplitude_mm = mean_of(amplitudes);
    e.amplitude_cv = cv_of(amplitudes);
    e.frequency_hz = period > 0 ? 1.0 / period : 0.0;
    e.period_cv = cv_of(periods);
    // A quarter period before the first lift's middle and after the last
    // thrust's: on a steady rhythm, the first and the last deepest point.
    e.start_s = lifts.front() - period / 4;
    e.end_s = thrusts.back() + period / 4;
    return e;
}

void MotionAnalyzer::_close_episode(bool take_candidate) {
    // A run that ends in a stop ends on the extreme the depth stopped at,
    // which no reversal has confirmed.
    if (take_candidate && direction_ != 0 && !run_.empty() &&
        std::abs(cand_depth_ - run_.back().depth) > _hysteresis()) {
        Turn turn = _candidate_turn();
        if (_stroke_fits(turn)) {
            const Turn& prev = run_.back();
            turn.mid_cross_t =
                _crossing(prev.t, turn.t, (turn.depth + prev.depth) / 2).value_or(turn.t);
            run_.push_back(turn);
        }
    }
    if (const auto e = _episode_of(run_); e && e->cycles >= MIN_CYCLES) episodes_.push_back(*e);
    run_.clear();
}
