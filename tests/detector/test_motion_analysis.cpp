#include <cmath>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "detector/motion_analysis.h"
#include "synth/motion_script.h"

namespace {

struct Fault {
    double at_s = -1.0;       // the sample nearest this time is spoiled
    double jump_mm = 0.0;     // ... by this much (an outlier)
    bool unreliable = false;  // ... or marked unreliable, with a wild value
};

// Feeds the analyzer a script sampled at `fps` with measurement noise, as the
// precise estimator would deliver it.
MotionAnalyzer analyse(const MotionScript& script, double fps, double noise_mm = 0.03,
                       std::vector<Fault> faults = {}, unsigned seed = 7) {
    MotionAnalyzer a;
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, noise_mm);
    const int n = static_cast<int>(std::floor(script.duration_s() * fps)) + 1;
    for (int i = 0; i < n; ++i) {
        const double t = i / fps;
        const MotionScript::Pose p = script.at(t);
        MotionSample s{t, p.depth_mm + noise(rng), p.angle_deg + noise(rng), true};
        for (const Fault& f : faults) {
            if (std::abs(t - f.at_s) < 0.5 / fps) {
                s.depth_mm += f.jump_mm;
                if (f.unreliable) {
                    s.reliable = false;
                    s.depth_mm = 40.0;
                    s.angle_deg = 5.0;
                }
            }
        }
        a.add(s);
    }
    a.finish();
    return a;
}

struct InsertionCase {
    const char* name;
    const char* script;
    double fps;
};

class InsertionAgainstTruth : public testing::TestWithParam<InsertionCase> {};

