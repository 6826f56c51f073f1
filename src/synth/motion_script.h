// A needle's depth and angle over time, written as a short script of
// segments, for rendering motion with known answers: the true depth and
// angle at any moment, and the true insertions and lifting-thrusting
// episodes the script holds.
//
// One segment a line (or separated by ';'), '#' starts a comment:
//   hold SECONDS                      stay (also: pause SECONDS)
//   insert to DEPTH at SPEED          deeper at a steady SPEED mm/s
//   withdraw to DEPTH at SPEED        shallower at a steady SPEED mm/s
//   lift-thrust AMPLITUDE at HZ for SECONDS
//                                     lift by AMPLITUDE mm and thrust back,
//                                     as a cosine, in whole cycles (SECONDS
//                                     rounded to the nearest whole number of
//                                     cycles, at least one)
// Any segment may end in `angle DEG`: the angle moves steadily to DEG over
// the segment. The script starts from the scene's depth and angle.
#pragma once

#include <string>
#include <vector>

struct MotionSegment {
    enum class Kind { hold, insert, withdraw, lift_thrust };
    Kind kind = Kind::hold;
    double start_s = 0.0;
    double seconds = 0.0;
    double from_depth_mm = 0.0;
    double to_depth_mm = 0.0;  // for a lift-thrust, where it ends: its start
    double speed_mm_s = 0.0;
    double amplitude_mm = 0.0;
    double frequency_hz = 0.0;
    int cycles = 0;
    double from_angle_deg = 0.0;
    double to_angle_deg = 0.0;
};

struct TrueInsertion {
    double start_s = 0.0;
    double end_s = 0.0;
    double mean_speed_mm_s = 0.0;
    double peak_speed_mm_s = 0.0;
    double angle_drift_deg = 0.0;
    double dwell_s = 0.0;
};

struct TrueLiftThrust {
    double start_s = 0.0;
    double end_s = 0.0;
    int cycles = 0;
    double amplitude_mm = 0.0;
    double frequency_hz = 0.0;
};

class MotionScript {
  public:
    // An insertion is an `insert` segment that starts this close to the
    // surface; its dwell ends when the depth leaves the reached level by more
    // than DWELL_TOLERANCE_MM (the measurement's definitions, docs/motion.md).
    static constexpr double ENTRY_MAX_MM = 1.0;
    static constexpr double DWELL_TOLERANCE_MM = 0.5;

    // Throws std::invalid_argument naming the line on a script that does not
    // read or moves the needle above the surface.
    static MotionScript parse(const std::string& text, double start_depth_mm,
                              double start_angle_deg);

    struct Pose {
        double depth_mm = 0.0;
        double angle_deg = 0.0;
    };
    Pose at(double t) const;
    double duration_s() const;
    double deepest_mm() const;
    const std::vector<MotionSegment>& segments() const { return segments_; }

    std::vector<TrueInsertion> insertions() const;
    std::vector<TrueLiftThrust> lift_thrusts() const;

  private:
    std::vector<MotionSegment> segments_;
    double start_depth_mm_ = 0.0;
    double start_angle_deg_ = 0.0;
};

const char* motion_kind_name(MotionSegment::Kind kind);
