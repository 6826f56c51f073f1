/*
 * Checks that the pictures drawn by SceneRenderer agree with the SceneTruth reported with them.
 * The tests set up a SceneParams, render frames and measure the pictures independently: brightness
 * of a window, width of the needle, code boxes from OpenCV's detector, row of the steepest
 * brightening. The results are held against the truth, against another render or against fixed
 * limits. The helpers keep no state and every test builds its own renderers, so the tests can run
 * in any order.
 */
#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "synth/scene_renderer.h"

namespace {

// Mean grey value of a small window about a point.
double grey_at(const cv::Mat& bgr, cv::Point2d p, int radius = 1) {
    cv::Mat grey;
    // The point is rounded to the nearest pixel and the window is centred there. (10.6, 20.2) with
    // radius 1 gives the 3 x 3 window whose top left is (10, 19); radius 0 reads a single pixel.
    const cv::Rect window(static_cast<int>(std::lround(p.x)) - radius,
                          static_cast<int>(std::lround(p.y)) - radius, 2 * radius + 1,
                          2 * radius + 1);
    // Clipping lets a window overlap the border. A point so far outside that nothing is left makes
    // cvtColor throw on the empty image.
    cv::cvtColor(bgr(window & cv::Rect(0, 0, bgr.cols, bgr.rows)), grey, cv::COLOR_BGR2GRAY);
    return cv::mean(grey)[0];
}

// Number of pixels brighter than `threshold` on a line across the needle
// through `centre`, perpendicular to `along`.
int width_across(const cv::Mat& bgr, cv::Point2d centre, cv::Point2d along, double threshold) {
    // A quarter turn keeps the length, so `along` must be a unit vector for each k to be one
    // pixel. Straight up the image, (0, -1), gives (1, 0).
    const cv::Point2d across(-along.y, along.x);
    int bright = 0;
    // Takes 31 samples, so the count tops out at 31, and any other bright thing within 15 px is
    // counted too.
    for (int k = -15; k <= 15; ++k) {
        if (grey_at(bgr, centre + across * k, 0) > threshold) ++bright;
    }
    return bright;
}

// Boxes of the codes OpenCV finds, made as the engine makes them: floor of
// the smallest and ceiling of the largest corner coordinates.
std::vector<cv::Rect> detected_codes(const cv::Mat& bgr) {
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    std::vector<cv::Point2f> corners;
    cv::QRCodeDetector detector;
    std::vector<cv::Rect> boxes;
    // Locates codes without decoding them and returns four corners per code, one code after the
    // other.
    if (!detector.detectMulti(grey, corners)) return boxes;
    for (std::size_t i = 0; i + 4 <= corners.size(); i += 4) {
        float x0 = corners[i].x, x1 = x0, y0 = corners[i].y, y1 = y0;
        for (std::size_t k = i; k < i + 4; ++k) {
            x0 = std::min(x0, corners[k].x);
            x1 = std::max(x1, corners[k].x);
            y0 = std::min(y0, corners[k].y);
            y1 = std::max(y1, corners[k].y);
        }
        // Rounding outwards keeps the whole code inside: corners from x 10.3 to 45.2 give x = 10
        // and width 46 - 10 = 36.
        const int x = static_cast<int>(std::floor(x0));
        const int y = static_cast<int>(std::floor(y0));
        boxes.emplace_back(x, y, static_cast<int>(std::ceil(x1)) - x,
                           static_cast<int>(std::ceil(y1)) - y);
    }
    // Sorted left to right, so that index 0 can be compared with marker_l and index 1 with
    // marker_r whatever order the detector reports.
    std::sort(boxes.begin(), boxes.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    return boxes;
}

// The row with the largest rise of mean brightness to the next row, within a
// band of columns: the engine's notion of the surface row.
int sharpest_rise_row(const cv::Mat& bgr, int x0, int x1) {
    cv::Mat grey, means;
    cv::cvtColor(bgr.colRange(x0, x1), grey, cv::COLOR_BGR2GRAY);
    // Collapses each row to one mean, which evens out pixel noise across the band; x1 itself is
    // not part of the band.
    cv::reduce(grey, means, 1, cv::REDUCE_AVG, CV_64F);
    int best = 0;
    double best_rise = -1e9;
    for (int r = 0; r + 1 < means.rows; ++r) {
        const double rise = means.at<double>(r + 1) - means.at<double>(r);
        // The row returned is the one before the rise, the last dark one. Means 20, 21, 150, 200
        // rise by 1, 129, 50 and give row 1. Of equal rises the first wins.
        if (rise > best_rise) {
            best_rise = rise;
            best = r;
        }
    }
    return best;
}

}  // namespace

TEST(SceneRenderer, SurfaceIsTheRiseFromDarkColourlessBackgroundToBrightSilicone) {
    SceneParams p;
    p.lighting_gradient = 0.6;  // the background must stay dark even where it is lit
    p.noise_sigma = 4.0;
    const SceneRenderer renderer(p);
    SceneTruth truth;
    const cv::Mat frame = renderer.render(0, &truth);
    ASSERT_EQ(frame.size(), cv::Size(1280, 720));
    ASSERT_EQ(frame.type(), CV_8UC3);

    // Two bands 500 columns apart must give the same row, so uneven lighting may not shift the
    // surface.
    EXPECT_EQ(sharpest_rise_row(frame, 600, 640), truth.surface_y);
    EXPECT_EQ(sharpest_rise_row(frame, 1100, 1140), truth.surface_y);
    // The 7 x 7 window covers rows 3 to 9 below surface_y, clear of the transition itself.
    EXPECT_GT(grey_at(frame, {500, truth.surface_y + 6.0}, 3), 100);

    // The engine blanks pixels with saturation and value below 80: nearly all
    // of the background must qualify, also under noise and the gradient.
    cv::Mat hsv;
    cv::cvtColor(frame, hsv, cv::COLOR_BGR2HSV);
    // The lower strips end 4 rows above surface_y, which keeps the transition to bright silicone
    // out of the count.
    const cv::Rect background_strips[] = {
        cv::Rect(0, 0, p.width, 100),                            // above the markers
        cv::Rect(0, truth.surface_y - 40, 560, 37),              // left of the needle
        cv::Rect(700, truth.surface_y - 40, p.width - 700, 37),  // right of it
    };
    for (const cv::Rect& strip : background_strips) {
        cv::Mat dark;
        // inRange includes its upper bounds, so 79 means below 80; 180 admits every hue of an
        // 8-bit HSV image.
        cv::inRange(hsv(strip), cv::Scalar(0, 0, 0), cv::Scalar(180, 79, 79), dark);
        EXPECT_GT(cv::countNonZero(dark), 0.99 * strip.area()) << strip;
    }
}

TEST(SceneRenderer, QrDetectorFindsBothMarkersAt35MillimetresWhereTheTruthSays) {
    // 35 mm is 122.5 px at the first scale and 175 px at the second.
    for (double scale : {3.5, 5.0}) {
        SceneParams p;
        p.px_per_mm = scale;
        p.marker_jitter_px = 3;
        const SceneRenderer renderer(p);
        for (int frame_index : {0, 7}) {
            SceneTruth truth;
            const cv::Mat frame = renderer.render(frame_index, &truth);
            const std::vector<cv::Rect> boxes = detected_codes(frame);
            // Fatal, because the loop below indexes both boxes.
            ASSERT_EQ(boxes.size(), 2u) << scale;
            const cv::Rect expected[] = {truth.marker_l, truth.marker_r};
            for (int i = 0; i < 2; ++i) {
                EXPECT_NEAR(boxes[i].height / scale, 35.0, 1.5) << scale;
                // The truth has to be closer than the detection: 0.5 mm is 1.75 px at scale 3.5,
                // room for rounding to whole pixels.
                EXPECT_NEAR(expected[i].height / scale, 35.0, 0.5) << scale;
                EXPECT_NEAR(boxes[i].x, expected[i].x, 3) << scale << " frame " << frame_index;
                EXPECT_NEAR(boxes[i].y, expected[i].y, 3) << scale << " frame " << frame_index;
            }
            // Both codes stand clear of the insertion column, tops above the needle.
            EXPECT_LT(truth.marker_l.br().x, truth.insert.x);
            EXPECT_GT(truth.marker_r.x, truth.insert.x);
            // Image y grows downwards, so a smaller y is higher up.
            EXPECT_LT(std::min(truth.marker_l.y, truth.marker_r.y), truth.top.y);
        }
    }
}

TEST(SceneRenderer, MarkersJitterWithinTheLimitAndTheImageFollowsTheTruth) {
    SceneParams p;
    p.marker_jitter_px = 2;
    const SceneRenderer renderer(p);
    const SceneTruth first = renderer.truth(0, p.needle);
    bool moved = false;
    for (int i = 1; i < 12; ++i) {
        SceneTruth truth;
        const cv::Mat frame = renderer.render(i, &truth);
        for (const auto& [box, origin] : {std::pair{truth.marker_l, first.marker_l},
                                          std::pair{truth.marker_r, first.marker_r}}) {
            const cv::Point shift = box.tl() - origin.tl();
            // Frame 0 may be displaced too: with a limit of 2, offsets of -2 and +2 differ by 4.
            EXPECT_LE(std::abs(shift.x - 0), 4);
            EXPECT_LE(std::abs(shift.y - 0), 4);
            moved = moved || shift != cv::Point(0, 0);
        }
        // Runs the detector on frames 4 and 8.
        if (i % 4 == 0) {
            const std::vector<cv::Rect> boxes = detected_codes(frame);
            ASSERT_EQ(boxes.size(), 2u);
            const SceneTruth t0 = renderer.truth(0, p.needle);
            const cv::Mat f0 = renderer.render(0);
            const std::vector<cv::Rect> boxes0 = detected_codes(f0);
            ASSERT_EQ(boxes0.size(), 2u);
            // The detected displacement matches the reported one.
            EXPECT_NEAR(boxes[0].x - boxes0[0].x, truth.marker_l.x - t0.marker_l.x, 1);
            EXPECT_NEAR(boxes[1].y - boxes0[1].y, truth.marker_r.y - t0.marker_r.y, 1);
        }
    }
    // Without this, a renderer that never moved the markers would pass the limits above.
    EXPECT_TRUE(moved);
}

TEST(SceneRenderer, NeedleShowsAWideHandleOnAThinShaftFromTheSurfaceToTheTop) {
    struct Case {
        NeedlePose pose;
        double shaft;
    };
    // A pose lists depth, angle, lean and presence. The exposed shafts come to 30, 25, 25 and 60
    // mm.
    const Case cases[] = {
        {{10, 90, Lean::Right, true}, 40},
        {{25, 60, Lean::Left, true}, 50},
        {{5, 45, Lean::Right, true}, 30},
        {{0, 75, Lean::Left, true}, 60},
    };
    for (const Case& c : cases) {
        SceneParams p;
        p.shaft_length_mm = c.shaft;
        p.needle = c.pose;
        const SceneRenderer renderer(p);
        SceneTruth t;
        const cv::Mat frame = renderer.render(3, &t);
        const double ppm = p.px_per_mm;
        // Unit vector along the needle, from the junction towards the top, in image coordinates.
        const cv::Point2d up = (t.top - t.junction) / cv::norm(t.top - t.junction);
        const double side = c.pose.lean == Lean::Right ? 1.0 : -1.0;

        // Geometry of the truth itself: lengths, angle and lean.
        EXPECT_NEAR(cv::norm(t.top - t.junction) / ppm, 20.0, 1e-9);
        EXPECT_NEAR(t.exposed_shaft_mm, c.shaft - c.pose.depth_mm, 1e-9);
        // Mirroring x by `side` lets both leans share one formula. A needle at 60 degrees leaning
        // left has up = (-0.5, -0.866), and atan2(0.866, 0.5) is 60 again.
        EXPECT_NEAR(std::atan2(-up.y, side * up.x) * 180 / CV_PI, c.pose.angle_deg, 1e-9);
        EXPECT_EQ(t.insert.y, p.surface_y);

        // Bright at the top, along the handle and shaft and just above the surface;
        // dark beyond the top.
        const double background = grey_at(frame, t.top + cv::Point2d(-up.y, up.x) * 20, 2);
        EXPECT_LT(background, 60);
        EXPECT_GT(grey_at(frame, t.top - up * 2, 0), 150) << c.pose.angle_deg;
        EXPECT_LT(grey_at(frame, t.top + up * 4, 0), 60) << c.pose.angle_deg;
        // The handle is 20 mm long, so a point 50 px up lies on it while px_per_mm is above 2.5.
        EXPECT_GT(grey_at(frame, t.junction + up * 50, 0), 150);
        if (t.exposed_shaft_mm > 4) {
            // The shaft is dim but clearly above the background, right down
            // to the surface.
            const cv::Point2d entry(t.insert.x, p.surface_y + 0.5);
            // Halfway between background and shaft brightness: 30 and 130 would give 80. The fixed
            // 150 used for the handle would be too strict for the dim shaft.
            const double shaft_level = background + 0.5 * (p.shaft_brightness - background);
            EXPECT_GT(grey_at(frame, t.junction - up * 10, 0), shaft_level);
            EXPECT_GT(grey_at(frame, entry + up * 4, 0), shaft_level);
            // Handle about 1.4 mm wide, shaft 1 to 2 px: clearly thinner.
            const int handle = width_across(frame, t.junction + up * 50, up, 110);
            const int shaft = width_across(frame, t.junction - up * 10, up, shaft_level);
            EXPECT_NEAR(handle, 1.4 * ppm, 2.5) << c.pose.angle_deg;
            EXPECT_GE(shaft, 1);
            EXPECT_LE(shaft, 3);
        }
    }
}

TEST(SceneRenderer, SameSeedSameFramesOtherSeedOrFrameDiffers) {
    SceneParams p;
    p.noise_sigma = 3.0;
    const SceneRenderer a(p);
    // A second renderer with equal parameters shows that the frames depend on the parameters and
    // not on the instance.
    const SceneRenderer b(p);
    SceneTruth ta, tb;
    const cv::Mat fa = a.render(5, &ta);
    const cv::Mat fb = b.render(5, &tb);
    // The infinity norm is the largest difference in any channel, so 0 means identical pictures.
    EXPECT_EQ(cv::norm(fa, fb, cv::NORM_INF), 0.0);
    EXPECT_EQ(ta.marker_l, tb.marker_l);
    EXPECT_EQ(ta.marker_r, tb.marker_r);
    // Rendering is a pure function of the frame index: order does not matter.
    a.render(9);
    EXPECT_EQ(cv::norm(a.render(5), fa, cv::NORM_INF), 0.0);

    EXPECT_GT(cv::norm(a.render(6), fa, cv::NORM_L1), 0.0);
    p.seed = 2;
    EXPECT_GT(cv::norm(SceneRenderer(p).render(5), fa, cv::NORM_L1), 0.0);
}

TEST(SceneRenderer, PoseOverrideMatchesASceneBuiltWithThatPose) {
    SceneParams base;
    const SceneRenderer renderer(base);
    SceneParams tilted = base;
    tilted.needle = {22, 55, Lean::Left, true};
    const SceneRenderer reference(tilted);
    SceneTruth from_override, from_reference;
    // Deliberately the wrong size and type: render_into has to replace the buffer's layout with
    // that of the frame.
    cv::Mat reused(10, 10, CV_8UC1);
    renderer.render_into(reused, 4, tilted.needle, &from_override);
    const cv::Mat expected = reference.render(4, &from_reference);
    ASSERT_EQ(reused.size(), expected.size());
    ASSERT_EQ(reused.type(), expected.type());
    EXPECT_EQ(cv::norm(reused, expected, cv::NORM_INF), 0.0);
    EXPECT_EQ(from_override.top, from_reference.top);
    // The truth must carry the pose passed in, not the one the renderer was built with.
    EXPECT_EQ(from_override.needle.depth_mm, 22);
}

TEST(SceneRenderer, AbsentNeedleLeavesOnlyBackgroundAboveTheSurface) {
    SceneParams p;
    // Without noise the two renders can be compared pixel by pixel.
    p.noise_sigma = 0;
    const SceneRenderer renderer(p);
    NeedlePose absent = p.needle;
    absent.present = false;
    SceneTruth truth;
    const cv::Mat empty = renderer.render(0, absent, &truth);
    const cv::Mat with_needle = renderer.render(0);
    // The truth still gives top and junction for an absent needle, which locates the place that
    // must now be dark.
    EXPECT_LT(grey_at(empty, (truth.top + truth.junction) / 2, 2), 60);
    EXPECT_GT(grey_at(with_needle, (truth.top + truth.junction) / 2, 0), 150);
    // Only the needle differs, and nothing below the surface.
    cv::Mat diff;
    cv::absdiff(empty, with_needle, diff);
    // countNonZero takes one channel, hence the reshape. Rows up to surface_y + 3 may differ where
    // the needle enters.
    EXPECT_EQ(cv::countNonZero(diff.rowRange(p.surface_y + 4, p.height).reshape(1)), 0);
}

TEST(SceneRenderer, NoiseHasTheRequestedSpread) {
    for (double sigma : {0.0, 5.0}) {
        SceneParams p;
        p.noise_sigma = sigma;
        // A gradient would add a spread of its own to the noise being measured.
        p.lighting_gradient = 0;
        const cv::Mat frame = SceneRenderer(p).render(1);
        cv::Scalar mean, stddev;
        cv::meanStdDev(frame(cv::Rect(400, 20, 200, 60)), mean, stddev);
        // The tolerance is 0.2 without noise and 0.2 + 0.75 = 0.95 at sigma 5, so 4.05 to 5.95
        // passes there.
        EXPECT_NEAR(stddev[0], sigma, 0.2 + 0.15 * sigma) << sigma;
    }
}
