// The precise estimator with a student's fingers on the handle and with the
// codes printed on white cards: the needle is told from skin and paper by
// what it is (thin, and reaching out of the hand), and a frame whose needle
// cannot be measured is marked, never read wrong.
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "detector/camera_run.h"

namespace {

CameraSceneParams scene(double shaft, double depth, double angle, Lean lean) {
    CameraSceneParams p;
    p.px_per_mm = 4.0;
    p.shaft_length_mm = shaft;
    p.needle = {depth, angle, lean, true};
    p.seed = 3;
    return p;
}

struct Case {
    std::string label;
    std::function<void(CameraSceneParams&)> change;
};

}  // namespace

// Thumb and index finger close on both sides of an upright handle's lower
// half: the short piece of handle above them and, where it shows, the shaft
// below them carry the axis to the surface; the fingers' soft outlines and
// the slivers of skin between them are not needle.
TEST(PreciseHands, FingersOverTheLowerHalfOfAnUprightNeedleStillGiveTheDepth) {
    const std::vector<Case> cases = {
        {"90 degrees, fingers down to the surface",
         [](CameraSceneParams& p) { p = scene(40, 33, 90, Lean::Left); }},
        {"80 degrees, shaft below the fingers",
         [](CameraSceneParams& p) { p = scene(50, 41, 80, Lean::Left); }},
        {"90 degrees, looking down 6, jpeg 70, motion blur",
         [](CameraSceneParams& p) {
             p = scene(30, 20, 90, Lean::Right);
             p.pitch_deg = 6;
             p.jpeg_quality = 70;
             p.motion_blur_px = 2;
             p.noise_sigma = 3;
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p;
        c.change(p);
        p.hand = HandGrip::Lower;
        const CameraRun run = run_camera(render_camera(p, 3), p.shaft_length_mm, 12);
        ASSERT_GE(run.frames, 6) << c.label;
        EXPECT_EQ(run.reliable, run.frames) << c.label;
        EXPECT_LT(run.worst_depth, 1.0) << c.label;
        EXPECT_LT(run.worst_angle, 1.0) << c.label;
    }
}

// Fingers over the handle's lower half on a small webcam picture, the
// camera looking down on the top face: a stub of handle shows above them and
// the shaft below them down to its entry on the face. Skin across much of
// each row raises the row's level and the region's apparent noise; the
// card's soft white edge beside the region must still not be taken for a
// needle, and the faint shaft's step into translucent silicone must still be
// told from the picture's own noise. Every frame reads, within a millimetre.
TEST(PreciseHands, FingersOverTheLowerHalfBesideACardsEdgeGiveTheDepth) {
    auto webcam = [](double depth, double angle, Lean lean, double yaw) {
        return [=](CameraSceneParams& p) {
            p = scene(30, depth, angle, lean);
            p.width = 640;
            p.height = 480;
            p.px_per_mm = 3.0;
            p.focal_px = 600;
            p.k1 = -0.19;
            p.marker_gap_mm = 67.7;
            p.yaw_deg = yaw;
            p.pitch_deg = 10.1;
            p.roll_deg = -0.2;
            p.handle_width_mm = 1.2;
            p.silicone_opacity = 0.6;
            p.lighting_gradient = 0.5;
            p.blur_sigma = 1.6;
            p.vignetting = 0.2;
            p.jpeg_quality = 75;
            p.qr_version = 2;
            p.quiet_modules = 4;
            p.card_margin_mm = 3;
        };
    };
    const std::vector<Case> cases = {
        {"70 degrees leaning right, yaw -7.8", webcam(13, 70, Lean::Right, -7.8)},
        {"75 degrees leaning left, yaw 6", webcam(10, 75, Lean::Left, 6.0)},
    };
    for (const Case& c : cases) {
        CameraSceneParams p;
        c.change(p);
        p.hand = HandGrip::Lower;
        const CameraRun run = run_camera(render_camera(p, 6), p.shaft_length_mm, 12);
        ASSERT_GE(run.frames, 6) << c.label;
        EXPECT_EQ(run.reliable, run.frames) << c.label;
        EXPECT_LT(run.worst_depth, 1.0) << c.label;
        EXPECT_LT(run.worst_angle, 1.0) << c.label;
    }
}

// Fingers over the top end, with the camera turned and looking down and the
// picture compressed: the handle's lower end and its known length serve, or
// the frame is marked; no frame is read wrong and trusted.
TEST(PreciseHands, FingersOverTheTopNeverGiveAWrongReliableFrame) {
    const std::vector<Case> cases = {
        {"upright, yaw 12.6, pitch 6, jpeg 65",
         [](CameraSceneParams& p) {
             p = scene(50, 7, 90, Lean::Left);
             p.yaw_deg = 12.6;
             p.pitch_deg = 6;
             p.roll_deg = -1.3;
             p.jpeg_quality = 65;
             p.motion_blur_px = 2;
             p.noise_sigma = 4;
         }},
        {"60 degrees, pitch 6, motion blur 4",
         [](CameraSceneParams& p) {
             p = scene(40, 23, 60, Lean::Left);
             p.pitch_deg = 6.3;
             p.motion_blur_px = 4;
             p.noise_sigma = 4;
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p;
        c.change(p);
        p.hand = HandGrip::Top;
        p.quiet_modules = 4;
        const CameraRun run = run_camera(render_camera(p, 3), p.shaft_length_mm, 12);
        ASSERT_GE(run.frames, 6) << c.label;
        EXPECT_EQ(run.wrong, 0) << c.label;
        EXPECT_GE(run.reliable, 1) << c.label;
        EXPECT_LT(run.worst_depth, 1.0) << c.label;
    }
}

// A code printed with the standard 4-module quiet zone: its card's white
// edge reaches into the region beside the needle's top, brighter than the
// handle, and must not be taken for the handle's end.
TEST(PreciseHands, ACardsWhiteEdgeIsNotTheHandlesEnd) {
    CameraSceneParams p = scene(30, 6, 50, Lean::Right);
    p.quiet_modules = 4;
    const CameraRun run = run_camera(render_camera(p, 2), p.shaft_length_mm, 9);
    ASSERT_GE(run.frames, 3);
    EXPECT_EQ(run.reliable, run.frames);
    EXPECT_LT(run.worst_depth, 0.3);
    EXPECT_LT(run.worst_angle, 0.3);
}

// Fingers over the handle's lower half reaching down to the surface's edge,
// the camera looking down: the fingers hang in front of the dark space above
// the block, and below them the top face shows the shaft crossing it. Only a
// short stub of handle shows above the fingers, too short for the angle, and
// nothing of the shaft above the surface; the line across the face carries
// the axis, and the face under the fingers' columns must be read as the face
// it plainly is, not as fingers resting on it. Most frames read, within a
// millimetre, and none is read wrong and trusted.
TEST(PreciseHands, FingersDownToTheSurfacesEdgeLeaveTheFaceBelowThemInSight) {
    auto looking_down = [](double depth, double angle, Lean lean, double yaw) {
        return [=](CameraSceneParams& p) {
            p = scene(50, depth, angle, lean);
            p.px_per_mm = 3.0;
            p.focal_px = 1200;
            p.yaw_deg = yaw;
            p.pitch_deg = 9.9;
            p.roll_deg = -0.6;
            p.k1 = -0.11;
            p.vignetting = 0.3;
            p.blur_sigma = 1.6;
            p.noise_sigma = 3;
            p.jpeg_quality = 65;
            p.handle_metal = HandleMetal::Copper;
            p.handle_width_mm = 1.2;
            p.quiet_modules = 4;
        };
    };
    const std::vector<Case> cases = {
        {"80 degrees leaning left, yaw 14.5", looking_down(41, 80, Lean::Left, 14.5)},
        {"75 degrees leaning right, yaw -10", looking_down(39, 75, Lean::Right, -10.0)},
    };
    for (const Case& c : cases) {
        CameraSceneParams p;
        c.change(p);
        p.hand = HandGrip::Lower;
        const CameraRun run = run_camera(render_camera(p, 3), p.shaft_length_mm, 12);
        ASSERT_GE(run.frames, 6) << c.label;
        EXPECT_EQ(run.wrong, 0) << c.label;
        EXPECT_GE(run.reliable, run.frames / 2) << c.label;
        EXPECT_LT(run.worst_depth, 1.0) << c.label;
        EXPECT_LT(run.worst_angle, 1.0) << c.label;
    }
}

// Fingers over the lower half of a slanted needle under 4 px of motion blur:
// a few millimetres of handle show above them, and the axis is carried
// across them to the faint, smeared shaft below. Where enough shaft shows
// the frames read within a millimetre; where too little does (fingers down
// to the surface, a 0.3 mm shaft at 2.5 px/mm under heavy noise) they are
// marked, and none is read wrong and trusted.
TEST(PreciseHands, FingersOverTheLowerHalfWithMotionBlurReadRightOrAreMarked) {
    struct BlurCase {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
        bool must_read;
    };
    const std::vector<BlurCase> cases = {
        {"60 degrees, yaw -13, pitch 7.5",
         [](CameraSceneParams& p) {
             p = scene(50, 22, 60, Lean::Right);
             p.yaw_deg = -13;
             p.pitch_deg = 7.5;
             p.noise_sigma = 3;
         },
         true},
        {"40 degrees, fingers down to the surface, jpeg 65",
         [](CameraSceneParams& p) {
             p = scene(30, 19, 40, Lean::Left);
             p.pitch_deg = 7.6;
             p.noise_sigma = 4;
             p.jpeg_quality = 65;
         },
         false},
        {"70 degrees, copper 1.0 mm at 2.5 px/mm, noise 8, jpeg 65",
         [](CameraSceneParams& p) {
             p = scene(30, 9, 70, Lean::Left);
             p.px_per_mm = 2.5;
             p.handle_metal = HandleMetal::Copper;
             p.handle_width_mm = 1.0;
             p.pitch_deg = 6;
             p.noise_sigma = 8;
             p.jpeg_quality = 65;
         },
         false},
    };
    for (const BlurCase& c : cases) {
        CameraSceneParams p;
        c.change(p);
        p.hand = HandGrip::Lower;
        p.motion_blur_px = 4;
        const CameraRun run = run_camera(render_camera(p, 3), p.shaft_length_mm, 12);
        ASSERT_GE(run.frames, 6) << c.label;
        EXPECT_EQ(run.wrong, 0) << c.label;
        if (run.reliable > 0) {
            EXPECT_LT(run.worst_depth, 2.5) << c.label;
        }
        if (c.must_read) {
            EXPECT_GE(run.reliable, run.frames / 2) << c.label;
            EXPECT_LT(run.worst_depth, 1.0) << c.label;
            EXPECT_LT(run.worst_angle, 1.0) << c.label;
        }
    }
}

// Fingers over the top of a slanted needle, reaching down to the handle's
// lower end: a stub of handle a few millimetres long shows below the
// fingertips, running along one finger's outline, and the shaft goes on
// from it across the top face. The stub's own axis leans toward the finger,
// and a refit over its few pixels clear of the mask is shorter still; only
// the shaft beyond the stub can hold the angle. Looking down, the handle's
// lower end and the entry may both lie on the top face's band, the handle
// seen against the face instead of the dark space above it: the depth is
// then read from where the line across the band changes from the handle's to
// the shaft's. Whatever the frame can give, a frame it trusts is right, and
// the card's white edge beside the line through the stub is never taken for
// the needle's top.
TEST(PreciseHands, FingersDownToTheHandlesLowerEndNeverGiveAWrongReliableFrame) {
    struct EndCase {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
        bool must_read;  // a read-out is expected, not only no wrong one
    };
    auto down_to_the_end = [](double opacity, double px_per_mm) {
        return [opacity, px_per_mm](CameraSceneParams& p) {
            p = scene(30, 23, 40, Lean::Right);
            p.px_per_mm = px_per_mm;
            p.handle_width_mm = 1.2;
            p.silicone_opacity = opacity;
            p.yaw_deg = -7.7;
            p.pitch_deg = 11.4;
            p.roll_deg = 1.4;
            p.blur_sigma = 1.2;
            p.jpeg_quality = 75;
            p.qr_version = 2;
            p.card_margin_mm = 3;
        };
    };
    const std::vector<EndCase> cases = {
        {"40 degrees, translucent 0.3, 5 px/mm", down_to_the_end(0.3, 5.0), true},
        {"40 degrees, opaque, 5 px/mm", down_to_the_end(1.0, 5.0), true},
        {"40 degrees, translucent 0.6, 4 px/mm", down_to_the_end(0.6, 4.0), false},
        {"50 degrees, translucent 0.3, card margin 5",
         [](CameraSceneParams& p) {
             p = scene(30, 22, 50, Lean::Right);
             p.px_per_mm = 5.0;
             p.silicone_opacity = 0.3;
             p.yaw_deg = -5;
             p.pitch_deg = 9;
             p.roll_deg = -1;
             p.jpeg_quality = 75;
             p.card_margin_mm = 5;
         },
         true},
    };
    for (const EndCase& c : cases) {
        CameraSceneParams p;
        c.change(p);
        p.hand = HandGrip::Top;
        p.quiet_modules = 4;
        const CameraRun run = run_camera(render_camera(p, 3), p.shaft_length_mm, 12);
        ASSERT_GE(run.frames, 6) << c.label;
        EXPECT_EQ(run.wrong, 0) << c.label;
        if (run.reliable > 0) {
            EXPECT_LT(run.worst_depth, 2.5) << c.label;
            EXPECT_LT(run.worst_angle, 1.0) << c.label;
        }
        if (c.must_read) {
            EXPECT_GE(run.reliable, run.frames / 2) << c.label;
            EXPECT_LT(run.mean_depth, 1.0) << c.label;
        }
    }
}
