// Turns the per-frame depth and angle of the needle into what the hand did:
// each insertion (start, end, mean and peak speed, angle drift, dwell at
// depth) and each lifting-thrusting episode (cycles, amplitude, frequency and
// their regularity). Fed one sample at a time, so that a screen can call it
// every frame and a tool can feed it a whole recording; every window is a
// time, not a count of frames, so the results hold from 5 to 30 frames a
// second. docs/motion.md gives the definitions and their measured accuracy.
//
// A sample passes three stages, each behind the one before by its window:
//   1. cleaning: a Hampel filter over +-HAMPEL_HALF_SEC replaces a spike far
//      from a robust line through its neighbours (in units of their median
//      absolute deviation from it) by the value between its neighbours, so a
//      single bad frame leaves no trace;
//   2. tracking: a straight line fitted over +-FIT_HALF_SEC of cleaned samples
//      gives the smoothed depth, the speed and the smoothed angle;
//   3. events: insertions from the tracked speed; turning points, with
//      hysteresis, of the cleaned depth averaged over a fraction of the
//      stroke under way, for the lifting-thrusting cycles.
// Unreliable samples are left out; a gap of more than MAX_GAP_SEC without a
// reliable sample ends what was under way, as the end of a recording does.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

struct MotionSample {
    double t = 0.0;  // seconds, increasing
    double depth_mm = 0.0;
    double angle_deg = 0.0;
    bool reliable = true;
};

struct Insertion {
    double start_s = 0.0;
    double end_s = 0.0;
    double mean_speed_mm_s = 0.0;
    double peak_speed_mm_s = 0.0;
    double angle_drift_deg = 0.0;
    // Time from the end until the depth left the reached level; while it has
    // not (yet), the time to the last sample seen.
    double dwell_s = 0.0;
    bool dwell_over = false;
    double rest_depth_mm = 0.0;
    double reached_depth_mm = 0.0;

    double duration_s() const { return end_s - start_s; }
};

struct LiftThrustEpisode {
    double start_s = 0.0;
    double end_s = 0.0;
    int cycles = 0;
    double amplitude_mm = 0.0;  // mean over the cycles
    double frequency_hz = 0.0;  // 0 until a period has been seen
    double amplitude_cv = 0.0;  // standard deviation / mean, 0 with one cycle
    double period_cv = 0.0;     // of the periods, 0 with fewer than two
};

// The tracked state at one moment, for a live trace.
struct MotionTrackPoint {
    double t = 0.0;
    double depth_mm = 0.0;    // smoothed
    double speed_mm_s = 0.0;  // positive deeper
    double angle_deg = 0.0;   // smoothed
};

class MotionAnalyzer {
  public:
    // Stage windows.
    static constexpr double HAMPEL_HALF_SEC = 0.1;
    static constexpr double HAMPEL_SIGMAS = 2.5;
    // Deviations below these are never outliers: noise of a still needle.
    static constexpr double HAMPEL_FLOOR_MM = 0.25;
    static constexpr double HAMPEL_FLOOR_DEG = 0.5;
    static constexpr double FIT_HALF_SEC = 0.15;
    // Each window holds at least this many samples on either side, so that at
    // low frame rates a median and a line still have something to work on.
    static constexpr int MIN_NEIGHBOURS = 2;
    static constexpr double MAX_GAP_SEC = 0.5;

    // Insertions: armed while the depth is within ENTRY_MAX_MM of the
    // surface; started when the tracked depth has risen RISE_MM above its
    // lowest since then at more than START_SPEED_MM_S; ended at the first
    // stop (speed under the larger of STOP_SPEED_MM_S and STOP_FRACTION of
    // the peak for STOP_SEC) or the first turn back by REVERSAL_MM.
    static constexpr double ENTRY_MAX_MM = 1.0;
    static constexpr double RISE_MM = 1.0;
    static constexpr double START_SPEED_MM_S = 1.0;
    static constexpr double STOP_SPEED_MM_S = 0.5;
    static constexpr double STOP_FRACTION = 0.1;
    static constexpr double STOP_SEC = 0.2;
    static constexpr double REVERSAL_MM = 0.5;
    static constexpr double MIN_INSERTION_MM = 1.0;
    static constexpr double MAX_INSERTION_SEC = 30.0;
    // The dwell ends where the depth left the reached level by more than
    // DWELL_TOLERANCE_MM, once it has stayed away on one side for
    // DWELL_LEAVE_SEC.
    static constexpr double DWELL_TOLERANCE_MM = 0.5;
    static constexpr double DWELL_LEAVE_SEC = 0.1;
    // The peak speed: the highest speed held over PEAK_WINDOW_FRACTION of
    // the insertion's time, less PEAK_SIGMAS of its standard error.
    static constexpr double PEAK_WINDOW_FRACTION = 0.2;
    static constexpr double PEAK_SIGMAS = 2.0;
    // An insertion whose central 80 % lasts at most RAMP_MAX_FRAMES frame
    // intervals is timed by a ramp (rest, steady rise, reached level) fitted
    // to its samples, where the fit's residual is within RAMP_FIT_SIGMAS of
    // the still stretches' noise (at least RAMP_NOISE_FLOOR_MM).
    static constexpr double RAMP_MAX_FRAMES = 4.0;
    static constexpr double RAMP_FIT_SIGMAS = 2.0;
    static constexpr double RAMP_NOISE_FLOOR_MM = 0.05;