TEST_P(InsertionAgainstTruth, SpeedTimesDriftAndDwellWithinTheirTolerances) {
    const MotionScript script = MotionScript::parse(GetParam().script, 0.0, 70.0);
    const MotionAnalyzer a = analyse(script, GetParam().fps);
    const auto truth = script.insertions();
    ASSERT_EQ(a.insertions().size(), truth.size());
    for (std::size_t i = 0; i < truth.size(); ++i) {
        const Insertion& got = a.insertions()[i];
        const TrueInsertion& want = truth[i];
        SCOPED_TRACE("insertion " + std::to_string(i));
        EXPECT_NEAR(got.mean_speed_mm_s, want.mean_speed_mm_s, 0.05 * want.mean_speed_mm_s);
        EXPECT_NEAR(got.start_s, want.start_s, 0.05 * (want.end_s - want.start_s) + 0.02);
        EXPECT_NEAR(got.end_s, want.end_s, 0.05 * (want.end_s - want.start_s) + 0.02);
        EXPECT_GE(got.peak_speed_mm_s, got.mean_speed_mm_s);
        EXPECT_LT(got.peak_speed_mm_s, 1.25 * want.peak_speed_mm_s);
        EXPECT_NEAR(got.angle_drift_deg, want.angle_drift_deg, 0.3);
        EXPECT_NEAR(got.dwell_s, want.dwell_s, 0.1);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Extremes, InsertionAgainstTruth,
    testing::Values(
        InsertionCase{"Slowest", "hold 1; insert to 10 at 2; hold 2; withdraw to 0 at 10; hold 1",
                      30},
        InsertionCase{"SlowestAt5fps", "hold 1; insert to 10 at 2; hold 2; withdraw to 0 at 10", 5},
        InsertionCase{"Fastest", "hold 1; insert to 20 at 40; hold 1.5; withdraw to 0 at 20", 30},
        // 25 mm in 0.5 s: two and a half frame intervals on the rise.
        InsertionCase{"FastestAt5fps", "hold 1; insert to 25 at 50; hold 1; withdraw to 0 at 40",
                      5},
        InsertionCase{"AngleDrifts", "hold 1; insert to 15 at 10 angle 62; hold 1", 15},
        InsertionCase{"TwoInsertions",
                      "hold 1; insert to 15 at 10; hold 1; withdraw to 0 at 15; hold 1;"
                      "insert to 8 at 5; hold 1",
                      15},
        InsertionCase{"StraightIntoLiftThrust",
                      "hold 1; insert to 15 at 10; lift-thrust 3 at 1 for 3; hold 1", 30}),
    [](const testing::TestParamInfo<InsertionCase>& info) { return info.param.name; });

struct CycleCase {
    const char* name;
    double amplitude_mm;
    double frequency_hz;
    double fps;
};

class CyclesAgainstTruth : public testing::TestWithParam<CycleCase> {};

TEST_P(CyclesAgainstTruth, CountAmplitudeAndFrequencyWithinTheirTolerances) {
    const CycleCase& c = GetParam();
    const std::string text = "hold 1; insert to 15 at 10; hold 1; lift-thrust " +
                             std::to_string(c.amplitude_mm) + " at " +
                             std::to_string(c.frequency_hz) + " for 6; hold 1.5";
    const MotionScript script = MotionScript::parse(text, 0.0, 70.0);
    const MotionAnalyzer a = analyse(script, c.fps);
    const TrueLiftThrust want = script.lift_thrusts().at(0);
    ASSERT_EQ(a.episodes().size(), 1u);
    const LiftThrustEpisode& got = a.episodes()[0];
    EXPECT_EQ(got.cycles, want.cycles);
    EXPECT_NEAR(got.amplitude_mm, want.amplitude_mm, 0.3);
    EXPECT_NEAR(got.frequency_hz, want.frequency_hz, 0.05);
    EXPECT_NEAR(got.start_s, want.start_s, 0.15 / want.frequency_hz);
    EXPECT_NEAR(got.end_s, want.end_s, 0.15 / want.frequency_hz);
    EXPECT_LT(got.amplitude_cv, 0.1);
    EXPECT_LT(got.period_cv, 0.1);
    // The insertion before the cycles keeps its own measure, and its dwell
    // ends where the rhythm begins, however small and quick the strokes.
    ASSERT_EQ(a.insertions().size(), 1u);
    EXPECT_NEAR(a.insertions()[0].mean_speed_mm_s, 10.0, 0.5);
    EXPECT_NEAR(a.insertions()[0].dwell_s, script.insertions().at(0).dwell_s,
                0.15 / want.frequency_hz);
}

INSTANTIATE_TEST_SUITE_P(
    Extremes, CyclesAgainstTruth,
    testing::Values(CycleCase{"SmallestAmplitude", 1.0, 1.0, 30},
                    CycleCase{"LargestAmplitudeSlowest", 10.0, 0.5, 30},
                    CycleCase{"Highest", 3.0, 3.0, 30}, CycleCase{"HighestAt15fps", 1.0, 3.0, 15},
                    CycleCase{"At5fps", 3.0, 1.0, 5}, CycleCase{"SlowestAt5fps", 1.0, 0.5, 5}),
    [](const testing::TestParamInfo<CycleCase>& info) { return info.param.name; });
}  // namespace

