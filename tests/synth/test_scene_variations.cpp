// The renderer's variations that the accuracy grid spans beyond the defaults:
// shake, handle metal and translucent silicone, each with its truth exact.
#include <cmath>

#include <gtest/gtest.h>

#include "synth/scene_renderer.h"

namespace {

SceneParams quiet_scene() {
    SceneParams p;
    p.noise_sigma = 0;
    p.marker_jitter_px = 0;
    return p;
}

// The pixel at `p`; black, with a failure, when `p` lies outside the frame.
cv::Vec3b pixel_at(const cv::Mat& bgr, cv::Point2d p) {
    const cv::Point at(static_cast<int>(std::lround(p.x)), static_cast<int>(std::lround(p.y)));
    if (!cv::Rect(0, 0, bgr.cols, bgr.rows).contains(at)) {
        ADD_FAILURE() << "pixel " << at << " lies outside the " << bgr.size() << " frame";
        return {};
    }
    return bgr.at<cv::Vec3b>(at);
}

}  // namespace

TEST(SceneVariations, ShakeMovesThePictureAndItsTruthByTheSameWholePixels) {
    const SceneParams still_params = quiet_scene();
    SceneParams shaky_params = still_params;
    shaky_params.shake_px = 3;
    const SceneRenderer still(still_params);
    const SceneRenderer shaky(shaky_params);
    const cv::Mat reference = still.render(0);
    const SceneTruth rest = still.truth(0, still_params.needle);
    bool moved = false;
    for (int i = 0; i < 8; ++i) {
        SceneTruth t;
        const cv::Mat frame = shaky.render(i, &t);
        const cv::Point2d shift = t.insert - rest.insert;
        const cv::Point d(static_cast<int>(shift.x), static_cast<int>(shift.y));
        ASSERT_EQ(cv::Point2d(d), shift) << "frame " << i;
        EXPECT_LE(std::abs(d.x), 3);
        EXPECT_LE(std::abs(d.y), 3);
        EXPECT_EQ(t.surface_y, rest.surface_y + d.y);
        EXPECT_EQ(t.top, rest.top + shift);
        EXPECT_EQ(t.marker_l, rest.marker_l + d);
        EXPECT_EQ(t.marker_r, rest.marker_r + d);
        // Away from the borders the picture is the still one, moved.
        const cv::Rect inner(10, 10, reference.cols - 20, reference.rows - 20);
        EXPECT_EQ(cv::norm(frame(inner + d), reference(inner), cv::NORM_INF), 0.0) << "frame " << i;
        moved = moved || d != cv::Point();
    }
    EXPECT_TRUE(moved);
}

TEST(SceneVariations, CopperHandleIsRedWhereSteelIsGrey) {
    for (const HandleMetal metal : {HandleMetal::Steel, HandleMetal::Copper}) {
        SceneParams p = quiet_scene();
        p.handle_metal = metal;
        SceneTruth t;
        const cv::Mat frame = SceneRenderer(p).render(0, &t);
        const cv::Vec3b c = pixel_at(frame, (t.top + t.junction) / 2);
        if (metal == HandleMetal::Copper) {
            EXPECT_GT(c[2] - c[0], 80) << c;
            EXPECT_GT(c[2], 150) << c;
        } else {
            EXPECT_LT(std::abs(c[2] - c[0]), 15) << c;
            EXPECT_GT(c[0], 150) << c;
        }
    }
}

TEST(SceneVariations, TranslucentSiliconeShowsTheShaftDownToItsTip) {
    for (const double opacity : {1.0, 0.5}) {
        SceneParams p = quiet_scene();
        p.silicone_opacity = opacity;
        // 12 mm deep, so that the frame still shows 8 mm of silicone below the tip.
        p.needle = {12, 90, Lean::Right, true};
        SceneTruth t;
        const cv::Mat frame = SceneRenderer(p).render(0, &t);
        const double ppm = p.px_per_mm;
        // 8 mm down the shaft, and 8 mm beyond its tip.
        const cv::Point2d inside = t.insert + cv::Point2d(0, 8 * ppm);
        const cv::Point2d beside = inside + cv::Point2d(5 * ppm, 0);
        const cv::Point2d below_tip = t.insert + cv::Point2d(0, 20 * ppm);
        const int shaft = pixel_at(frame, inside)[1];
        const int silicone = pixel_at(frame, beside)[1];
        if (opacity < 1.0) {
            EXPECT_LT(shaft, silicone - 20) << opacity;
        } else {
            EXPECT_NEAR(shaft, silicone, 2) << opacity;
        }
        EXPECT_NEAR(pixel_at(frame, below_tip)[1],
                    pixel_at(frame, below_tip + cv::Point2d(5 * ppm, 0))[1], 2);
    }
}
