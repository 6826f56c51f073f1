/*
 * Turns a motion script into a list of timed segments and answers questions about the motion from
 * that list. Parsing carries time, depth and angle from one segment to the next, so each starts
 * exactly where the last one ended. The pose at a moment is computed from the segment that covers
 * it. Insertions and lift-thrust episodes are read off the same segments, and the dwell after an
 * insertion is found by stepping through the pose function.
 */
#include "synth/motion_script.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <sstream>
#include <stdexcept>

namespace {

constexpr double MAX_SECONDS = 3600.0;
constexpr double MAX_SPEED_MM_S = 500.0;
constexpr double MAX_FREQUENCY_HZ = 20.0;
// Steps the dwell is looked for in: finer than any frame interval.
constexpr double TRUTH_STEP_SEC = 1e-4;

[[noreturn]] void fail(int line, const std::string& what) {
    throw std::invalid_argument("motion script line " + std::to_string(line) + ": " + what);
}

// Reads one word and requires it to lie in (lo, hi]. The lower bound is excluded, so passing 0
// guarantees a positive value that callers can divide by.
double number(std::istringstream& in, int line, const char* what, double lo, double hi) {
    std::string word;
    if (!(in >> word)) fail(line, std::string("missing ") + what);
    double value = 0.0;
    std::size_t used = 0;
    try {
        value = std::stod(word, &used);
    } catch (const std::exception&) {
        used = 0;
    }
    // The whole word must be consumed: "5mm" stops after one character and is refused. A
    // conversion that threw leaves used at 0, which never equals a word's length, and the finite
    // test refuses "inf" and "nan", which stod accepts.
    if (used != word.size() || !std::isfinite(value)) fail(line, word + " is not a number");
    if (!(value > lo && value <= hi)) {
        fail(line, std::string(what) + " " + word + " must be above " + std::to_string(lo) +
                       " and at most " + std::to_string(hi));
    }
    return value;
}

void expect(std::istringstream& in, int line, const char* word) {
    std::string w;
    if (!(in >> w) || w != word) fail(line, std::string("expected '") + word + "'");
}

}  // namespace

const char* motion_kind_name(MotionSegment::Kind kind) {
    switch (kind) {
        case MotionSegment::Kind::hold:
            return "hold";
        case MotionSegment::Kind::insert:
            return "insert";
        case MotionSegment::Kind::withdraw:
            return "withdraw";
        case MotionSegment::Kind::lift_thrust:
            return "lift-thrust";
    }
    return "";
}

// The running t, depth and angle advance only at the end of each segment, after its checks, so the
// from values and the error tests see the state before it.
MotionScript MotionScript::parse(const std::string& text, double start_depth_mm,
                                 double start_angle_deg) {
    MotionScript script;
    script.start_depth_mm_ = start_depth_mm;
    script.start_angle_deg_ = start_angle_deg;
    double t = 0.0, depth = start_depth_mm, angle = start_angle_deg;
    std::istringstream lines(text);
    std::string raw;
    int line_no = 0;
    while (std::getline(lines, raw)) {
        ++line_no;
        // Without a '#', find gives npos and the whole line stays. Cutting the comment before
        // splitting keeps a ';' inside it from starting a segment.
        raw = raw.substr(0, raw.find('#'));
        std::istringstream parts(raw);
        std::string part;
        while (std::getline(parts, part, ';')) {
            std::istringstream in(part);
            std::string kind;
            if (!(in >> kind)) continue;
            MotionSegment s;
            s.start_s = t;
            s.from_depth_mm = depth;
            s.from_angle_deg = angle;
            if (kind == "hold" || kind == "pause") {
                s.kind = MotionSegment::Kind::hold;
                s.seconds = number(in, line_no, "seconds", 0.0, MAX_SECONDS);
                s.to_depth_mm = depth;
            } else if (kind == "insert" || kind == "withdraw") {
                s.kind =
                    kind == "insert" ? MotionSegment::Kind::insert : MotionSegment::Kind::withdraw;
                expect(in, line_no, "to");
                // The bound just below zero lets a withdrawal go to exactly 0, which an excluded
                // bound of 0 would refuse.
                s.to_depth_mm = number(in, line_no, "depth", -1e-9, 1000.0);
                expect(in, line_no, "at");
                s.speed_mm_s = number(in, line_no, "speed", 0.0, MAX_SPEED_MM_S);
                const double travel = s.to_depth_mm - depth;
                // Zero travel is refused for both kinds, so these segments last longer than zero
                // seconds.
                if (s.kind == MotionSegment::Kind::insert ? travel <= 0 : travel >= 0) {
                    fail(line_no, kind + " to " + std::to_string(s.to_depth_mm) +
                                      " mm does not go " + (travel <= 0 ? "deeper" : "shallower") +
                                      " than " + std::to_string(depth) + " mm");
                }
                s.seconds = std::abs(travel) / s.speed_mm_s;
            } else if (kind == "lift-thrust") {
                s.kind = MotionSegment::Kind::lift_thrust;
                s.amplitude_mm = number(in, line_no, "amplitude", 0.0, 1000.0);
                expect(in, line_no, "at");
                s.frequency_hz = number(in, line_no, "frequency", 0.0, MAX_FREQUENCY_HZ);
                expect(in, line_no, "for");
                const double seconds = number(in, line_no, "seconds", 0.0, MAX_SECONDS);
                // The requested time is rounded to whole cycles and then recomputed: 2.5 s at 1.5
                // Hz is 3.75 cycles, so 4 cycles lasting 2.667 s. Ending on a whole cycle brings
                // the needle back to its starting depth, which the next segment relies on.
                s.cycles = std::max(1, static_cast<int>(std::lround(seconds * s.frequency_hz)));
                s.seconds = s.cycles / s.frequency_hz;
                s.to_depth_mm = depth;
                // The amplitude is the full lift from the starting depth, so the shallowest point
                // is depth minus amplitude; the small allowance absorbs rounding.
                if (s.amplitude_mm > depth + 1e-9) {
                    fail(line_no, "lifting " + std::to_string(s.amplitude_mm) + " mm from " +
                                      std::to_string(depth) + " mm leaves the block");
                }
            } else {
                fail(line_no, "unknown segment '" + kind + "'");
            }
            // Without an angle clause the angle stays as it was. After the clause, a further word
            // is an error.
            s.to_angle_deg = angle;
            std::string word;
            if (in >> word) {
                if (word != "angle") fail(line_no, "unexpected '" + word + "'");
                s.to_angle_deg = number(in, line_no, "angle", 0.0, 90.0);
                if (in >> word) fail(line_no, "unexpected '" + word + "'");
            }
            t += s.seconds;
            depth = s.to_depth_mm;
            angle = s.to_angle_deg;
            script.segments_.push_back(s);
        }
    }
    if (script.segments_.empty()) throw std::invalid_argument("motion script has no segments");
    return script;
}