namespace {

const char* const PRACTICE = "hold 1; insert to 15 at 10; hold 1; lift-thrust 3 at 1 for 5; hold 1";

struct FaultCase {
    const char* name;
    std::vector<Fault> faults;
    std::vector<double> rates;
};

const std::vector<double> ALL_RATES = {5.0, 15.0, 30.0};
// At 5 fps a 1 Hz cycle has five frames, and a bad one at its turn cannot be
// told from the turn itself.
const std::vector<double> ABOVE_5 = {15.0, 30.0};

class BadFrames : public testing::TestWithParam<FaultCase> {};

// What the spoiled frames would change if they were taken at face value: the
// insertion's speed (mid-insertion), its dwell (a frame off the reached
// level), a cycle's amplitude (at a turning point) and the cycle count.
TEST_P(BadFrames, LeaveTheResultsAsWithoutThem) {
    const MotionScript script = MotionScript::parse(PRACTICE, 0.0, 70.0);
    for (double fps : GetParam().rates) {
        SCOPED_TRACE(fps);
        const MotionAnalyzer clean = analyse(script, fps);
        const MotionAnalyzer spoiled = analyse(script, fps, 0.03, GetParam().faults);
        ASSERT_EQ(spoiled.insertions().size(), 1u);
        ASSERT_EQ(spoiled.episodes().size(), 1u);
        const Insertion& a = clean.insertions()[0];
        const Insertion& b = spoiled.insertions()[0];
        EXPECT_NEAR(b.mean_speed_mm_s, a.mean_speed_mm_s, 0.02 * a.mean_speed_mm_s);
        EXPECT_NEAR(b.dwell_s, a.dwell_s, 0.05);
        EXPECT_NEAR(b.angle_drift_deg, a.angle_drift_deg, 0.1);
        const LiftThrustEpisode& x = clean.episodes()[0];
        const LiftThrustEpisode& y = spoiled.episodes()[0];
        EXPECT_EQ(y.cycles, x.cycles);
        EXPECT_NEAR(y.amplitude_mm, x.amplitude_mm, 0.05);
        EXPECT_NEAR(y.frequency_hz, x.frequency_hz, 0.01);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, BadFrames,
    testing::Values(FaultCase{"OutlierMidInsertion", {{1.8, 6.0}}, ALL_RATES},
                    FaultCase{"OutlierInTheDwell", {{3.0, -3.0}}, ALL_RATES},
                    FaultCase{"OutlierBeyondTheShallowestPoint", {{4.0, -2.5}}, ABOVE_5},
                    FaultCase{
                        "OutliersInsideTheShallowestPoints", {{5.0, 2.0}, {7.0, 2.0}}, ABOVE_5},
                    FaultCase{"UnreliableWhileInserting",
                              {{1.6, 0, true}, {2.0, 0, true}, {3.0, 0, true}},
                              ALL_RATES},
                    FaultCase{"UnreliableScattered",
                              {{1.6, 0, true}, {3.2, 0, true}, {4.8, 0, true}, {6.2, 0, true}},
                              ABOVE_5},
                    FaultCase{"UnreliableStretchBridged",
                              {{5.2, 0, true}, {5.25, 0, true}, {5.3, 0, true}, {5.35, 0, true}},
                              ABOVE_5}),
    [](const testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// The precise estimator's frame-to-frame noise under the hardest rendered
// conditions (2.5 px/mm, image noise 10, blur 2, shake 3).
constexpr double HARD_NOISE_MM = 0.12;

// At 30 fps a slow crest holds many frames, and one of them dipping by the
// hysteresis must not pass for a turn: the count, amplitude and rhythm are
// those of the script at every rate, not only at the lower ones.
TEST(NoisyMotion, TheSmallestSlowestRhythmKeepsItsCyclesAtEveryRate) {
    const MotionScript script = MotionScript::parse(
        "hold 1.5; insert to 15 at 10; hold 0.8; lift-thrust 1 at 0.5 for 4; hold 0.8", 0.0, 70.0);
    const TrueLiftThrust want = script.lift_thrusts().at(0);
    for (double fps : ALL_RATES) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::to_string(fps) + " fps, seed " + std::to_string(seed));
            const MotionAnalyzer a = analyse(script, fps, HARD_NOISE_MM, {}, seed);
            ASSERT_EQ(a.episodes().size(), 1u);
            EXPECT_EQ(a.episodes()[0].cycles, want.cycles);
            // At 5 fps a stroke has five frames, each as noisy as the
            // amplitude's tolerance: the count holds, the measure does not.
            if (fps == 5.0) continue;
            EXPECT_NEAR(a.episodes()[0].amplitude_mm, want.amplitude_mm, 0.3);
            EXPECT_NEAR(a.episodes()[0].frequency_hz, want.frequency_hz, 0.05);
        }
    }
}

// A slow insertion is noisy relative to its speed: its peak is the speed it
// held, not the luckiest slope among many, and its dwell lasts until the
// needle really moves on, however many frames a second see the noise.
TEST(NoisyMotion, TheSlowestInsertionsPeakAndDwellHoldAtEveryRate) {
    const MotionScript script = MotionScript::parse(
        "hold 1.5; insert to 10 at 2; hold 1; withdraw to 0 at 40; hold 0.5", 0.0, 70.0);
    const TrueInsertion want = script.insertions().at(0);
    for (double fps : ALL_RATES) {
        for (unsigned seed = 1; seed <= 4; ++seed) {
            SCOPED_TRACE(std::to_string(fps) + " fps, seed " + std::to_string(seed));
            const MotionAnalyzer a = analyse(script, fps, HARD_NOISE_MM, {}, seed);
            ASSERT_EQ(a.insertions().size(), 1u);
            const Insertion& got = a.insertions()[0];
            EXPECT_NEAR(got.mean_speed_mm_s, want.mean_speed_mm_s, 0.05 * want.mean_speed_mm_s);
            EXPECT_LT(got.peak_speed_mm_s, 1.1 * got.mean_speed_mm_s);
            EXPECT_NEAR(got.dwell_s, want.dwell_s, 0.25);
        }
    }
}

// A few frames in a row off the reached level by more than the tolerance,
// as the noise gives now and then at 30 fps: for less than DWELL_LEAVE_SEC,
// the needle has not moved on.
TEST(NoisyMotion, StrayFramesInARowDoNotEndTheDwell) {
    const MotionScript script = MotionScript::parse(
        "hold 1.5; insert to 10 at 2; hold 1; withdraw to 0 at 40; hold 0.5", 0.0, 70.0);
    const double fps = 30;
    const MotionAnalyzer a =
        analyse(script, fps, 0.03, {{6.8, -0.6}, {6.8 + 1 / fps, -0.7}, {6.8 + 2 / fps, -0.6}});
    ASSERT_EQ(a.insertions().size(), 1u);
    EXPECT_NEAR(a.insertions()[0].dwell_s, script.insertions().at(0).dwell_s, 0.05);
}

// Strokes of 1 mm at 3 Hz right after the insertion: at 5 fps they fold
// back into a slower rhythm whose strokes never leave the dwell's band for
// long, yet the dwell ends where the rhythm begins, not at the withdrawal.
TEST(NoisyMotion, QuickSmallStrokesEndTheDwellWhereTheRhythmBegins) {
    const MotionScript script = MotionScript::parse(
        "hold 1.5; insert to 10 at 10; hold 1; lift-thrust 1 at 3 for 4; hold 1.5", 0.0, 70.0);
    const MotionAnalyzer a = analyse(script, 5, 0.03);
    ASSERT_EQ(a.insertions().size(), 1u);
    EXPECT_NEAR(a.insertions()[0].dwell_s, script.insertions().at(0).dwell_s, 0.3);
}

// A burst within an insertion is what the peak is for: held for a fifth of
// the insertion, it is seen at its own speed.
TEST(NoisyMotion, ASpeedBurstWithinAnInsertionIsItsPeak) {
    const MotionScript script = MotionScript::parse(
        "hold 1; insert to 4 at 2; insert to 12 at 8; insert to 16 at 2; hold 1", 0.0, 70.0);
    for (double fps : ALL_RATES) {
        SCOPED_TRACE(fps);
        const MotionAnalyzer a = analyse(script, fps, HARD_NOISE_MM);
        ASSERT_EQ(a.insertions().size(), 1u);
        EXPECT_NEAR(a.insertions()[0].peak_speed_mm_s, 8.0, 0.6);
    }
}

TEST(MotionAnalyzer, ALongGapEndsTheEpisodeAndNoCycleSpansIt) {
    const MotionScript script = MotionScript::parse(
        "hold 1; insert to 15 at 10; hold 1; lift-thrust 3 at 1 for 8; hold 1", 0.0, 70.0);
    std::vector<Fault> gap;
    for (double t = 6.0; t < 7.0; t += 1.0 / 30) gap.push_back({t, 0, true});
    const MotionAnalyzer a = analyse(script, 30, 0.03, gap);
    ASSERT_EQ(a.episodes().size(), 2u);
    EXPECT_LT(a.episodes()[0].end_s, 6.1);
    EXPECT_GT(a.episodes()[1].start_s, 6.9);
    EXPECT_LE(a.episodes()[0].cycles + a.episodes()[1].cycles, 7);
    EXPECT_NEAR(a.episodes()[1].frequency_hz, 1.0, 0.05);
}

TEST(MotionAnalyzer, APauseBetweenTwoRhythmsSeparatesTheirEpisodes) {
    const MotionScript script = MotionScript::parse(
        "hold 1; insert to 15 at 10; hold 1; lift-thrust 3 at 1 for 4; hold 0.5;"
        "lift-thrust 1 at 3 for 3; hold 1",
        0.0, 70.0);
    const MotionAnalyzer a = analyse(script, 30);
    const auto want = script.lift_thrusts();
    ASSERT_EQ(a.episodes().size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(a.episodes()[i].cycles, want[i].cycles) << i;
        EXPECT_NEAR(a.episodes()[i].amplitude_mm, want[i].amplitude_mm, 0.1) << i;
        EXPECT_NEAR(a.episodes()[i].frequency_hz, want[i].frequency_hz, 0.02) << i;
    }
}

// A screen left open feeds one analyzer practice after practice: the history
// of the first must not be taken for the second's turning points.
TEST(MotionAnalyzer, APracticeRepeatedInOneStreamIsFoundEachTime) {
    const MotionScript script =
        MotionScript::parse(std::string(PRACTICE) + "; withdraw to 0 at 20; hold 1", 0.0, 70.0);
    MotionAnalyzer a;
    const double fps = 30;
    const int per_practice = static_cast<int>(script.duration_s() * fps) + 1;
    for (int i = 0; i < 3 * per_practice; ++i) {
        const MotionScript::Pose p = script.at((i % per_practice) / fps);
        a.add({i / fps, p.depth_mm, p.angle_deg, true});
    }
    a.finish();
    ASSERT_EQ(a.insertions().size(), 3u);
    ASSERT_EQ(a.episodes().size(), 3u);
    for (const LiftThrustEpisode& e : a.episodes()) {
        EXPECT_EQ(e.cycles, 5);
        EXPECT_NEAR(e.amplitude_mm, 3.0, 0.1);
    }
    EXPECT_NEAR(a.episodes()[2].start_s - a.episodes()[0].start_s, 2 * per_practice / fps, 0.05);
}

TEST(MotionAnalyzer, LiveUseReportsTheInsertionAndTheCyclesWhileTheyHappen) {
    const MotionScript script = MotionScript::parse(PRACTICE, 0.0, 70.0);
    MotionAnalyzer a;
    const double fps = 15;
    for (int i = 0; i / fps <= 6.0; ++i) {
        const MotionScript::Pose p = script.at(i / fps);
        a.add({i / fps, p.depth_mm, p.angle_deg, true});
        const double t = i / fps;
        if (t < 2.4) {
            EXPECT_TRUE(a.insertions().empty()) << t;
        }
        if (t > 1.5 && t < 2.3) {
            EXPECT_TRUE(a.inserting()) << t;
        }
    }
    // At 6 s, 2.5 cycles in: no call to finish() needed for what is known.
    ASSERT_EQ(a.insertions().size(), 1u);
    EXPECT_NEAR(a.insertions()[0].mean_speed_mm_s, 10.0, 0.3);
    EXPECT_TRUE(a.insertions()[0].dwell_over);
    EXPECT_TRUE(a.episodes().empty());
    const auto now = a.current_episode();
    ASSERT_TRUE(now.has_value());
    EXPECT_EQ(now->cycles, 2);
    EXPECT_NEAR(now->amplitude_mm, 3.0, 0.1);
    EXPECT_NEAR(now->frequency_hz, 1.0, 0.05);
    ASSERT_TRUE(a.latest().has_value());
    EXPECT_GT(a.latest()->t, 5.5);
}

}  // namespace
