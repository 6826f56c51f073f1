// The lens told from the codes alone: rendered scenes through lenses from
// strong barrel to mild pincushion, and through none, with no calibration
// file; the coefficient against the renderer's lens, its steadiness over a
// still camera's frames, and the precise estimator measuring through it.
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/camera_run.h"
#include "detector/lens_estimate.h"
#include "detector/marker_scale.h"
#include "detector/needle_detector.h"
#include "synth/camera_scene_renderer.h"

namespace {

CameraSceneParams scene() {
    CameraSceneParams p;
    p.px_per_mm = 4.0;
    p.shaft_length_mm = 40;
    p.needle = {20, 70, Lean::Right, true};
    return p;
}

// The renderer's k1 (radii in focal lengths) in the estimate's units (radii
// in half-diagonals).
double expected_k(const CameraSceneParams& p) {
    const double half_diagonal = 0.5 * std::hypot(p.width, p.height);
    return p.k1 * std::pow(half_diagonal / p.focal_px, 2);
}

// Both codes of a frame, each found on its own half.
std::optional<std::pair<CodeScale, CodeScale>> codes_of(const cv::Mat& gray) {
    auto code_in = [&](const cv::Rect& half) -> std::optional<CodeScale> {
        std::vector<cv::Point2f> corners;
        cv::QRCodeDetector qr;
        if (!qr.detect(gray(half), corners)) return std::nullopt;
        const cv::Rect box = cv::boundingRect(corners);
        return measure_code_scale(gray, {box.x + half.x, box.y + half.y, box.width, box.height});
    };
    const int mid = gray.cols / 2;
    const std::optional<CodeScale> left = code_in({0, 0, mid, gray.rows});
    const std::optional<CodeScale> right = code_in({mid, 0, gray.cols - mid, gray.rows});
    if (!left || !right) return std::nullopt;
    return std::pair{*left, *right};
}

}  // namespace

TEST(LensEstimate, TellsTheLensFromTheCodesAndNoLensWhereThereIsNone) {
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
    };
    const std::vector<Case> cases = {
        {"k1 -0.25", [](CameraSceneParams& p) { p.k1 = -0.25; }},
        {"k1 -0.15, f 800, yaw 12, pitch 6",
         [](CameraSceneParams& p) {
             p.k1 = -0.15;
             p.focal_px = 800;
             p.yaw_deg = 12;
             p.pitch_deg = 6;
         }},
        {"k1 +0.05", [](CameraSceneParams& p) { p.k1 = 0.05; }},
        // Perspective bends no line: no lens may be read into it.
        {"no lens, yaw -12, pitch 8, roll 1",
         [](CameraSceneParams& p) {
             p.yaw_deg = -12;
             p.pitch_deg = 8;
             p.roll_deg = 1;
         }},
        {"no lens, jpeg 60", [](CameraSceneParams& p) { p.jpeg_quality = 60; }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = scene();
        c.change(p);
        const CameraSceneRenderer renderer(p);
        const double truth = expected_k(p);
        LensSelfEstimate estimate;
        estimate.set_size({p.width, p.height});
        std::vector<double> per_frame;
        for (int i = 0; i < 4; ++i) {
            cv::Mat gray;
            cv::cvtColor(renderer.render(i), gray, cv::COLOR_BGR2GRAY);
            const auto codes = codes_of(gray);
            ASSERT_TRUE(codes) << c.label;
            const std::optional<CodeEdges> edges =
                find_code_edges(gray, codes->first, codes->second);
            ASSERT_TRUE(edges) << c.label;
            const std::optional<RadialFit> fit = fit_radial(*edges, gray.size());
            ASSERT_TRUE(fit) << c.label;
            if (truth == 0.0) {
                EXPECT_FALSE(fit->significant) << c.label << " frame " << i << ": k " << fit->k;
            } else {
                EXPECT_TRUE(fit->significant) << c.label << " frame " << i;
            }
            per_frame.push_back(fit->k);
            estimate.add_fit(fit);
        }
        // A still camera's frames agree: the pooled value is no frame's accident.
        const auto [lo, hi] = std::minmax_element(per_frame.begin(), per_frame.end());
        EXPECT_LT(*hi - *lo, 0.1 * std::abs(truth) + 0.005) << c.label;
        if (truth == 0.0) {
            // No lens model at all: the frame is measured exactly as before.
            EXPECT_EQ(estimate.k(), 0.0) << c.label;
        } else {
            EXPECT_NEAR(estimate.k(), truth, 0.1 * std::abs(truth) + 0.002) << c.label;
        }
    }
}