double MotionScript::duration_s() const {
    return segments_.empty() ? 0.0 : segments_.back().start_s + segments_.back().seconds;
}

// Segment ends are enough: inserts and withdrawals are linear, and a lift-thrust only rises from
// the depth it starts at.
double MotionScript::deepest_mm() const {
    double deepest = start_depth_mm_;
    for (const MotionSegment& s : segments_) deepest = std::max(deepest, s.to_depth_mm);
    return deepest;
}

// Takes the first segment that ends after t, so a shared boundary belongs to the later one. Times
// before the script give its starting pose and times after it the final one, through the clamp.
MotionScript::Pose MotionScript::at(double t) const {
    if (segments_.empty()) return {start_depth_mm_, start_angle_deg_};
    const MotionSegment* seg = &segments_.back();
    for (const MotionSegment& s : segments_) {
        if (t < s.start_s + s.seconds) {
            seg = &s;
            break;
        }
    }
    const double tau = std::clamp(t - seg->start_s, 0.0, seg->seconds);
    const double f = seg->seconds > 0 ? tau / seg->seconds : 1.0;
    Pose p;
    p.angle_deg = seg->from_angle_deg + f * (seg->to_angle_deg - seg->from_angle_deg);
    switch (seg->kind) {
        case MotionSegment::Kind::hold:
            p.depth_mm = seg->from_depth_mm;
            break;
        case MotionSegment::Kind::insert:
        case MotionSegment::Kind::withdraw:
            p.depth_mm = seg->from_depth_mm + f * (seg->to_depth_mm - seg->from_depth_mm);
            break;
        case MotionSegment::Kind::lift_thrust:
            // The bracket runs from 0 to 2 and back, so half the amplitude scales it to the full
            // lift. From 10 mm with amplitude 4 at 2 Hz, the depth is 8 at 0.125 s, 6 at 0.25 s
            // and 10 again at 0.5 s.
            p.depth_mm = seg->from_depth_mm -
                         seg->amplitude_mm / 2 *
                             (1 - std::cos(2 * std::numbers::pi * seg->frequency_hz * tau));
            break;
    }
    return p;
}

std::vector<TrueInsertion> MotionScript::insertions() const {
    std::vector<TrueInsertion> out;
    for (const MotionSegment& s : segments_) {
        // An insert that starts deeper than the entry limit continues an earlier one and is not
        // counted.
        if (s.kind != MotionSegment::Kind::insert || s.from_depth_mm > ENTRY_MAX_MM) continue;
        TrueInsertion ins;
        ins.start_s = s.start_s;
        ins.end_s = s.start_s + s.seconds;
        ins.mean_speed_mm_s = s.speed_mm_s;
        ins.peak_speed_mm_s = s.speed_mm_s;
        ins.angle_drift_deg = std::abs(s.to_angle_deg - s.from_angle_deg);
        double t = ins.end_s;
        const double end = duration_s();
        // Small movements inside the tolerance count as dwell: a 2 s hold followed by a withdrawal
        // at 1 mm/s gives about 2.5 s. Movement either way can end it, and the script's end caps
        // it.
        while (t < end && std::abs(at(t).depth_mm - s.to_depth_mm) <= DWELL_TOLERANCE_MM) {
            t += TRUTH_STEP_SEC;
        }
        ins.dwell_s = std::min(t, end) - ins.end_s;
        out.push_back(ins);
    }
    return out;
}

std::vector<TrueLiftThrust> MotionScript::lift_thrusts() const {
    std::vector<TrueLiftThrust> out;
    for (const MotionSegment& s : segments_) {
        if (s.kind != MotionSegment::Kind::lift_thrust) continue;
        // The values follow the field order of TrueLiftThrust; swapping two doubles would still
        // compile.
        out.push_back({s.start_s, s.start_s + s.seconds, s.cycles, s.amplitude_mm, s.frequency_hz});
    }
    return out;
}
