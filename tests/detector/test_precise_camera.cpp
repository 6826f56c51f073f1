// The precise estimator through a real camera: the markers' plane, and
// scenes rendered through a pinhole camera turned, rolled and compressed as a
// classroom webcam is, each checked against the scene's 3D truth.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/camera_run.h"
#include "detector/fake_clock.h"
#include "detector/marker_plane.h"
#include "detector/needle_detector.h"
#include "detector/needle_detector_test_access.h"
#include "synth/camera_scene_renderer.h"

namespace {

// A code seen through `to_image`, its top left module corner at `origin_mm`
// in the plane, its finders found where the homography puts them.
CodeScale code_through(const cv::Matx33d& to_image, cv::Point2d origin_mm, int modules) {
    CodeScale code;
    code.modules = modules;
    code.corners = {0, 1, 3};
    const std::vector<cv::Point2d> mm = finder_points_mm(code);
    for (int k = 0; k < 3; ++k) {
        const cv::Vec3d q = to_image * cv::Vec3d(mm[k].x + origin_mm.x, mm[k].y + origin_mm.y, 1);
        code.finders[k] = {q[0] / q[2], q[1] / q[2]};
    }
    code.px_per_mm = cv::norm(code.finders[1] - code.finders[0]) / (mm[1].x - mm[0].x);
    return code;
}

CameraSceneParams camera_scene() {
    CameraSceneParams p;
    p.px_per_mm = 4.0;
    p.shaft_length_mm = 40;
    p.needle = {20, 70, Lean::Right, true};
    return p;
}

}  // namespace

TEST(MarkerPlane, FindsTheRightCardsPlaceAndSeesAMisreadFinder) {
    // A camera turned and looking down: the right card is farther away and
    // smaller, and the plane must still place it where it stands.
    const cv::Matx33d to_image(3.8, 0.35, 300, -0.2, 4.1, 80, 0.0009, -0.0004, 1);
    for (const cv::Point2d right : {cv::Point2d(170, 0), cv::Point2d(150, -12.5)}) {
        const CodeScale left = code_through(to_image, {0, 0}, 21);
        const CodeScale right_code = code_through(to_image, right, 25);
        const std::optional<MarkerPlane> plane = fit_marker_plane(left, right_code);
        ASSERT_TRUE(plane);
        EXPECT_NEAR(plane->right_origin_mm.x, right.x, 1e-3);
        EXPECT_NEAR(plane->right_origin_mm.y, right.y, 1e-3);
        EXPECT_LT(plane->residual_modules, 1e-4);
        // A point between the cards maps back to where it is in the plane.
        const cv::Vec3d q = to_image * cv::Vec3d(90, 60, 1);
        const cv::Point2d mm = plane->plane_of({q[0] / q[2], q[1] / q[2]});
        EXPECT_NEAR(mm.x, 90, 1e-3);
        EXPECT_NEAR(mm.y, 60, 1e-3);

        // One finder two modules off (a data block taken for it): six
        // finders leave the fit only two degrees of freedom to spare, yet
        // enough of the error shows.
        for (std::size_t k = 0; k < 3; ++k) {
            CodeScale misread = right_code;
            misread.finders[k] += cv::Point2d(0, 2 * 35.0 / 25 * 4);
            const std::optional<MarkerPlane> bent = fit_marker_plane(left, misread);
            ASSERT_TRUE(bent);
            EXPECT_GT(bent->residual_modules, 0.3) << "finder " << k;
        }
    }
}

