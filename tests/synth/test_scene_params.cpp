/*
 * Checks which scene parameters are accepted and which are refused with a reason.
 * validate_scene_params returns nothing for a usable scene and a message otherwise, and the
 * SceneRenderer constructor must throw for the same sets the validator refuses. The invalid cases
 * each start from default parameters and change only what is needed to break one rule. Two further
 * tests cover a pose without a needle and the row chosen for the markers when none is given.
 */
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "synth/scene_params.h"
#include "synth/scene_renderer.h"

namespace {

struct InvalidCase {
    const char* name;
    // Edits a fresh set of default parameters in place, so cases cannot affect one another.
    std::function<void(SceneParams&)> change;
    const char* message_part;
};

}  // namespace

TEST(SceneParams, DefaultsAndEveryShaftFromFullyOutToFullyInAreValid) {
    EXPECT_EQ(validate_scene_params(SceneParams{}), std::nullopt);
    struct Pose {
        bool fully_in;
        double angle;
    };
    // Fully out, only steep needles stay between the default markers; with
    // the whole shaft in, any angle does.
    const Pose poses[] = {{false, 60}, {false, 90}, {true, 0}, {true, 45}, {true, 90}};
    for (double shaft : {30.0, 40.0, 50.0, 60.0}) {
        for (const Pose& pose : poses) {
            for (Lean lean : {Lean::Left, Lean::Right}) {
                SceneParams p;
                p.shaft_length_mm = shaft;
                // Depth equal to the shaft length and depth 0 are both inside the allowed range;
                // the limits themselves are valid.
                p.needle = {pose.fully_in ? shaft : 0.0, pose.angle, lean, true};
                EXPECT_EQ(validate_scene_params(p), std::nullopt)
                    << "shaft " << shaft << " in " << pose.fully_in << " angle " << pose.angle;
            }
        }
    }
}

TEST(SceneParams, InvalidParametersAreRefusedWithAReason) {
    const InvalidCase cases[] = {
        {"depth beyond shaft", [](SceneParams& p) { p.needle.depth_mm = 40.5; }, "depth"},
        {"negative depth", [](SceneParams& p) { p.needle.depth_mm = -1; }, "depth"},
        {"angle above 90", [](SceneParams& p) { p.needle.angle_deg = 90.5; }, "angle"},
        {"negative angle", [](SceneParams& p) { p.needle.angle_deg = -0.1; }, "angle"},
        {"zero scale", [](SceneParams& p) { p.px_per_mm = 0; }, "scale"},
        {"negative scale", [](SceneParams& p) { p.px_per_mm = -5; }, "scale"},
        {"NaN scale", [](SceneParams& p) { p.px_per_mm = std::nan(""); }, "scale"},
        {"odd shaft", [](SceneParams& p) { p.shaft_length_mm = 45; }, "shaft length"},
        {"tiny frame", [](SceneParams& p) { p.width = 100; }, "frame size"},
        {"surface below frame", [](SceneParams& p) { p.surface_y = 719; }, "surface row"},
        {"insertion outside", [](SceneParams& p) { p.insert_x = 1280; }, "insertion column"},
        {"shaft as wide as handle", [](SceneParams& p) { p.shaft_width_mm = 1.4; }, "shaft width"},
        {"shaft brightness", [](SceneParams& p) { p.shaft_brightness = 300; }, "shaft brightness"},
        {"needle top beyond the markers",
         [](SceneParams& p) {
             // Fully out at 30 degrees, the 60 mm shaft alone reaches 60 x cos 30, about 52 mm, to
             // the side.
             p.shaft_length_mm = 60;
             p.needle = {0, 30, Lean::Left, true};
         },
         "between the markers"},
        {"negative noise", [](SceneParams& p) { p.noise_sigma = -1; }, "noise"},
        {"negative blur", [](SceneParams& p) { p.blur_sigma = -1; }, "blur"},
        {"gradient too strong", [](SceneParams& p) { p.lighting_gradient = 1.0; }, "gradient"},
        {"negative jitter", [](SceneParams& p) { p.marker_jitter_px = -1; }, "jitter"},
        {"markers off the sides", [](SceneParams& p) { p.marker_gap_mm = 120; }, "across"},
        {"markers under the surface", [](SceneParams& p) { p.marker_top_y = 500; }, "surface"},
        {"markers above the frame", [](SceneParams& p) { p.marker_top_y = 3; }, "frame's top"},
        {"needle above the markers",
         [](SceneParams& p) {
             // Rows count downwards: the needle is pulled fully out while the markers' tops are
             // moved down to row 400, so the needle ends above them.
             p.needle.depth_mm = 0;
             p.marker_top_y = 400;
         },
         "markers' tops"},
        {"needle out of the frame",
         [](SceneParams& p) {
             // With the surface at row 350, an upright needle of 80 mm fits above it only up to
             // 350 / 80 = 4.375 px per mm. The markers move up to row 30 to stay clear of the
             // surface.
             p.shaft_length_mm = 60;
             p.needle.depth_mm = 0;
             p.surface_y = 350;
             p.marker_top_y = 30;
         },
         "outside the frame"},
    };
    for (const InvalidCase& c : cases) {
        SceneParams p;
        c.change(p);
        const auto error = validate_scene_params(p);
        // The message is dereferenced next, so an accepted scene has to end the test here.
        ASSERT_TRUE(error.has_value()) << c.name;
        EXPECT_NE(error->find(c.message_part), std::string::npos) << c.name << ": " << *error;
        EXPECT_THROW(SceneRenderer{p}, std::invalid_argument) << c.name;
    }
}

TEST(SceneParams, PoseWithoutNeedleSkipsTheNeedleGeometryButNotTheRanges) {
    SceneParams p;
    p.marker_top_y = 400;  // an upright needle would rise above the markers
    NeedlePose absent{0, 90, Lean::Right, false};
    EXPECT_EQ(validate_needle_pose(p, absent), std::nullopt);
    // Depth is still held to the shaft length when no needle is to be drawn.
    absent.depth_mm = 41;
    EXPECT_TRUE(validate_needle_pose(p, absent).has_value());
}

TEST(SceneParams, DefaultMarkersSitAboveTheTallestNeedleButWithinReachOfTheSurfaceSearch) {
    for (double scale : {3.0, 5.0, 6.0}) {
        SceneParams p;
        p.px_per_mm = scale;
        p.shaft_length_mm = 60;
        // Upright and fully out with the longest shaft is the highest a needle can reach.
        p.needle = {0, 90, Lean::Right, true};
        const int top = scene_marker_top_y(p);
        // The two bounds meet at 6 px per mm. The needle rises 80 x 3 = 240 rows at scale 3 and
        // 400 at scale 5, both under the 480-row reach. At scale 6 it takes all 480, leaving no
        // row that is both above the needle and within reach, so that scene must be refused.
        EXPECT_LE(p.surface_y - top, 480) << scale;
        if (scale <= 5.0) {
            EXPECT_LT(top, p.surface_y - 80 * scale) << scale;
            EXPECT_EQ(validate_scene_params(p), std::nullopt) << scale;
        } else {
            // 80 mm of needle at 6 px/mm would leave the engine's search band.
            EXPECT_TRUE(validate_scene_params(p).has_value());
        }
    }
}
