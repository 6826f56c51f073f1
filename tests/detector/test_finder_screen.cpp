// The screen that decides which regions are worth OpenCV's QR search: it
// must pass every code a camera shows (small modules, the standard quiet
// zone, compression, a turned camera, a distorting lens), pass nothing on the
// pictures a camera shows without codes, and so keep the precise estimator's
// search away from noise while it still finds small codes.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "detector/fake_clock.h"
#include "detector/finder_screen.h"
#include "detector/needle_detector.h"
#include "detector/needle_detector_test_access.h"
#include "synth/camera_scene_renderer.h"
#include "synth/scene_renderer.h"

using A = NeedleDetectorTestAccess;

namespace {

cv::Mat gray_of(const cv::Mat& bgr) {
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
    return gray;
}

cv::Rect grown(const cv::Rect& r, double share) {
    const int dx = static_cast<int>(r.width * share);
    const int dy = static_cast<int>(r.height * share);
    return {r.x - dx, r.y - dy, r.width + 2 * dx, r.height + 2 * dy};
}

// Pictures without a code: sensor noise of three strengths, a covered lens, a
// saturated one, fine stripes and checks, and a textured wall.
cv::Mat codeless_picture(const std::string& kind, cv::Size size) {
    cv::RNG rng(7);
    cv::Mat g(size, CV_8UC1);
    if (kind == "noise 10") rng.fill(g, cv::RNG::NORMAL, 128, 10);
    if (kind == "noise 40") rng.fill(g, cv::RNG::NORMAL, 128, 40);
    if (kind == "noise full" || kind == "wall") rng.fill(g, cv::RNG::UNIFORM, 0, 256);
    if (kind == "black") g.setTo(0);
    if (kind == "white") g.setTo(255);
    for (int r = 0; r < g.rows; ++r) {
        for (int c = 0; c < g.cols; ++c) {
            if (kind == "stripes") g.at<uchar>(r, c) = (c / 2) % 2 ? 230 : 20;
            if (kind == "checks") g.at<uchar>(r, c) = (r / 3 + c / 3) % 2 ? 230 : 20;
        }
    }
    if (kind == "wall") {
        cv::GaussianBlur(g, g, cv::Size(0, 0), 1.5);
        cv::normalize(g, g, 0, 255, cv::NORM_MINMAX);
    }
    return g;
}

}  // namespace

TEST(FinderScreen, PassesEveryCodeACameraShows) {
    struct Case {
        std::string label;
        CameraSceneParams params;
    };
    std::vector<Case> cases;
    auto add = [&cases](std::string label, auto change) {
        CameraSceneParams p;
        p.px_per_mm = 4;  // modules of 5.6 pixels on a code of version 1
        p.needle = {20, 70, Lean::Right, true};
        change(p);
        cases.push_back({std::move(label), p});
    };
    // The smallest modules the search reads: 2.5 px/mm, versions 1 to 4.
    for (const int version : {1, 2, 3, 4}) {
        for (const cv::Size size : {cv::Size(1280, 720), cv::Size(640, 480)}) {
            add("2.5 px/mm v" + std::to_string(version) + " " + std::to_string(size.width),
                [=](CameraSceneParams& p) {
                    p.width = size.width;
                    p.height = size.height;
                    p.px_per_mm = 2.5;
                    p.qr_version = version;
                });
        }
    }
    add("webcam: noise 8, JPEG 65", [](CameraSceneParams& p) {
        p.width = 640;
        p.height = 480;
        p.px_per_mm = 2.5;
        p.qr_version = 3;
        p.noise_sigma = 8;
        p.jpeg_quality = 65;
    });
    add("standard quiet zone, card margin", [](CameraSceneParams& p) {
        p.quiet_modules = 4;
        p.card_margin_mm = 5;
        p.qr_version = 2;
    });
    add("yaw 20", [](CameraSceneParams& p) { p.yaw_deg = 20; });
    add("yaw -20", [](CameraSceneParams& p) { p.yaw_deg = -20; });
    add("pitch 15", [](CameraSceneParams& p) { p.pitch_deg = 15; });
    add("roll 3", [](CameraSceneParams& p) { p.roll_deg = 3; });
    add("barrel lens, vignetting", [](CameraSceneParams& p) {
        p.k1 = -0.25;
        p.vignetting = 0.4;
    });
    add("motion blur 5 px", [](CameraSceneParams& p) { p.motion_blur_px = 5; });

    for (const Case& c : cases) {
        ASSERT_EQ(validate_camera_scene_params(c.params), std::nullopt) << c.label;
        CameraSceneTruth truth;
        const cv::Mat gray = gray_of(CameraSceneRenderer(c.params).render(0, &truth));
        const FinderScreen screen(gray);
        // Any region holding the code whole holds what its box does.
        for (const cv::Rect& code : {truth.marker_l, truth.marker_r}) {
            EXPECT_TRUE(screen.may_hold_code(grown(code, 0.1))) << c.label;
            EXPECT_GE(screen.finders_in(grown(code, 0.1)).size(), 3u) << c.label;
        }
    }
}

TEST(FinderScreen, PassesNoPictureWithoutACode) {
    for (const cv::Size size : {cv::Size(1280, 720), cv::Size(640, 480)}) {
        for (const std::string kind : {"noise 10", "noise 40", "noise full", "black", "white",
                                       "stripes", "checks", "wall"}) {
            const cv::Mat picture = codeless_picture(kind, size);
            const FinderScreen screen(picture);
            EXPECT_FALSE(screen.may_hold_code({0, 0, size.width, size.height}))
                << kind << " " << size.width;
        }
    }
}

TEST(FinderScreen, TakesAnyFrameSize) {
    for (const cv::Size size : {cv::Size(1, 1), cv::Size(6, 40), cv::Size(40, 6), cv::Size(7, 7)}) {
        const FinderScreen screen(codeless_picture("noise full", size));
        EXPECT_FALSE(screen.may_hold_code({0, 0, size.width, size.height})) << size;
    }
}

TEST(SmallCodeSearch, SearchesNoRegionOfANoiseFrameAndStillFindsSmallCodes) {
    // Noise, then codes the whole frame's search misses (2.2 px/mm, blurred):
    // the noise costs no OpenCV search beyond the whole frame's, and the
    // scene, once the wait after the empty search is over, locks on its sixth
    // sighting as before.
    FakeClock clock;
    NeedleDetector detector(40, clock.fn(), Estimator::precise);
    cv::Mat noise(720, 1280, CV_8UC3);
    cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
    EXPECT_FALSE(detector.process_frame(noise).qr_detected);
    EXPECT_EQ(A::small_code_searches(detector), 1);
    EXPECT_EQ(A::small_code_regions(detector), 0);

    SceneParams p;
    p.px_per_mm = 2.2;
    p.needle = {15, 60, Lean::Left, true};
    p.blur_sigma = 1.6;
    p.noise_sigma = 6;
    p.seed = 3;
    const SceneRenderer scene(p);
    for (int i = 1; i <= 6; ++i) {
        clock.now = 1.0 + i / 30.0;
        const DetectionResult r = detector.process_frame(scene.render(i));
        EXPECT_EQ(r.qr_detected, i == 6) << "frame " << i;
    }
    EXPECT_GT(A::small_code_regions(detector), 0);
}
