/*
 * Paints synthetic side views of a needle between two QR codes, feeds them to the detector and
 * pins the results. Some tests let process_frame find and lock the codes itself, two of them under
 * a hand-driven clock. Others plant the pair with A::lock_markers, so the region arithmetic can be
 * tried on boxes that appear nowhere in the picture. The detector keeps its locked pair, scale and
 * running averages between frames, so the order of process_frame calls within a test matters.
 * Results are told apart by shape_of and by which optional fields are set.
 */
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "fake_clock.h"
#include "needle_detector_test_access.h"

using A = NeedleDetectorTestAccess;

namespace {

// First silicone row as painted; the detector reports the surface at row 423, so expectations add
// 3 to this.
constexpr int SURFACE = 420;

// A side view: dark background, bright silicone from row SURFACE down, two
// QR codes left and right, and a vertical needle with a wide handle over a
// thin shaft entering at x = 640. The codes' white border is 2 modules wide,
// narrower than the 15 % margin, so no paper edge reaches the needle region.
void draw_needle(cv::Mat& frame, int x) {
    // Both corners are inclusive, so the handle covers 8 columns, x - 4 to x + 3, against the
    // shaft's 2 px line.
    cv::rectangle(frame, {x - 4, 200}, {x + 3, 280}, cv::Scalar(150, 160, 170), cv::FILLED);
    cv::line(frame, {x, 280}, {x, SURFACE}, cv::Scalar(190, 190, 190), 2);
}

// The needle is painted last, over background and silicone. Without markers the picture is
// otherwise the same, so a lock taken on the full scene still fits it.
cv::Mat scene(bool with_markers = true, bool with_needle = true) {
    cv::Mat frame(720, 1280, CV_8UC3, cv::Scalar(25, 25, 25));
    const int surface = SURFACE;
    frame.rowRange(surface, 720).setTo(cv::Scalar(205, 210, 215));
    if (with_markers) {
        cv::Mat code;
        cv::QRCodeEncoder::create()->encode("ORVELIN", code);
        cv::Mat padded;
        // The border is 2 modules of 6 px, 12 px of white; the 15 % margin on a code 126 px wide
        // is 18 px, which clears it.
        cv::copyMakeBorder(code, padded, 2, 2, 2, 2, cv::BORDER_CONSTANT, 255);
        cv::Mat big;
        cv::resize(padded, big, cv::Size(), 6, 6, cv::INTER_NEAREST);
        cv::cvtColor(big, big, cv::COLOR_GRAY2BGR);
        big.copyTo(frame(cv::Rect(150, 150, big.cols, big.rows)));
        big.copyTo(frame(cv::Rect(1280 - 150 - big.cols, 150, big.cols, big.rows)));
    }
    if (with_needle) draw_needle(frame, 640);
    return frame;
}

}  // namespace

// The clock moves before each frame, so the sixth sighting comes at about 0.2 s. The first five
// must give neither boxes nor a scale.
TEST(ProcessFrame, LocksOnSixthFrameAndMeasuresBetweenTheMarkers) {
    FakeClock clock;
    NeedleDetector d(40.0, clock.fn());
    const cv::Mat frame = scene();
    for (int i = 1; i <= 5; ++i) {
        clock.now += 0.033;
        const DetectionResult r = d.process_frame(frame);
        EXPECT_EQ(shape_of(r), DetectionShape::MarkersNotReady) << "frame " << i;
        // An empty optional does not equal false, so this demands that the field is set; in a full
        // result it must be absent instead.
        EXPECT_EQ(r.qr_ready, false);
        EXPECT_FALSE(r.qr_l.has_value());
        EXPECT_EQ(d.mm_per_pixel(), 0.0);
    }
    clock.now += 0.033;
    const DetectionResult r = d.process_frame(frame);
    ASSERT_EQ(shape_of(r), DetectionShape::Full);
    EXPECT_FALSE(r.qr_ready.has_value());
    const BBox L = *r.qr_l, R = *r.qr_r;
    EXPECT_LT(L.center_x(), R.center_x());
    EXPECT_NEAR(L.h, 21 * 6, 3);  // a version-1 code: 21 modules
    const auto roi = *r.roi;
    // The cast cuts the margin down to whole pixels: a width of 126 gives 18.9, hence 18. Rounding
    // it here instead would miss by one.
    EXPECT_EQ(roi[0], L.x + L.w + static_cast<int>(L.w * 0.15));
    EXPECT_EQ(roi[2], R.x - static_cast<int>(R.w * 0.15));
    EXPECT_EQ(roi[1], std::min(L.y, R.y));
    // The background mask grows 4 rows into the silicone (closing and
    // dilation with a 9 x 9 ellipse): the surface is found 4 rows low.
    EXPECT_EQ(*r.surface_y, SURFACE + 3);
    EXPECT_EQ(roi[3], SURFACE + 3);

    // First needle result: averages equal this frame's points.
    EXPECT_NEAR(r.insert->x, 640, 3);
    EXPECT_EQ(r.insert->y, SURFACE + 3);
    // The top walk goes on while a 16 x 16 window still holds edges.
    EXPECT_NEAR(r.top->y, 200 - 6, 3);
    EXPECT_NEAR(*r.angle, 90, 1);
    // nearbyint rounds halves to the even number by default, so 2.5 mm would be shown as 2, not 3.
    EXPECT_EQ(*r.insertion_mm, static_cast<int>(std::nearbyint(*r.raw_insertion_mm)));
    EXPECT_GT(d.mm_per_pixel(), 0.0);
}