TEST(LensEstimate, PreciseEstimatorReadsThroughAnUncalibratedLens) {
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
    };
    const std::vector<Case> cases = {
        {"mixture: k1 -0.15, yaw -11.5, pitch 6.1, roll -1.2, jpeg 75",
         [](CameraSceneParams& p) {
             p.k1 = -0.15;
             p.yaw_deg = -11.5;
             p.pitch_deg = 6.1;
             p.roll_deg = -1.2;
             p.vignetting = 0.2;
             p.jpeg_quality = 75;
             p.quiet_modules = 4;
             p.card_margin_mm = 5;
             p.needle = {9, 50, Lean::Left, true};
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = scene();
        c.change(p);
        const CameraRun run = run_camera(p, 8);
        EXPECT_FALSE(run.calibrated) << c.label;
        ASSERT_GE(run.frames, 3) << c.label;
        EXPECT_NEAR(run.lens_k, expected_k(p), 0.1 * std::abs(expected_k(p))) << c.label;
        EXPECT_EQ(run.reliable, run.frames) << c.label;
        EXPECT_LT(run.worst_depth, 1.0) << c.label;
        EXPECT_LT(run.worst_angle, 1.0) << c.label;
    }
}

TEST(LensEstimate, FinderCentresAndSizeFromTheFindersEdges) {
    // Dark data modules a module beyond a finder's separator, smeared into
    // its window by motion blur, pull a centre of darkness off the finder by
    // half a module and more; a box a little larger than its code (blur,
    // perspective) lets the square reading take a version 3 code for a
    // version 4 one. The finders' outer edges show neither error.
    struct Case {
        std::string label;
        std::function<void(CameraSceneParams&)> change;
    };
    const std::vector<Case> cases = {
        {"v3, f 800, k1 -0.06, yaw -10, pitch 9, motion blur 4 px, jpeg 65",
         [](CameraSceneParams& p) {
             p.focal_px = 800;
             p.k1 = -0.06;
             p.yaw_deg = -10;
             p.pitch_deg = 8.9;
             p.roll_deg = -0.5;
             p.qr_version = 3;
             p.quiet_modules = 4;
             p.blur_sigma = 1.6;
             p.motion_blur_px = 4;
             p.jpeg_quality = 65;
         }},
        {"v1, f 600, k1 -0.18, yaw -14.5, 640 x 480, noise 8, motion blur 2 px",
         [](CameraSceneParams& p) {
             p.width = 640;
             p.height = 480;
             p.px_per_mm = 3.0;
             p.focal_px = 600;
             p.k1 = -0.18;
             p.yaw_deg = -14.5;
             p.pitch_deg = 3.1;
             p.noise_sigma = 8;
             p.blur_sigma = 1.6;
             p.motion_blur_px = 2;
             p.jpeg_quality = 75;
         }},
        {"v2, no lens, yaw 12, motion blur 3 px at 30 degrees",
         [](CameraSceneParams& p) {
             p.qr_version = 2;
             p.yaw_deg = 12;
             p.motion_blur_px = 3;
             p.motion_blur_deg = 30;
         }},
    };
    for (const Case& c : cases) {
        CameraSceneParams p = scene();
        c.change(p);
        const CameraSceneRenderer renderer(p);
        CameraSceneTruth t;
        cv::Mat gray;
        cv::cvtColor(renderer.render(0, &t), gray, cv::COLOR_BGR2GRAY);
        const int modules = 17 + 4 * p.qr_version;
        for (int side = 0; side < 2; ++side) {
            const std::string label = c.label + (side == 0 ? ", left" : ", right");
            const cv::Rect r = side == 0 ? t.marker_l : t.marker_r;
            const std::optional<CodeScale> read =
                measure_code_scale(gray, BBox{r.x, r.y, r.width, r.height});
            ASSERT_TRUE(read) << label;
            const CodeScale code = edge_centred(gray, *read, nullptr);
            EXPECT_EQ(code.modules, modules) << label;
            // Which of the two side finders is which follows from the
            // card's corners, as the plane fit takes them.
            const std::array<cv::Point2d, 3> truth = true_finders(renderer, side, modules);
            const double module = cv::norm(truth[1] - truth[0]) / (modules - 7);
            EXPECT_LT(cv::norm(code.finders[0] - truth[0]), 0.2 * module) << label;
            for (int k = 1; k < 3; ++k) {
                const double off = std::min(cv::norm(code.finders[k] - truth[1]),
                                            cv::norm(code.finders[k] - truth[2]));
                EXPECT_LT(off, 0.2 * module) << label << ", finder " << k;
            }
        }
    }
}

TEST(LensEstimate, BlurredCodesThroughAMildLensReadWithinTheTargets) {
    // The codes near the frame's sides are shrunk by the lens more than the
    // needle near its middle, and a version 3 code taken for version 4 gives
    // a scale a few per cent small: 2 mm off, unless the codes themselves
    // tell their size and the lens under the blur.
    CameraSceneParams p = scene();
    p.focal_px = 800;
    p.k1 = -0.06;
    p.yaw_deg = -10;
    p.pitch_deg = 8.9;
    p.roll_deg = -0.5;
    p.qr_version = 3;
    p.quiet_modules = 4;
    p.blur_sigma = 1.6;
    p.motion_blur_px = 4;
    p.jpeg_quality = 65;
    p.needle = {6, 50, Lean::Right, true};
    p.hand = HandGrip::Top;
    p.shake_px = 1;
    p.exposure_drift = 0.1;
    const CameraRun run = run_camera(p, 12);
    ASSERT_GE(run.frames, 4);
    EXPECT_NEAR(run.lens_k, expected_k(p), 0.2 * std::abs(expected_k(p)));
    // The scale is the codes'; the angle under fingers over the top is the
    // hand's business, judged where the hands are.
    EXPECT_GE(2 * run.reliable, run.frames);
    EXPECT_EQ(run.wrong, 0);
    EXPECT_LT(run.worst_depth, 1.0);
}
