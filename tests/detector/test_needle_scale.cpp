// The needle's scale told by its handle: the pool's judgement, and cards
// standing off the needle's plane seen through a camera.
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detector/camera_run.h"
#include "detector/fake_clock.h"
#include "detector/needle_detector.h"
#include "detector/needle_scale.h"
#include "detector/precise_estimator.h"
#include "synth/camera_scene_renderer.h"

TEST(NeedleScale, ActsOnlyOnAClearOffsetBeyondWhatALeaningNeedleShows) {
    // An upright needle leaning out of the plane only shortens a little; a
    // slanted one lifts its handle out of the plane, nearer or farther
    // than the insertion point, the more the longer it stands out.
    EXPECT_NEAR(lean_allowance(90, 40, 320), 1 - std::cos(6 * M_PI / 180), 1e-9);
    EXPECT_NEAR(lean_allowance(40, 52, 320), 0.0055 + 2 * 52 * 0.766 * 0.1045 / 160, 1e-3);
    EXPECT_GT(lean_allowance(40, 52, 200), lean_allowance(40, 52, 320));

    struct Case {
        std::string label;
        double pooled, standard_error, visible_mm, allowance;
        double ratio;
        bool trusted;
    };
    const std::vector<Case> cases = {
        {"in the plane", 1.0, 0.0, 50, 0.01, 1.0, true},
        {"within a lean's reach, however sure", 0.97, 0.0005, 50, 0.05, 1.0, true},
        {"large but not significant", 1.06, 0.02, 50, 0.01, 1.0, true},
        {"clear and sure", 0.94, 0.004, 50, 0.01, 0.94, true},
        {"clear behind", 1.05, 0.005, 60, 0.03, 1.05, true},
        {"clear, too unsure to correct a long needle by", 0.93, 0.012, 100, 0.01, 1.0, false},
    };
    for (const Case& c : cases) {
        const NeedleScaleVerdict v =
            judge_needle_scale(c.pooled, c.standard_error, c.visible_mm, c.allowance);
        EXPECT_DOUBLE_EQ(v.ratio, c.ratio) << c.label;
        EXPECT_EQ(v.trusted, c.trusted) << c.label;
    }
}

TEST(NeedleScale, PoolsAWindowsMedianWithAnErrorNoSmallerThanOneFrameCanTell) {
    NeedleScalePool pool;
    EXPECT_FALSE(pool.ratio());
    EXPECT_EQ(pool.verdict(50, 0.01).ratio, 1.0);
    // A ratio no card holder can give is a failed measurement.
    pool.add({1.3, 0.001}, 80);
    pool.add({0.8, 0.001}, 80);
    EXPECT_EQ(pool.frames(), 0);

    // One frame: its ends are trusted to half a pixel each at best.
    pool.add({0.94, 1e-5}, 80);
    ASSERT_TRUE(pool.ratio());
    EXPECT_DOUBLE_EQ(*pool.ratio(), 0.94);
    EXPECT_NEAR(pool.standard_error(), std::sqrt(2.0) * 0.5 / 80, 1e-12);
    EXPECT_DOUBLE_EQ(pool.verdict(50, 0.01).ratio, 0.94);

    // Scattered frames: the median, and the error from their spread.
    pool.reset();
    for (double r : {0.90, 0.98, 0.94, 1.02, 0.94, 0.86, 0.94, 1.10, 0.78}) pool.add({r, 1e-4}, 80);
    EXPECT_EQ(pool.frames(), 8);
    EXPECT_DOUBLE_EQ(*pool.ratio(), 0.94);
    EXPECT_GT(pool.standard_error(), 0.02);
    EXPECT_EQ(pool.verdict(50, 0.01).ratio, 1.0);

    // A window: the set-up's latest frames decide.
    for (int i = 0; i < NeedleScalePool::POOL; ++i) pool.add({1.05, 1e-4}, 80);
    EXPECT_EQ(pool.frames(), NeedleScalePool::POOL);
    EXPECT_DOUBLE_EQ(*pool.ratio(), 1.05);
}