TEST(ProcessFrame, KeepsMeasuringInTheTrackedRegionWhenMarkersAreCovered) {
    FakeClock clock;
    NeedleDetector d(40.0, clock.fn());
    clock.now = 3.5;  // past warm-up: the first pair locks at once
    ASSERT_TRUE(d.process_frame(scene()).qr_detected);
    const DetectionResult hidden = d.process_frame(scene(false, true));
    EXPECT_TRUE(hidden.qr_detected);
    EXPECT_EQ(shape_of(hidden), DetectionShape::Full);
    const DetectionResult no_needle = d.process_frame(scene(false, false));
    EXPECT_EQ(shape_of(no_needle), DetectionShape::NeedleNotFound);
    EXPECT_EQ(no_needle.needle_detected, false);

    // The clock still stands at 3.5, where one sighting was enough before. MarkersNotReady on the
    // same scene shows that reset drops the lock and starts the warm-up again.
    d.reset();
    EXPECT_EQ(d.mm_per_pixel(), 0.0);
    EXPECT_EQ(shape_of(d.process_frame(scene())), DetectionShape::MarkersNotReady);
}

TEST(ProcessFrame, AveragesAcrossNeedleFramesOnly) {
    NeedleDetector d;
    // With 22 px margins the region spans columns 272 to 978, so the needle lies inside it both at
    // 640 and at 680.
    A::lock_markers(d, {100, 150, 150, 150}, {1000, 150, 150, 150});
    cv::Mat frame = scene(false, true);
    const DetectionResult first = d.process_frame(frame);
    ASSERT_TRUE(first.has_needle());
    // Move the needle 40 px right: the averaged insert sits halfway.
    cv::Mat moved = scene(false, false);
    draw_needle(moved, 680);
    d.process_frame(scene(false, false));  // no needle: adds nothing
    const DetectionResult second = d.process_frame(moved);
    ASSERT_TRUE(second.has_needle());
    // The mean of 640 and 680 is 660, 20 px right of the first result. Had the empty frame cleared
    // the averages, the shift would be 40.
    EXPECT_NEAR(second.insert->x, first.insert->x + 20, 1);
}

TEST(ProcessFrame, RegionShapesFromTrackedBoxes) {
    const cv::Mat frame = scene(false, true);
    struct Case {
        const char* what;
        BBox l, r;
        DetectionShape shape;
    };
    // With margins of 15 px, the touching boxes give a left edge of 100 + 100 + 15 = 215 and a
    // right edge of 215 - 15 = 200, so no region is left. Just apart gives 215 to 231, valid but
    // far from the needle at 640. For boxes past the frame the left edge comes to -200 + 150 + 22
    // = -28 and must be clamped to 0.
    const Case cases[] = {
        // Left edge + 15 % margin reaches the right edge - margin.
        {"touching boxes",
         {100, 150, 100, 100},
         {215, 150, 100, 100},
         DetectionShape::RegionInvalid},
        {"boxes on one code",
         {100, 150, 100, 100},
         {101, 150, 100, 100},
         DetectionShape::RegionInvalid},
        {"just apart", {100, 150, 100, 100}, {246, 150, 100, 100}, DetectionShape::NeedleNotFound},
        {"box above row 0", {100, -60, 150, 150}, {1000, -40, 150, 150}, DetectionShape::Full},
        {"band ends above the surface",
         {100, -90, 150, 150},
         {1000, -90, 150, 150},
         DetectionShape::SurfaceNotFound},
        {"boxes past the frame",
         {-200, 150, 150, 150},
         {1300, 150, 150, 150},
         DetectionShape::Full},
        {"region right of the frame",
         {1400, 150, 150, 150},
         {2000, 150, 150, 150},
         DetectionShape::SurfaceNotFound},
        {"region below the frame",
         {100, 900, 150, 150},
         {1000, 900, 150, 150},
         DetectionShape::SurfaceNotFound},
        // A band that starts inside the silicone rises nowhere: s = 0.
        {"surface on the first row",
         {100, 600, 150, 150},
         {1000, 600, 150, 150},
         DetectionShape::NeedleNotFound},
    };
    for (const Case& c : cases) {
        // A new detector for each case keeps one case's averages and pair out of the next.
        NeedleDetector d;
        A::lock_markers(d, c.l, c.r);
        const DetectionResult r = d.process_frame(frame);
        EXPECT_EQ(shape_of(r), c.shape) << c.what;
        // A result with a region must carry surface_y too, as it is dereferenced below and forms
        // the region's bottom edge.
        if (r.roi) {
            const auto roi = *r.roi;
            EXPECT_GE(roi[0], 0) << c.what;
            EXPECT_GE(roi[1], 0) << c.what;
            EXPECT_LE(roi[2], frame.cols) << c.what;
            EXPECT_LT(roi[0], roi[2]) << c.what;
            EXPECT_EQ(roi[3], *r.surface_y) << c.what;
        }
        if (c.shape == DetectionShape::RegionInvalid) {
            EXPECT_FALSE(r.roi.has_value());
            EXPECT_GT(d.mm_per_pixel(), 0.0) << "the marker scale stays";
        }
    }
}