TEST(PreciseEstimator, MeasuresThroughACameraTurnedRolledTiltedOrCompressed) {
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
    };
    const std::vector<Case> cases = {
        {"yaw 20", [](CameraSceneParams& p) { p.yaw_deg = 20; }},
        {"roll 3", [](CameraSceneParams& p) { p.roll_deg = 3; }},
        {"yaw -15, roll -2, lean left",
         [](CameraSceneParams& p) {
             p.yaw_deg = -15;
             p.roll_deg = -2;
             p.needle.lean = Lean::Left;
             p.needle.angle_deg = 55;
         }},
        // Looking down, the top face is a band and the needle enters it
        // above the block's front edge.
        {"pitch 15", [](CameraSceneParams& p) { p.pitch_deg = 15; }},
        {"pitch 8, shallow, lean left, copper",
         [](CameraSceneParams& p) {
             p.pitch_deg = 8;
             p.needle = {5, 40, Lean::Left, true};
             p.handle_metal = HandleMetal::Copper;
         }},
        {"jpeg 60, exposure drift",
         [](CameraSceneParams& p) {
             p.jpeg_quality = 60;
             p.exposure_drift = 0.2;
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = camera_scene();
        c.change(p);
        const CameraRun run = run_camera(p, 10);
        ASSERT_GE(run.frames, 4) << c.label;
        EXPECT_EQ(run.reliable, run.frames) << c.label;
        EXPECT_LT(run.worst_depth, 0.5) << c.label;
        EXPECT_LT(run.worst_angle, 0.5) << c.label;
    }
}

TEST(PreciseEstimator, FingersOverTheHandleGiveARightNumberOrAnUnreliableFrame) {
    // Over the top the handle's lower end and its known length serve; over
    // the lower half the top is still in sight. Copper is as red-bright as
    // skin, so the fingers are told apart by their width, not their colour.
    struct Case {
        std::string label;
        HandGrip grip;
        std::function<void(CameraSceneParams&)> change;
    };
    const std::vector<Case> cases = {
        {"top, yaw 20", HandGrip::Top, [](CameraSceneParams& p) { p.yaw_deg = 20; }},
        {"top, lean left, pitch 12", HandGrip::Top,
         [](CameraSceneParams& p) {
             p.needle = {10, 45, Lean::Left, true};
             p.pitch_deg = 12;
         }},
        {"lower, copper, 80 degrees", HandGrip::Lower,
         [](CameraSceneParams& p) {
             p.shaft_length_mm = 50;
             p.needle = {30, 80, Lean::Right, true};
             p.handle_metal = HandleMetal::Copper;
         }},
        {"lower, 30 degrees, jpeg 70", HandGrip::Lower,
         [](CameraSceneParams& p) {
             p.needle = {10, 30, Lean::Left, true};
             p.jpeg_quality = 70;
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = camera_scene();
        p.hand = c.grip;
        c.change(p);
        const CameraRun run = run_camera(p, 10);
        ASSERT_GE(run.frames, 4) << c.label;
        EXPECT_GE(run.reliable, run.frames / 2) << c.label;
        EXPECT_LT(run.worst_depth, 1.0) << c.label;
        EXPECT_LT(run.worst_angle, 1.0) << c.label;
    }
}

// A webcam above and beside the block, fingers over the top, the cards a
// little behind the needle: a finger's soft rim left beside the handle must
// not pass for the needle, nor the top face's back edge for the entry when
// the shaft across the face is too faint to follow. Frames either read
// right (within what the cards' offset and the lens explain) or are marked.
TEST(PreciseEstimator, AWebcamWithFingersOverTheTopGivesNoWrongReliableFrame) {
    CameraSceneParams p = camera_scene();
    p.shaft_length_mm = 30;
    p.needle = {13, 70, Lean::Right, true};
    p.hand = HandGrip::Top;
    p.focal_px = 1200;
    p.yaw_deg = -11.6;
    p.pitch_deg = 7.3;
    p.roll_deg = 0.9;
    p.k1 = -0.1;
    p.jpeg_quality = 85;
    p.exposure_drift = 0.05;
    p.marker_offset_mm = -5;
    p.quiet_modules = 4;
    p.card_margin_mm = 3;
    p.noise_sigma = 4;
    p.marker_gap_mm = 67.7;
    p.seed = 3;
    const CameraRun run = run_camera(p, 12);
    ASSERT_GE(run.frames, 6);
    EXPECT_GE(run.reliable, 1);
    EXPECT_LT(run.worst_depth, 2.0);
}

// Webcam-like appearance through the camera: small frames at small scales,
// a faint copper handle, heavy noise, translucent silicone under a camera
// looking down (the shaft shows through the top face past its entry, and
// dims again where the front face begins), a card's white margin close
// beside the needle under motion blur, a handle ending inside the band. The
// entry is where the shaft enters the face, not where its line dims or fades,
// nor where the handle ends; a frame whose entry
// cannot be told is marked, never read wrong.
TEST(PreciseEstimator, WebcamAppearanceGivesTheEntryOrAnUnreliableFrameNeverAWrongOne) {
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
        bool must_read;  // a read-out is expected, not only no wrong one
    };
    const std::vector<Case> cases = {
        {"1280 x 720 at 5 px/mm, translucent 0.3, looking down 15",
         [](CameraSceneParams& p) {
             p.px_per_mm = 5.0;
             p.shaft_length_mm = 30;
             p.needle = {20, 60, Lean::Right, true};
             p.handle_width_mm = 1.8;
             p.silicone_opacity = 0.3;
             p.pitch_deg = 15;
             p.yaw_deg = 5;
             p.roll_deg = 0.5;
             p.k1 = -0.05;
             p.blur_sigma = 1.6;
             p.lighting_gradient = 0.5;
             p.shake_px = 3;
             p.jpeg_quality = 85;
             p.marker_gap_mm = 25;
         },
         true},
        {"1280 x 720 at 4.5 px/mm, the handle's end inside the band, translucent 0.3",
         [](CameraSceneParams& p) {
             // The steel handle is as bright as the face: the line across
             // the band starts where the shaft does, well below its top edge.
             p.px_per_mm = 4.5;
             p.shaft_length_mm = 40;
             p.needle = {31, 40, Lean::Right, true};
             p.handle_width_mm = 1.8;
             p.silicone_opacity = 0.3;
             p.pitch_deg = 15;
             p.yaw_deg = 5;
             p.roll_deg = 0.5;
             p.k1 = -0.05;
             p.blur_sigma = 1.6;
             p.lighting_gradient = 0.5;
             p.shake_px = 3;
             p.jpeg_quality = 85;
             p.marker_gap_mm = 32.2;
         },
         true},
        {"640 x 480 at 3 px/mm, faint shaft in noise 8, looking down 11",
         [](CameraSceneParams& p) {
             p.width = 640;
             p.height = 480;
             p.px_per_mm = 3.0;
             p.focal_px = 500;
             p.needle = {21, 70, Lean::Right, true};
             p.handle_width_mm = 1.0;
             p.noise_sigma = 8;
             p.blur_sigma = 1.6;
             p.lighting_gradient = 0.3;
             p.yaw_deg = -10.1;
             p.pitch_deg = 11;
             p.roll_deg = -0.5;
             p.k1 = -0.16;
             p.vignetting = 0.3;
             p.jpeg_quality = 85;
             p.motion_blur_px = 2;
             p.quiet_modules = 4;
             p.card_margin_mm = 3;
             p.marker_gap_mm = 23.3;
         },
         true},
        {"640 x 480, cards with a 5 mm margin 20 mm beside the needle, motion blur",
         [](CameraSceneParams& p) {
             p.width = 640;
             p.height = 480;
             p.px_per_mm = 3.5;
             p.focal_px = 600;
             p.shaft_length_mm = 30;
             p.needle = {10, 80, Lean::Left, true};
             p.handle_width_mm = 1.8;
             p.noise_sigma = 4;
             p.lighting_gradient = 0.3;
             p.yaw_deg = 9.1;
             p.pitch_deg = 10.2;
             p.roll_deg = -1.1;
             p.k1 = -0.17;
             p.vignetting = 0.3;
             p.jpeg_quality = 85;
             p.motion_blur_px = 4;
             p.card_margin_mm = 5;
             p.marker_gap_mm = 20;
         },
         true},
        {"640 x 480 at 2.5 px/mm, copper 1.0 mm, translucent 0.3, looking down 12",
         [](CameraSceneParams& p) {
             faint_translucent_webcam(p);
             p.needle = {32, 40, Lean::Left, true};
             p.marker_gap_mm = 31.4;
         },
         false},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = camera_scene();
        p.seed = 3;
        c.change(p);
        const CameraRun run = run_camera(render_camera(p, 6), p.shaft_length_mm, 12);
        ASSERT_GE(run.frames, 6) << c.label;
        EXPECT_EQ(run.wrong, 0) << c.label;
        EXPECT_LE(run.worst_depth, 2.5) << c.label;
        if (c.must_read) {
            EXPECT_GE(run.reliable, run.frames / 2) << c.label;
            EXPECT_LT(run.mean_depth, 1.0) << c.label;
            EXPECT_LT(run.mean_angle, 1.0) << c.label;
        }
    }
}

// Codes printed with the standard quiet zone, of a larger version, on white
// cards: with one code known, the other is found alone beside it, whichever
// side was known, also through a turned camera.
TEST(PreciseEstimator, FindsTheOtherCodeAloneBesideTheOneKnown) {
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
    };
    const std::vector<Case> cases = {
        {"v2, quiet 4, margin 8",
         [](CameraSceneParams& p) {
             p.qr_version = 2;
             p.quiet_modules = 4;
             p.card_margin_mm = 8;
         }},
        {"v1, quiet 4, margin 5, yaw -12, pitch 6",
         [](CameraSceneParams& p) {
             p.quiet_modules = 4;
             p.card_margin_mm = 5;
             p.yaw_deg = -12;
             p.pitch_deg = 6;
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = camera_scene();
        c.change(p);
        cv::Mat gray;
        cv::cvtColor(CameraSceneRenderer(p).render(0), gray, cv::COLOR_BGR2GRAY);
        // Each code found on its own half of the frame is the reference.
        auto code_in = [&](const cv::Rect& half) {
            std::vector<cv::Point2f> corners;
            cv::QRCodeDetector qr;
            EXPECT_TRUE(qr.detect(gray(half), corners)) << c.label;
            cv::Rect box = cv::boundingRect(corners);
            return BBox{box.x + half.x, box.y + half.y, box.width, box.height};
        };
        const int mid = gray.cols / 2;
        const BBox left = code_in({0, 0, mid, gray.rows});
        const BBox right = code_in({mid, 0, gray.cols - mid, gray.rows});
        FakeClock clock;
        const NeedleDetector detector(40.0, clock.fn(), Estimator::precise);
        for (const auto& [known, other] : {std::pair{left, right}, std::pair{right, left}}) {
            const std::optional<BBox> found =
                NeedleDetectorTestAccess::search_other_code(detector, gray, known);
            ASSERT_TRUE(found) << c.label;
            EXPECT_NEAR(found->center_x(), other.center_x(), 6) << c.label;
            EXPECT_NEAR(found->center_y(), other.center_y(), 6) << c.label;
        }
    }
}

// A cheap webcam's codes: 640 x 480 at 2.5 px/mm, so about 3 pixels a module,
// under sensor noise, JPEG and a lens, with the standard quiet zone on white
// cards. The whole frame's search finds neither code; each is still found
// where a person sees it, the markers lock and the needle reads.
TEST(PreciseEstimator, LocksOnCodesOfThreePixelModulesInANoisyWebcamFrame) {
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
    };
    const std::vector<Case> cases = {
        {"v2, noise 8, JPEG 70, blur 1.6, yaw 6.7, pitch 9.8",
         [](CameraSceneParams& p) {
             p.qr_version = 2;
             p.noise_sigma = 8;
             p.jpeg_quality = 70;
             p.blur_sigma = 1.6;
             p.yaw_deg = 6.7;
             p.pitch_deg = 9.8;
             p.needle = {42, 60, Lean::Left, true};
         }},
        {"v3, noise 6, JPEG 75, yaw -14.1, pitch 6.2, roll -1",
         [](CameraSceneParams& p) {
             p.qr_version = 3;
             p.noise_sigma = 6;
             p.jpeg_quality = 75;
             p.blur_sigma = 0.5;
             p.yaw_deg = -14.1;
             p.pitch_deg = 6.2;
             p.roll_deg = -1.0;
             p.card_margin_mm = 5;
             p.needle = {27, 90, Lean::Right, true};
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = camera_scene();
        p.width = 640;
        p.height = 480;
        p.px_per_mm = 2.5;
        p.focal_px = 600;
        p.shaft_length_mm = 50;
        p.k1 = -0.16;
        p.vignetting = 0.2;
        p.lighting_gradient = 0.3;
        p.quiet_modules = 4;
        p.card_margin_mm = std::max(p.card_margin_mm, 3.0);
        p.marker_gap_mm = 20;
        p.seed = 3;
        c.change(p);
        const CameraRun run = run_camera(render_camera(p, 6), p.shaft_length_mm, 12);
        ASSERT_GE(run.frames, 6) << c.label;
        EXPECT_EQ(run.wrong, 0) << c.label;
        EXPECT_GE(run.reliable, run.frames / 2) << c.label;
        EXPECT_LT(run.mean_depth, 1.0) << c.label;
        EXPECT_LE(run.worst_depth, 2.5) << c.label;
        EXPECT_LT(run.mean_angle, 1.0) << c.label;
    }
}

// Translucent silicone seen from barely above (a top face a few rows high)
// on a small noisy webcam frame: the shaft's line across the face only dims
// at its entry, and the step is placed from the line's whole cut, read on
// past the face's lower edge where the line does not change there. Frames
// read within the targets or are marked; a step too faint to stand out of
// the line's scatter leaves the frame marked.
TEST(PreciseEstimator, TranslucentSiliconeOnASmallNoisyFrameGivesTheEntryFromTheLinesStep) {
    CameraSceneParams p = camera_scene();
    p.width = 640;
    p.height = 480;
    p.px_per_mm = 3.0;
    p.focal_px = 600;
    p.needle = {24, 80, Lean::Right, true};
    p.handle_width_mm = 1.2;
    p.silicone_opacity = 0.3;
    p.noise_sigma = 3;
    p.vignetting = 0.3;
    p.yaw_deg = 14.3;
    p.pitch_deg = 3;
    p.roll_deg = 0.9;
    p.k1 = -0.05;
    p.jpeg_quality = 85;
    p.exposure_drift = 0.05;
    p.marker_gap_mm = 20;
    p.seed = 3;
    const CameraRun run = run_camera(render_camera(p, 6), p.shaft_length_mm, 12);
    ASSERT_GE(run.frames, 6);
    EXPECT_EQ(run.wrong, 0);
    EXPECT_GE(run.reliable, 1);
    EXPECT_LE(run.worst_depth, 2.5);
    EXPECT_LT(run.mean_depth, 1.0);
    EXPECT_LT(run.mean_angle, 1.0);
}

// A needle pushed in almost to its handle through translucent silicone,
// seen from above on a small noisy webcam picture: the copper handle's lower
// end lies on the top face's band, a couple of millimetres above the entry,
// and the shaft inside the block shows on nearly as bright as outside it
// before it fades with depth. Where the line's centre fades out is inside
// the block, millimetres past the entry: a frame read there must not be
// trusted. Every frame is rendered anew, and each stream holds a frame that
// was once trusted at the fade.
TEST(PreciseEstimator, DeepTranslucentInsertionIsNotTrustedWhereTheShaftFadesInsideTheBlock) {
    struct Case {
        double depth_mm;
        unsigned seed;
        int frames;
    };
    const std::vector<Case> cases = {{38.0, 3, 12}, {37.0, 9, 16}};
    for (const Case& c : cases) {
        CameraSceneParams p = camera_scene();
        faint_translucent_webcam(p);
        p.shaft_length_mm = 40;
        p.needle = {c.depth_mm, 40, Lean::Left, true};
        p.exposure_drift = 0.05;
        // The cards as close as the needle allows, 10 mm beyond its reach.
        const double reach = (p.shaft_length_mm - c.depth_mm + 20) * std::cos(40 * M_PI / 180);
        p.marker_gap_mm = std::round((reach + 10) * 10) / 10;
        p.seed = c.seed;
        const CameraRun run = run_camera(p, c.frames);
        SCOPED_TRACE(testing::Message() << c.depth_mm << " mm deep, seed " << c.seed);
        ASSERT_GE(run.frames, c.frames / 2);
        EXPECT_EQ(run.wrong, 0);
        EXPECT_LE(run.worst_depth, 2.5);
        if (run.reliable > 0) {
            EXPECT_LE(run.mean_depth, 1.0);
            EXPECT_LE(run.mean_angle, 1.0);
        }
    }
}
