// The measurement engine run over rendered scenes: the renderer is only
// useful if the engine sees in it what the truth says is there.
#include <cmath>

#include <gtest/gtest.h>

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
        NeedleDetector detector(c.shaft);
        const std::string label = "angle " + std::to_string(static_cast<int>(c.pose.angle_deg));

        // The tracker locks at the sixth frame with both codes seen.
        for (int i = 0; i < 5; ++i) {
            ASSERT_EQ(shape_of(detector.process_frame(renderer.render(i))),
                      DetectionShape::MarkersNotReady)
                << label << " frame " << i;
        }
        SceneTruth t;
        DetectionResult r;
        for (int i = 5; i < 8; ++i) {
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
