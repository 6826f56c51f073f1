// Codes through a wide-angle webcam (95 to 105 degrees across a 1280 x 720
// frame): near the frame's corners perspective stretches them along the ray
// and shears them, and the lens bends them, so their boxes are far from
// square and their module changes across them. They must still be read, and
// the markers lock, from the codes' own finders.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/camera_run.h"
#include "detector/detector_config.h"
#include "detector/marker_scale.h"
#include "synth/camera_scene_renderer.h"

namespace {

// A webcam of about 100 degrees with the block near enough that the codes
// stand close to the frame's upper corners.
CameraSceneParams wide_webcam(double focal_px, double k1) {
    CameraSceneParams p;
    p.focal_px = focal_px;
    p.k1 = k1;
    p.px_per_mm = 4.5;
    p.shaft_length_mm = 50;
    p.needle = {20, 60, Lean::Left, true};
    p.quiet_modules = 4;
    p.card_margin_mm = 4;
    p.noise_sigma = 4;
    p.jpeg_quality = 70;
    p.vignetting = 0.2;
    p.hand = HandGrip::Lower;
    return p;
}

}  // namespace

TEST(WideLens, StretchedCodesAreReadAlongTheirOwnAxes) {
    // Codes whose boxes are a fifth to a third narrower than high, with the
    // module a third larger at one finder than at another.
    for (int version = 1; version <= 4; ++version) {
        CameraSceneParams p = wide_webcam(500, -0.12);
        p.hand = HandGrip::None;
        p.qr_version = version;
        p.pitch_deg = 7;
        const CameraSceneRenderer renderer(p);
        CameraSceneTruth t;
        const cv::Mat frame = renderer.render(0, &t);
        cv::Mat gray;
        cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
        const int modules = 17 + 4 * version;
        for (int side = 0; side < 2; ++side) {
            const cv::Rect r = side == 0 ? t.marker_l : t.marker_r;
            const std::string label =
                "version " + std::to_string(version) + " side " + std::to_string(side);
            ASSERT_LT(std::min(r.width, r.height), 0.85 * std::max(r.width, r.height)) << label;
            const std::optional<CodeScale> code =
                measure_code_scale(gray, BBox{r.x, r.y, r.width, r.height});
            EXPECT_TRUE(code) << label;
            if (!code) continue;
            EXPECT_EQ(code->modules, modules) << label;
            const std::array<cv::Point2d, 3> truth = true_finders(renderer, side, modules);
            // Within a quarter of a module, where a misread finder or a
            // wrong version is a module off and more; the corner finder
            // first, then whichever of the other two.
            const double module = code->px_per_mm * DetectorConfig::QR_SIZE_MM / modules;
            EXPECT_LT(cv::norm(code->finders[0] - truth[0]), 0.25 * module) << label;
            const double b = std::min(cv::norm(code->finders[1] - truth[1]),
                                      cv::norm(code->finders[1] - truth[2]));
            const double c = std::min(cv::norm(code->finders[2] - truth[1]),
                                      cv::norm(code->finders[2] - truth[2]));
            EXPECT_LT(std::max(b, c), 0.25 * module) << label;
        }
    }
}

TEST(WideLens, MarkersLockAndTheReadingIsRightOrMarked) {
    // Where the whole-frame search finds one code or none.
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
    };
    const std::vector<Case> cases = {
        {"f 500, k1 -0.12, looking down, rolled, v1",
         [](CameraSceneParams& p) {
             p.pitch_deg = 7.4;
             p.roll_deg = 1.3;
             p.card_margin_mm = 3;
             p.vignetting = 0.3;
             p.jpeg_quality = 65;
         }},
        {"f 500, k1 -0.15, yaw 15, v1",
         [](CameraSceneParams& p) {
             p.k1 = -0.15;
             p.yaw_deg = 15;
             p.pitch_deg = 3.6;
             p.px_per_mm = 4.0;
             p.shaft_length_mm = 30;
             p.needle = {23, 40, Lean::Right, true};
         }},
        {"f 600, k1 -0.2, motion blur, v3",
         [](CameraSceneParams& p) {
             p.focal_px = 600;
             p.k1 = -0.2;
             p.yaw_deg = 3.6;
             p.pitch_deg = 5.1;
             p.qr_version = 3;
             p.motion_blur_px = 2;
             p.px_per_mm = 4.0;
             p.shaft_length_mm = 40;
             p.needle = {14, 50, Lean::Left, true};
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = wide_webcam(500, -0.12);
        c.change(p);
        const CameraRun run = run_camera(p, 10);
        // Six sightings of the pair lock the markers.
        EXPECT_GE(run.frames, 4) << c.label;
        EXPECT_EQ(run.wrong, 0) << c.label;
        if (run.reliable > 0) {
            EXPECT_LT(run.worst_depth, 2.5) << c.label;
            EXPECT_LT(run.worst_angle, 2.5) << c.label;
        }
    }
}