// Empty, one-pixel, grey, four-channel and 16-bit frames must all return a result. Only
// qr_detected is pinned: such frames neither create a lock nor break one, though they pass through
// the same detector in turn.
TEST(ProcessFrame, AnyFrameGivesAResult) {
    const cv::Mat frames[] = {
        cv::Mat(1, 1, CV_8UC3, cv::Scalar(0, 0, 0)),
        cv::Mat(1, 2000, CV_8UC3, cv::Scalar(255, 255, 255)),
        cv::Mat(2000, 1, CV_8UC3, cv::Scalar(128, 0, 255)),
        cv::Mat(720, 1280, CV_8UC3, cv::Scalar(0, 0, 0)),
        cv::Mat(720, 1280, CV_8UC3, cv::Scalar(255, 255, 255)),
        cv::Mat(),
        cv::Mat(30, 40, CV_8UC1, cv::Scalar(90)),
        cv::Mat(30, 40, CV_8UC4, cv::Scalar(90, 1, 2, 3)),
        cv::Mat(30, 40, CV_16UC3, cv::Scalar(9, 9, 9)),
    };
    cv::Mat noise(480, 640, CV_8UC3);
    // The upper bound is exclusive, so this fills the whole 0 to 255 range.
    cv::randu(noise, 0, 256);
    for (bool locked : {false, true}) {
        NeedleDetector d;
        if (locked) A::lock_markers(d, {100, 150, 150, 150}, {1000, 150, 150, 150});
        for (const cv::Mat& f : frames) {
            const DetectionResult r = d.process_frame(f);
            EXPECT_EQ(r.qr_detected, locked);
        }
        EXPECT_EQ(d.process_frame(noise).qr_detected, locked);
    }
}

TEST(ProcessFrame, StandardOutputStaysClean) {
    NeedleDetector d;
    // Capture starts after the detector is built, so only output from process_frame counts, once
    // with markers in sight and once without.
    testing::internal::CaptureStdout();
    d.process_frame(scene());
    d.process_frame(scene(false, true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(DetectQrPair, OrdersByCentreAndDropsSmallBoxes) {
    NeedleDetector d;
    const auto [l, r] = A::detect_qr_pair(d, scene());
    ASSERT_TRUE(l && r);
    EXPECT_LT(l->x, r->x);
    const auto none = A::detect_qr_pair(d, scene(false, true));
    EXPECT_FALSE(none.first || none.second);

    const cv::Point2f tiny[] = {{0.5f, 0.5f}, {9.4f, 0.5f}, {9.4f, 40.2f}, {0.5f, 40.2f}};
    // The low corner is rounded down and the high corner up, so the box encloses the points: 0.5
    // to 9.4 becomes 0 to 10.
    EXPECT_EQ(A::bbox_from_points(tiny), (BBox{0, 0, 10, 41}));
    const cv::Point2f neg[] = {{-3.5f, 2.0f}, {6.0f, 2.0f}, {6.0f, 12.0f}, {-3.5f, 12.0f}};
    // Rounding down must hold below zero as well: -3.5 goes to -4, giving a width of 6 + 4 = 10,
    // where cutting toward zero would give -3 and 9.
    EXPECT_EQ(A::bbox_from_points(neg), (BBox{-4, 2, 10, 10}));
}
