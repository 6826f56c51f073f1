/*
 * Checks the detector's image and geometry steps one at a time on small synthetic images, points
 * and width lists whose right answers can be worked out by hand. Most steps are reached through
 * the `A` accessor; a few helpers and the result summary are called directly. Steps that convert
 * millimetres to pixels need `set_mm_per_pixel` on the detector first, and the tests also pin what
 * they return without it. Many expectations sit right beside a threshold or depend on rounding, so
 * a small change in a comparison or cast shows up here. Each test builds its own inputs and shares
 * no state with the others.
 */
#include <cmath>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "needle_detector_test_access.h"

using A = NeedleDetectorTestAccess;

namespace {

// A grey band whose rows above `split` hold `upper` and the rest `lower`.
cv::Mat two_tone(int rows, int cols, int split, int upper, int lower) {
    cv::Mat m(rows, cols, CV_8UC1, cv::Scalar(upper));
    // The split row itself belongs to the lower tone: with split 30, row 29 is the last upper row
    // and row 30 the first lower one.
    m.rowRange(split, rows).setTo(lower);
    return m;
}

}  // namespace

TEST(DetectSurface, RisesAboveSixtyOnly) {
    struct Case {
        int lower;
        std::optional<int> expected;
    };
    for (const Case& c :
         {Case{100, 29}, Case{61, 29}, Case{60, std::nullopt}, Case{50, std::nullopt}}) {
        // The upper rows are 0, so the step equals `lower`: 61 is found and 60 is not, which makes
        // the limit strict. The row reported is 29, the last one before the step.
        EXPECT_EQ(A::detect_surface(two_tone(80, 200, 30, 0, c.lower)), c.expected)
            << "lower rows " << c.lower;
    }
}

TEST(DetectSurface, NarrowImageAveragesAllColumnsAndDegenerateBandsFindNothing) {
    cv::Mat narrow = two_tone(50, 30, 20, 0, 200);
    // Only the first column rises: over 30 columns the mean rise is 200/30 < 60.
    cv::Mat one_col = cv::Mat::zeros(50, 30, CV_8UC1);
    one_col.col(0).rowRange(20, 50).setTo(255);
    EXPECT_EQ(A::detect_surface(narrow), 19);
    EXPECT_EQ(A::detect_surface(one_col), std::nullopt);
    // One row has no neighbour to rise from, and zero columns leave nothing to average; both must
    // give no surface rather than fail.
    EXPECT_EQ(A::detect_surface(cv::Mat::zeros(1, 100, CV_8UC1)), std::nullopt);
    EXPECT_EQ(A::detect_surface(cv::Mat::zeros(10, 0, CV_8UC1)), std::nullopt);
}