namespace {

CameraSceneParams off_plane_scene(double offset_mm) {
    CameraSceneParams p;
    p.px_per_mm = 4.0;
    p.shaft_length_mm = 50;
    p.needle = {16, 90, Lean::Right, true};
    p.marker_offset_mm = offset_mm;
    return p;
}

struct FrameReading {
    bool reliable = false;
    double depth = 0;        // as the engine reports it
    double codes_depth = 0;  // the same frame measured in the codes' scale alone
    double truth = 0;
};

// `count` frames going round three rendered ones, as a still camera shows
// them: each after the markers' lock, read by the engine and measured alone.
std::vector<FrameReading> read_frames(const CameraSceneParams& p, int count,
                                      std::optional<double>* scale = nullptr) {
    const CameraFrames frames = render_camera(p, 3);
    FakeClock clock;
    NeedleDetector detector(p.shaft_length_mm, clock.fn(), Estimator::precise);
    std::vector<FrameReading> out;
    for (int i = 0; i < count; ++i) {
        clock.now = i / 30.0;
        const std::size_t k = static_cast<std::size_t>(i) % frames.images.size();
        const DetectionResult r = detector.process_frame(frames.images[k]);
        if (!r.qr_detected || !r.raw_insertion_mm) continue;
        const PreciseFindings alone =
            measure_precise(frames.images[k], *r.qr_l, *r.qr_r, p.shaft_length_mm, std::nullopt);
        FrameReading f;
        f.reliable = r.reliable.value_or(false);
        f.depth = *r.raw_insertion_mm;
        f.codes_depth = alone.needle ? alone.needle->depth_mm : -1.0;
        f.truth = frames.truths[k].needle.depth_mm;
        out.push_back(f);
    }
    if (scale) *scale = detector.needle_scale();
    return out;
}

}  // namespace

// Cards 15 mm in front of the needle or behind it: in the codes' scale the
// needle reads about 3.4 mm too deep or 2 mm too shallow. Its handle shows
// the difference, and every frame reads within 1.5 mm or is marked.
TEST(NeedleScale, CardsOffTheNeedlesPlaneAreReadInTheNeedlesScale) {
    for (double offset : {15.0, -15.0}) {
        std::optional<double> scale;
        const std::vector<FrameReading> frames = read_frames(off_plane_scene(offset), 10, &scale);
        ASSERT_GE(frames.size(), 4u) << offset;
        ASSERT_TRUE(scale) << offset;
        // The camera stands 250 mm from the needle.
        EXPECT_NEAR(*scale, 1.0 - offset / 250.0, 0.01) << offset;
        int reliable = 0;
        for (const FrameReading& f : frames) {
            if (!f.reliable) continue;
            ++reliable;
            EXPECT_NEAR(f.depth, f.truth, 1.5) << offset;
        }
        EXPECT_GE(reliable, static_cast<int>(frames.size()) / 2) << offset;
    }
}

// Cards in the needle's plane, and a needle whose handle's lower end is
// under the fingers: the codes' scale stands, to the last bit.
TEST(NeedleScale, CardsInThePlaneOrAHiddenLowerEndLeaveTheCodesScale) {
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
        bool handle_seen;
    };
    const std::vector<Case> cases = {
        {"in the plane, 70 degrees",
         [](CameraSceneParams& p) {
             p.needle = {20, 70, Lean::Left, true};
         },
         true},
        {"fingers over the lower half",
         [](CameraSceneParams& p) {
             p.needle = {20, 80, Lean::Left, true};
             p.hand = HandGrip::Lower;
         },
         false},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = off_plane_scene(0);
        c.change(p);
        std::optional<double> scale;
        const std::vector<FrameReading> frames = read_frames(p, 8, &scale);
        ASSERT_GE(frames.size(), 2u) << c.label;
        EXPECT_EQ(scale.has_value(), c.handle_seen) << c.label;
        for (const FrameReading& f : frames) EXPECT_EQ(f.depth, f.codes_depth) << c.label;
    }
}