    // Lifting-thrusting: turning points need the depth to come back by the
    // larger of HYSTERESIS_MM and HYSTERESIS_FRACTION of the recent strokes;
    // a cycle's strokes travel MIN_STROKE_MM or more, last at most
    // MAX_STROKE_SEC each, and stay deeper than ENTRY_MAX_MM; a pause at a
    // turn longer than the run's median stroke ends the episode there.
    static constexpr double HYSTERESIS_MM = 0.3;
    static constexpr double HYSTERESIS_FRACTION = 0.25;
    static constexpr double MIN_STROKE_MM = 0.5;
    static constexpr double MAX_STROKE_SEC = 2.0;
    static constexpr int MIN_CYCLES = 2;
    // Turning points are looked for in the mean cleaned depth over the last
    // LEVEL_FRACTION of the stroke under way (at most LEVEL_MAX_SEC).
    static constexpr double LEVEL_FRACTION = 0.15;
    static constexpr double LEVEL_MAX_SEC = 0.15;

    // Older history than this is dropped (an insertion lasts at most
    // MAX_INSERTION_SEC).
    static constexpr double HISTORY_SEC = 40.0;

    // Samples must come in time order; one not later than the last is
    // ignored, and so is one with a value that is not finite.
    void add(const MotionSample& sample);
    // The recording has ended: the samples held back for the windows are
    // used with what there is, and what was under way is closed.
    void finish();
    void reset();

    // Insertions found so far; the last one's dwell grows until the depth
    // leaves the reached level.
    const std::vector<Insertion>& insertions() const { return insertions_; }
    // Closed episodes of at least MIN_CYCLES cycles.
    const std::vector<LiftThrustEpisode>& episodes() const { return episodes_; }
    // The episode under way, from its first whole cycle on.
    std::optional<LiftThrustEpisode> current_episode() const;
    // An insertion has started and not yet stopped.
    bool inserting() const { return insert_state_ == InsertState::moving; }
    std::optional<MotionTrackPoint> latest() const;

  private:
    struct Clean {
        double t;
        double depth;
        double angle;
        int segment;
        double level;  // what turning points are looked for in
    };
    struct Track {
        double t;
        double depth;  // smoothed
        double speed;
        double angle;  // smoothed
        int segment;
    };
    struct Turn {
        double t;                  // refined time of the extremum
        double depth;              // refined depth of the extremum
        bool deep;                 // a deepest point (else a shallowest)
        double mid_cross_t = 0.0;  // when the stroke into it crossed its middle
        double held_s = 0.0;       // how long the depth stayed near it
    };
    enum class InsertState { idle, armed, moving, done };

    void _clean_ready(bool flush);
    void _track_ready(bool flush);
    void _on_clean(Clean& c);
    double _level_at(std::size_t clean_index) const;
    void _on_track(const Track& p);
    void _end_segment();
    void _trim();

    // Insertions.
    void _finish_insertion(double stop_t, std::optional<double> reached);
    void _update_dwell(std::size_t clean_index);
    void _end_dwell_at_rhythm();
    double _peak_speed(double start, double end) const;
    struct Ramp {
        double start, end, rest, reached;
    };
    std::optional<Ramp> _fit_ramp(double from_t, double to_t, double start, double end,
                                  double core) const;

    // Turning points and cycles.
    void _confirm_turn();
    Turn _candidate_turn() const;
    bool _stroke_fits(const Turn& turn) const;
    double _angle_at(double t) const;
    Turn _refine_turn(double t_candidate, double depth_candidate, double level, bool deep,
                      double window) const;
    std::optional<double> _crossing(double from_t, double to_t, double level) const;
    void _close_episode(bool take_candidate);
    std::optional<LiftThrustEpisode> _episode_of(const std::vector<Turn>& run) const;
    double _hysteresis() const;

    // Samples waiting for their Hampel window, cleaned history, and the
    // cleaned samples waiting for their fit window (indices into clean_).
    std::deque<MotionSample> raw_;
    std::size_t raw_next_ = 0;  // first raw sample not yet cleaned
    std::deque<Clean> clean_;
    std::size_t clean_next_ = 0;  // first cleaned sample not yet tracked
    std::deque<Track> track_;
    int segment_ = 0;
    std::optional<double> last_t_;

    // Insertion state.
    InsertState insert_state_ = InsertState::idle;
    double lowest_since_armed_ = 0.0;
    double trigger_t_ = 0.0;
    double peak_speed_ = 0.0;
    double max_depth_ = 0.0;
    std::optional<double> still_since_;
    std::vector<Insertion> insertions_;
    bool dwell_open_ = false;
    int dwell_side_ = 0;  // +1 deeper, -1 shallower than the reached level, 0 at it
    struct Off {
        double t = 0.0;
        double mm = 0.0;  // from the reached level
    };
    Off dwell_last_in_, dwell_first_out_;
    std::optional<Off> dwell_second_out_;

    // Turning points: the candidate extremum while the depth runs one way,
    // and the run of turns since the last break.
    int direction_ = 0;  // +1 deeper, -1 shallower, 0 not yet known
    bool fresh_ = true;  // no sample of this stretch seen yet
    double cand_depth_ = 0.0;
    double cand_t_ = 0.0;
    double low_ = 0.0, high_ = 0.0, low_t_ = 0.0, high_t_ = 0.0;
    std::vector<Turn> run_;
    std::optional<double> last_turn_t_;
    std::vector<LiftThrustEpisode> episodes_;
};