TEST(MaskBlackBackground, StrictThresholdsOnSaturationAndValue) {
    // Single pixels would be spread by the 9x9 closing; use uniform images.
    auto grey_of = [](cv::Vec3b bgr) {
        cv::Mat img(20, 20, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
        return A::mask_black_background_bgr(img).at<uchar>(10, 10);
    };
    cv::Mat hsv;
    auto hsv_of = [&hsv](cv::Vec3b bgr) {
        // Blue and green are equal and red is lower, so value is v and saturation is about 255 *
        // (v - low) / v. For v 80 and low 55 that is 79.7, rounded to 80, and the pixel is kept;
        // for v 78 and low 54 it is 78, and the pixel is masked.
        cv::Mat px(1, 1, CV_8UC3, cv::Scalar(bgr[0], bgr[1], bgr[2]));
        cv::cvtColor(px, hsv, cv::COLOR_BGR2HSV);
        return hsv.at<cv::Vec3b>(0, 0);
    };
    // Search for colours that sit exactly on the thresholds.
    int checked = 0;
    for (int v = 78; v <= 82; ++v) {
        for (int low = 0; low <= v; ++low) {
            const cv::Vec3b bgr(static_cast<uchar>(v), static_cast<uchar>(v),
                                static_cast<uchar>(low));
            const cv::Vec3b h = hsv_of(bgr);
            if (h[1] < 78 || h[1] > 82) continue;
            // Both saturation and value must lie below 80; a dark but saturated colour, or a pale
            // but bright one, stays.
            const bool expect_masked = h[1] < 80 && h[2] < 80;
            EXPECT_EQ(grey_of(bgr) == 0, expect_masked) << "s " << int(h[1]) << " v " << int(h[2]);
            ++checked;
        }
    }
    // Without this the test would pass with nothing compared if no colour came near the saturation
    // limit.
    EXPECT_GT(checked, 0);
}

TEST(MaskBlackBackground, KeepsBrightSiliconeAndBlacksOutDarkBackground) {
    cv::Mat band(60, 60, CV_8UC3, cv::Scalar(20, 20, 20));
    band.rowRange(30, 60).setTo(cv::Scalar(200, 200, 200));
    const cv::Mat grey = A::mask_black_background_bgr(band);
    EXPECT_EQ(grey.at<uchar>(10, 30), 0);
    EXPECT_EQ(grey.at<uchar>(50, 30), 200);
    // The mask grows by the closing and dilation: rows just below the edge go dark too.
    EXPECT_EQ(grey.at<uchar>(31, 30), 0);
}

TEST(FindNeedleLine, SkipsNearHorizontalSegmentsAndKeepsFirstLongest) {
    // Segments given as OpenCV would report them; angles in the comment.
    const cv::Vec4i s149(0, 0, 109, 29);    // 14.9
    const cv::Vec4i s149n(0, 29, 109, 0);   // -14.9
    const cv::Vec4i s1651(109, 0, 0, 29);   // 165.1
    const cv::Vec4i s1651n(109, 29, 0, 0);  // -165.1
    const cv::Vec4i s151(0, 0, 100, 27);    // 15.1
    const cv::Vec4i s1649(100, 0, 0, 27);   // 164.9
    EXPECT_FALSE(A::pick_needle_line({s149, s149n, s1651, s1651n}).has_value());
    // The skipped segment is the longer one, about 112.8 px against 103.6, so the angle test has
    // to come before the comparison of lengths.
    EXPECT_EQ(*A::pick_needle_line({s149, s151}), s151);
    EXPECT_EQ(*A::pick_needle_line({s1649, s151}), s1649);  // equal length: first wins
    EXPECT_EQ(*A::pick_needle_line({s151, cv::Vec4i(5, 5, 5, 300)}), cv::Vec4i(5, 5, 5, 300));
}

TEST(FindNeedleLine, FindsADrawnNeedleOnEdges) {
    cv::Mat edges = cv::Mat::zeros(300, 200, CV_8UC1);
    cv::line(edges, {100, 20}, {100, 280}, 255, 1);
    cv::line(edges, {0, 150}, {199, 150}, 255, 1);  // longer, but level
    const auto line = A::find_needle_line(edges);
    ASSERT_TRUE(line.has_value());
    // Both ends must lie on column 100; their rows are left open, as the line search may trim an
    // end or report the ends in either order.
    EXPECT_EQ((*line)[0], 100);
    EXPECT_EQ((*line)[2], 100);
    EXPECT_FALSE(A::find_needle_line(cv::Mat::zeros(50, 50, CV_8UC1)).has_value());
}

TEST(RefineTop, WalksUpToTheLastWindowWithEdges) {
    cv::Mat edges = cv::Mat::zeros(400, 100, CV_8UC1);
    edges(cv::Rect(50, 100, 1, 200)).setTo(255);
    // The edge column starts at row 100 and the walk ends six rows above it, at 94. The next check
    // swaps the ends and expects the same point, so the upper end is chosen by position, not by
    // order.
    EXPECT_EQ(A::refine_top(edges, {50, 100, 50, 299}, edges.size()), cv::Point(50, 94));
    EXPECT_EQ(A::refine_top(edges, {50, 299, 50, 100}, edges.size()), cv::Point(50, 94));

    // A needle reaching the region's top row ends the walk there.
    cv::Mat to_top = cv::Mat::zeros(200, 100, CV_8UC1);
    to_top(cv::Rect(50, 0, 1, 150)).setTo(255);
    EXPECT_EQ(A::refine_top(to_top, {50, 10, 50, 149}, to_top.size()), cv::Point(50, 0));

    // Coinciding ends: the start is returned.
    EXPECT_EQ(A::refine_top(edges, {7, 8, 7, 8}, edges.size()), cv::Point(7, 8));
}

TEST(Geometry, UnitVectorHandleBottomAndCorners) {
    // The sine of -90 degrees is negative, so the vector is negated to make it point down the
    // image, where y grows. The same flip turns -60 degrees into (-0.5, 0.87).
    const cv::Point2d up = unit_vector(-90);
    EXPECT_NEAR(up.x, 0.0, 1e-12);
    EXPECT_DOUBLE_EQ(up.y, 1.0);
    const cv::Point2d level = unit_vector(180);  // dy is +1.2e-16: not negated
    EXPECT_DOUBLE_EQ(level.x, -1.0);
    const cv::Point2d left = unit_vector(-60);
    EXPECT_NEAR(left.x, -0.5, 1e-12);
    EXPECT_GT(left.y, 0);

    NeedleDetector d;
    EXPECT_EQ(A::calc_handle_bottom(d, {10, 20}, 90), cv::Point(10, 20));  // scale unknown
    A::set_mm_per_pixel(d, 0.25);
    // The handle spans 20 mm: at 0.25 mm per pixel that is 80 px, taking y from 20 to 100.
    EXPECT_EQ(A::calc_handle_bottom(d, {10, 20}, 90), cv::Point(10, 100));
    // cos(-60 deg) is 0.5000000000000001: 100 - 40.000...01 truncates to 59.
    EXPECT_EQ(A::calc_handle_bottom(d, {100, 20}, -60), cv::Point(59, 89));

    // The axis is (0, 1) and the sideways vector (-1, 0). The region runs from -14 to 57 along the
    // axis, rows 86 to 157, and 30 px to each side, columns 70 to 130. Corners go round the
    // outline starting on the positive sideways side, here the left.
    const auto c = A::calc_roi_corners(100, 100, 0, 1, -1, 0, -14, 57, 30);
    EXPECT_EQ(c[0], cv::Point(70, 86));
    EXPECT_EQ(c[1], cv::Point(130, 86));
    EXPECT_EQ(c[2], cv::Point(130, 157));
    EXPECT_EQ(c[3], cv::Point(70, 157));
}

TEST(PickJunction, WidthProfiles) {
    auto widths = [](std::initializer_list<std::pair<int, int>> runs) {
        std::vector<int> w;
        for (auto [value, count] : runs) w.insert(w.end(), count, value);
        return w;
    };
    // The narrow run starts at index 6 and the answer is one further, 7.
    EXPECT_EQ(A::pick_junction(widths({{10, 6}, {1, 6}})), 7);
    // Two narrow runs start at indices 6 and 15; the later one decides, giving 16.
    EXPECT_EQ(A::pick_junction(widths({{10, 6}, {1, 5}, {10, 4}, {1, 4}})), 16);
    // With no narrowing at all the first minimum is taken, index 0. All-zero widths and a profile
    // of four entries give no junction instead.
    EXPECT_EQ(A::pick_junction(widths({{10, 12}})), 0);
    EXPECT_EQ(A::pick_junction(widths({{0, 12}})), std::nullopt);
    EXPECT_EQ(A::pick_junction(widths({{10, 4}})), std::nullopt);
}

TEST(DetectJunction, MeasuresWidthAcrossAVerticalNeedle) {
    // A handle 10 px wide (edges at x 45 and 55) above a shaft whose edges are
    // at x 50 and 57: widths 10 then 7 ... then a single line (width 0).
    cv::Mat edges = cv::Mat::zeros(200, 100, CV_8UC1);
    edges(cv::Rect(45, 0, 1, 100)).setTo(255);
    edges(cv::Rect(55, 0, 1, 100)).setTo(255);
    edges(cv::Rect(50, 100, 1, 100)).setTo(255);
    NeedleDetector d;
    A::set_mm_per_pixel(d, 0.5);  // scan from -10 to +40 px about the estimate
    const JunctionResult j = A::detect_junction(d, edges, {50, 80}, 90);
    ASSERT_TRUE(j.point.has_value());
    EXPECT_EQ(j.point->x, 50);
    // The estimate at row 80 is 20 px short of row 100, where the handle's two edges end, so the
    // scan has to move the point, within 3 px.
    EXPECT_NEAR(j.point->y, 100, 3);
    ASSERT_TRUE(j.corners.has_value());
    // The corner lies 30 px sideways and 10 px before the estimate: (50 - 30, 80 - 10).
    EXPECT_EQ((*j.corners)[0], cv::Point(20, 70));

    // An edge pixel at offset 0 counts: lines at offsets 0 and 7 give width 7.
    cv::Mat two = cv::Mat::zeros(200, 100, CV_8UC1);
    two(cv::Rect(50, 0, 1, 200)).setTo(255);
    two(cv::Rect(43, 0, 1, 200)).setTo(255);  // offset +7 along p = (-1, 0)
    const JunctionResult flat = A::detect_junction(d, two, {50, 80}, 90);
    ASSERT_TRUE(flat.point.has_value());  // widths all 7: no run, first minimum
    // Index 0 of the widths is the start of the scan, 10 px before the estimate, hence row 70.
    EXPECT_EQ(*flat.point, cv::Point(50, 70));

    NeedleDetector unscaled;
    // Without a scale the scan range in pixels is unknown, so neither a point nor corners come
    // back.
    const JunctionResult none = A::detect_junction(unscaled, edges, {50, 80}, 90);
    EXPECT_FALSE(none.point.has_value());
    EXPECT_FALSE(none.corners.has_value());
}

TEST(Measurement, FoldedAngleAndTip) {
    // Angles fold into 0 to 90 degrees, so leaning left or right by the same amount reads the
    // same; coinciding points read 0.
    EXPECT_DOUBLE_EQ(folded_angle({100, 100}, {100, 200}), 90.0);
    EXPECT_DOUBLE_EQ(folded_angle({100, 100}, {200, 100}), 0.0);
    EXPECT_DOUBLE_EQ(folded_angle({100, 100}, {100, 100}), 0.0);
    EXPECT_NEAR(folded_angle({100, 100}, {150, 187}), 60.11, 0.005);
    EXPECT_DOUBLE_EQ(folded_angle({100, 100}, {50, 187}), folded_angle({100, 100}, {150, 187}));

    // A depth of 10 mm at 0.2 mm per pixel is 50 px, added beyond the second point: 200 + 50 =
    // 250. Zero depth or coinciding points give no tip.
    EXPECT_EQ(extrapolate_tip({100, 100}, {100, 200}, 10, 0.2), cv::Point(100, 250));
    EXPECT_EQ(extrapolate_tip({100, 100}, {100, 200}, 0, 0.2), std::nullopt);
    EXPECT_EQ(extrapolate_tip({100, 100}, {100, 100}, 10, 0.2), std::nullopt);
}

TEST(EnergyHighPass, EdgesOfAThinBrightLine) {
    cv::Mat roi(120, 120, CV_8UC3, cv::Scalar(15, 15, 15));
    cv::line(roi, {60, 10}, {60, 110}, cv::Scalar(220, 220, 220), 3);
    const cv::Mat edges = A::preprocess_energy_hp(roi);
    ASSERT_EQ(edges.type(), CV_8UC1);
    // `colRange` leaves out its end, so this counts columns 55 to 65, centred on the line at 60.
    EXPECT_GT(cv::countNonZero(edges.colRange(55, 66)), 100);
    EXPECT_EQ(cv::countNonZero(edges.colRange(0, 40)), 0);
    // A constant image has no energy to stretch and gives no edges.
    EXPECT_EQ(
        cv::countNonZero(A::preprocess_energy_hp(cv::Mat(50, 50, CV_8UC3, cv::Scalar(9, 9, 9)))),
        0);
    EXPECT_EQ(A::preprocess(cv::Mat(50, 50, CV_8UC1, cv::Scalar(9))).size(), cv::Size(50, 50));
}

TEST(EvaluationResult, MediansOverNeedleFramesOnly) {
    auto needle = [](double depth, double angle) {
        DetectionResult r;
        r.qr_detected = true;
        r.needle_detected = true;
        r.raw_insertion_mm = depth;
        r.raw_angle = angle;
        return r;
    };
    // The code is seen but the needle is not, so this frame must not enter the medians.
    DetectionResult none;
    none.qr_detected = true;
    none.needle_detected = false;

    EXPECT_FALSE(NeedleDetector::get_evaluation_result({}).has_value());
    EXPECT_FALSE(NeedleDetector::get_evaluation_result({none, DetectionResult{}}).has_value());
    const auto s = NeedleDetector::get_evaluation_result(
        {needle(10.0, 45), none, needle(12.0, 50), needle(30.0, 60), needle(11.0, 40)});
    ASSERT_TRUE(s.has_value());
    // The depths sort to 10, 11, 12, 30 and the middle two average 11.5; a mean would give 15.75.
    // The angles are sorted on their own, 40, 45, 50, 60, giving 47.5, so the pair need not come
    // from one frame.
    EXPECT_DOUBLE_EQ(s->depth, 11.5);
    EXPECT_DOUBLE_EQ(s->angle, 47.5);
    EXPECT_DOUBLE_EQ(NeedleDetector::get_evaluation_result({needle(3, 7)})->depth, 3.0);
}
