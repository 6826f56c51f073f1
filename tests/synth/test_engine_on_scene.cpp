// The measurement engine run over rendered scenes: the renderer is only
// useful if the engine sees in it what the truth says is there.
#include <cmath>

#include <gtest/gtest.h>

#include "detector/fake_clock.h"
#include "detector/needle_detector.h"
#include "synth/scene_renderer.h"

TEST(EngineOnSyntheticScene, LocksTheMarkersAndMeasuresWhatWasRendered) {
    struct Case {
        double shaft;
        NeedlePose pose;
    };
    const Case cases[] = {
        {40, {10, 90, Lean::Right, true}},
        {50, {20, 60, Lean::Left, true}},
        {40, {15, 75, Lean::Right, true}},
    };
    for (const Case& c : cases) {
        SceneParams p;
        p.shaft_length_mm = c.shaft;
        p.needle = c.pose;
        const SceneRenderer renderer(p);
        // Frames a thirtieth of a second apart, however long a slow build takes
        // over each: the warm-up would otherwise end on time, before the sixth.
        FakeClock clock;
        NeedleDetector detector(c.shaft, clock.fn());
        const std::string label = "angle " + std::to_string(static_cast<int>(c.pose.angle_deg));

        // The tracker locks at the sixth frame with both codes seen.
        for (int i = 0; i < 5; ++i, clock.now += 1.0 / 30) {
            ASSERT_EQ(shape_of(detector.process_frame(renderer.render(i))),
                      DetectionShape::MarkersNotReady)
                << label << " frame " << i;
        }
        SceneTruth t;
        DetectionResult r;
        for (int i = 5; i < 8; ++i, clock.now += 1.0 / 30) {
            r = detector.process_frame(renderer.render(i, &t));
            ASSERT_EQ(shape_of(r), DetectionShape::Full) << label << " frame " << i;
        }

        // The background mask's closing and dilation push the found surface a
        // few rows into the silicone.
        EXPECT_GE(*r.surface_y, t.surface_y) << label;
        EXPECT_LE(*r.surface_y, t.surface_y + 5) << label;
        EXPECT_NEAR(r.qr_l->h / p.px_per_mm, 35.0, 1.5) << label;
        // Extrapolated from the top along the found line: a degree off moves it
        // by several pixels.
        EXPECT_NEAR(r.insert->x, t.insert.x, 7) << label;
        EXPECT_LT(cv::norm(cv::Point2d(*r.bottom) - t.junction), 6.0) << label;
        // The top search walks a few pixels beyond the handle's end.
        EXPECT_LT(cv::norm(cv::Point2d(*r.top) - t.top), 10.0) << label;
        EXPECT_NEAR(*r.raw_angle, c.pose.angle_deg, 2.0) << label;
        EXPECT_NEAR(*r.raw_insertion_mm, c.pose.depth_mm, 6.0) << label;
    }
}

// A hand-edited configuration can hand the engine any number as the shaft length; the depths
// must stay whole millimetres within reach, never an overflowed int.
TEST(EngineOnSyntheticScene, AnyShaftLengthGivesADepthWithinReach) {
    const SceneRenderer renderer{SceneParams{}};
    // The second frame comes after the tracker's warm-up, so its pair locks at once.
    const cv::Mat frames[] = {renderer.render(0), renderer.render(1)};
    struct Case {
        double shaft;
        bool set_later;
        int min_depth;
        int max_depth;
    };
    const Case cases[] = {
        {3e9, false, 9'900, 10'000},
        {1e308, false, 9'900, 10'000},
        {INFINITY, true, 9'900, 10'000},
        {NAN, false, 0, 0},
        {-40, true, 0, 0},
    };
    for (const Case& c : cases) {
        double now = 0.0;
        NeedleDetector detector(c.set_later ? 40.0 : c.shaft, [&now] { return now; });
        if (c.set_later) detector.set_shaft_length(c.shaft);
        detector.process_frame(frames[0]);
        now = 4.0;
        const DetectionResult r = detector.process_frame(frames[1]);
        ASSERT_EQ(shape_of(r), DetectionShape::Full) << c.shaft;
        EXPECT_GE(*r.insertion_mm, c.min_depth) << c.shaft;
        EXPECT_LE(*r.insertion_mm, c.max_depth) << c.shaft;
        EXPECT_EQ(r.needle_tip.has_value(), c.max_depth > 0) << c.shaft;
    }
}
