/*
 * Checks DetectorDrawer by drawing onto flat grey 1280x720 frames and inspecting the pixels that
 * come out. The result builders supply detections of growing completeness, and the probes say
 * where each element's colour must show. The helpers reduce a drawn frame to its set of colours,
 * its changed extent or a pixel count, which the tests compare with exact values. The protractor
 * is tested apart from the results, first through its computed guides and then as blended pixels.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detector/detector_drawer.h"

namespace {

// Not black, so that blending leaves a trace of the frame: at a weight of 0.4 this grey adds 16 to
// each channel. A drawn pixel of exactly this grey would count as untouched.
const cv::Scalar BACKGROUND(40, 40, 40);

cv::Mat blank_frame() { return cv::Mat(720, 1280, CV_8UC3, BACKGROUND); }

// Scalar holds doubles and frame pixels are bytes, so the channels must lie within 0 to 255 to
// compare correctly.
cv::Vec3b bgr(const cv::Scalar& s) {
    return {static_cast<uchar>(s[0]), static_cast<uchar>(s[1]), static_cast<uchar>(s[2])};
}

// The distinct colours of the pixels that differ from the blank frame.
std::set<std::vector<int>> changed_palette(const cv::Mat& frame) {
    // Entries are int vectors because std::set needs an ordering, which cv::Vec3b lacks. Colours
    // are kept exactly, so the in-between shades of an antialiased edge would each become an entry
    // of their own.
    std::set<std::vector<int>> palette;
    const cv::Vec3b bg = bgr(BACKGROUND);
    for (int y = 0; y < frame.rows; ++y) {
        for (int x = 0; x < frame.cols; ++x) {
            cv::Vec3b p = frame.at<cv::Vec3b>(y, x);
            if (p != bg) palette.insert({p[0], p[1], p[2]});
        }
    }
    return palette;
}

std::vector<int> key(const cv::Scalar& s) {
    return {static_cast<int>(s[0]), static_cast<int>(s[1]), static_cast<int>(s[2])};
}

int count_color(const cv::Mat& frame, cv::Rect area, const cv::Scalar& color) {
    int count = 0;
    // Clipping keeps the unchecked pixel access inside the frame; an area wholly outside becomes
    // empty and counts 0.
    area &= cv::Rect(0, 0, frame.cols, frame.rows);
    for (int y = area.y; y < area.y + area.height; ++y) {
        for (int x = area.x; x < area.x + area.width; ++x) {
            if (frame.at<cv::Vec3b>(y, x) == bgr(color)) ++count;
        }
    }
    return count;
}

cv::Rect changed_bounds(const cv::Mat& frame) {
    cv::Mat diff;
    cv::absdiff(frame, BACKGROUND, diff);
    cv::Mat gray;
    // Sums the three channel differences into one, saturating at 255, so a change in a single
    // channel is enough to mark a pixel. Pure red on the background differs by 40, 40 and 215; the
    // sum 295 is stored as 255.
    cv::transform(diff, gray, cv::Matx13f(1, 1, 1));
    return cv::boundingRect(cv::Mat(gray > 0));
}

// One result of each shape, the later ones extending the earlier ones.
DetectionResult markers_not_ready() {
    DetectionResult r;
    r.qr_ready = false;
    return r;
}

DetectionResult region_invalid() {
    DetectionResult r;
    r.qr_detected = true;
    // The box spans rows 100 to 180, which puts the left marker probe (50, 140) halfway down its
    // left edge.
    r.qr_l = BBox{50, 100, 80, 80};
    r.qr_r = BBox{1100, 100, 80, 80};
    r.roi_valid = false;
    return r;
}

DetectionResult surface_not_found() {
    DetectionResult r = region_invalid();
    r.roi_valid = true;
    r.surface_detected = false;
    return r;
}

DetectionResult needle_not_found() {
    DetectionResult r = surface_not_found();
    r.surface_detected = true;
    // Corners rather than a size: left 200, top 100, right 1050, bottom 400. The surface row below
    // equals the bottom, so the surface probe shows its colour only if the line is not covered by
    // the region's edge.
    r.roi = std::array<int, 4>{200, 100, 1050, 400};
    r.surface_y = 400;
    r.needle_detected = false;
    return r;
}

DetectionResult full_result() {
    DetectionResult r = needle_not_found();
    r.needle_detected = true;
    r.top = cv::Point(600, 200);
    r.bottom = cv::Point(610, 260);
    r.insert = cv::Point(640, 400);
    r.needle_tip = cv::Point(660, 450);
    r.insertion_mm = 12;
    r.exposed_mm = 33;
    r.angle = 45;
    // The raw values round to the whole numbers above: 12.4 to 12 and 44.8 to 45.
    r.raw_insertion_mm = 12.4;
    r.raw_angle = 44.8;
    return r;
}

DetectionResult full_result_without_depth() {
    DetectionResult r = full_result();
    // Zero is a depth that is present, unlike an empty optional; only the tip is missing here.
    r.insertion_mm = 0;
    r.needle_tip.reset();
    return r;
}

// Where each overlay element must show, for the results above.
struct Probe {
    // Also the key that ShapeCase::drawn refers to, so both spellings must match exactly.
    std::string what;
    cv::Point at;
    cv::Scalar color;
};

const Probe LEFT_BOX{"left marker box", {50, 140}, DetectorDrawer::COLOR_QR};
const Probe RIGHT_BOX{"right marker box", {1100, 140}, DetectorDrawer::COLOR_QR};
const Probe REGION{"region left edge", {200, 250}, DetectorDrawer::COLOR_ROI};
const Probe SURFACE{"surface line", {900, 400}, DetectorDrawer::COLOR_SURFACE};
const Probe TOP{"top dot", {600, 200}, DetectorDrawer::COLOR_TOP};
const Probe BOTTOM{"bottom dot", {610, 260}, DetectorDrawer::COLOR_BOTTOM};
// Lies on the surface row, so the dot has to end up on top of the line. Without a needle the same
// pixel must not show this colour.
const Probe INSERT{"insert dot", {640, 400}, DetectorDrawer::COLOR_INSERT};
const Probe TIP{"tip dot", {660, 450}, DetectorDrawer::COLOR_TIP};
// Must stay below the probes it copies, since objects at namespace scope are initialised in the
// order of their definition.
const std::vector<Probe> ALL_PROBES{LEFT_BOX, RIGHT_BOX, REGION, SURFACE, TOP, BOTTOM, INSERT, TIP};

struct ShapeCase {
    std::string name;
    DetectionResult result;
    bool show_metrics;
    std::vector<std::string> drawn;   // probes that must show their colour
    std::vector<cv::Scalar> palette;  // every colour that may appear
};

}  // namespace

TEST(DetectorDrawerTest, MarkersNotReadyGetsOnlyTheRedMessageAtTopLeft) {
    cv::Mat frame = blank_frame();
    DetectorDrawer::draw_result(frame, markers_not_ready());

    // Channels are in BGR order, so this is pure red, and the message may contain no other shade.
    EXPECT_EQ(changed_palette(frame), (std::set<std::vector<int>>{{0, 0, 255}}));
    cv::Rect bounds = changed_bounds(frame);
    // Text at (10, 60) is anchored by its bottom-left corner.
    EXPECT_GE(bounds.x, 10);
    // The lower bound is exclusive: the lowest changed row may be 65, five below the baseline.
    EXPECT_LE(bounds.y + bounds.height, 66);
    EXPECT_GE(bounds.y, 40);
    EXPECT_GT(bounds.width, 200);
}

TEST(DetectorDrawerTest, EachShapeDrawsExactlyItsElements) {
    const cv::Scalar QR = DetectorDrawer::COLOR_QR, ROI = DetectorDrawer::COLOR_ROI,
                     SURF = DetectorDrawer::COLOR_SURFACE, BOT = DetectorDrawer::COLOR_BOTTOM,
                     INS = DetectorDrawer::COLOR_INSERT, TIPC = DetectorDrawer::COLOR_TIP,
                     TEXT = DetectorDrawer::COLOR_TEXT, ANGLE = DetectorDrawer::COLOR_ANGLE_TEXT;
    // The first three cases ask for metrics but list no text colour, since without a needle there
    // is nothing to print. The full palettes omit COLOR_TOP although the top dot is probed, so
    // they hold only while that colour equals one of those listed.
    const std::vector<ShapeCase> cases{
        {"region invalid", region_invalid(), true, {"left marker box", "right marker box"}, {QR}},
        {"surface not found",
         surface_not_found(),
         true,
         {"left marker box", "right marker box"},
         {QR}},
        {"needle not found",
         needle_not_found(),
         true,
         {"left marker box", "right marker box", "region left edge", "surface line"},
         {QR, ROI, SURF}},
        {"full, no metrics",
         full_result(),
         false,
         {"left marker box", "right marker box", "region left edge", "surface line", "top dot",
          "bottom dot", "insert dot", "tip dot"},
         {QR, ROI, SURF, BOT, INS, TIPC}},
        {"full, metrics",
         full_result(),
         true,
         {"left marker box", "right marker box", "region left edge", "surface line", "top dot",
          "bottom dot", "insert dot", "tip dot"},
         {QR, ROI, SURF, BOT, INS, TIPC, TEXT, ANGLE}},
        {"depth 0 has no tip",
         full_result_without_depth(),
         false,
         {"left marker box", "right marker box", "region left edge", "surface line", "top dot",
          "bottom dot", "insert dot"},
         {QR, ROI, SURF, BOT, INS}},
    };

    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        cv::Mat frame = blank_frame();
        DetectorDrawer::draw_result(frame, c.result, c.show_metrics);

        for (const Probe& probe : ALL_PROBES) {
            bool expected = std::find(c.drawn.begin(), c.drawn.end(), probe.what) != c.drawn.end();
            cv::Vec3b pixel = frame.at<cv::Vec3b>(probe.at);
            if (expected) {
                EXPECT_EQ(pixel, bgr(probe.color)) << probe.what;
            } else {
                EXPECT_NE(pixel, bgr(probe.color)) << probe.what << " should not be drawn";
            }
        }
        std::set<std::vector<int>> allowed;
        for (const cv::Scalar& color : c.palette) allowed.insert(key(color));
        // Equality works both ways: a stray colour fails, and so does a listed colour that never
        // appears, even where no probe looks.
        EXPECT_EQ(changed_palette(frame), allowed);
    }
}

TEST(DetectorDrawerTest, MetricTextsSitAboveAndRightOfTheInsertionPoint) {
    cv::Mat frame = blank_frame();
    DetectorDrawer::draw_result(frame, full_result(), true);

    // Depth text on the baseline 30 rows above the insertion point, the
    // angle text on the baseline 5 rows above it, both from x = 650.
    const int depth_pixels = count_color(frame, {0, 0, 1280, 720}, DetectorDrawer::COLOR_TEXT);
    EXPECT_GT(depth_pixels, 0);
    // Equal counts over the whole frame and inside the box prove that no text pixel falls outside
    // it. The box covers rows 340 to 377 around the baseline at 400 - 30 = 370.
    EXPECT_EQ(count_color(frame, {650, 340, 400, 38}, DetectorDrawer::COLOR_TEXT), depth_pixels);
    const int angle_pixels =
        count_color(frame, {0, 0, 1280, 720}, DetectorDrawer::COLOR_ANGLE_TEXT);
    EXPECT_GT(angle_pixels, 0);
    // Rows 375 to 402 around the baseline at 395. The overlap with the depth box does no harm
    // because each count looks for its own colour.
    EXPECT_EQ(count_color(frame, {650, 375, 300, 28}, DetectorDrawer::COLOR_ANGLE_TEXT),
              angle_pixels);
}

TEST(DetectorDrawerTest, MetricTextsFormatWholeNumbers) {
    DetectionResult r = full_result();
    EXPECT_EQ(DetectorDrawer::depth_text(r), "In: 12mm / Out: 33mm");
    EXPECT_EQ(DetectorDrawer::angle_text(r), "Angle: 45 deg");

    // A missing exposed length prints as 0mm, whereas a missing insertion depth, tested further
    // down, suppresses the whole text.
    r.exposed_mm.reset();
    r.insertion_mm = 0;
    r.angle = 90;
    EXPECT_EQ(DetectorDrawer::depth_text(r), "In: 0mm / Out: 0mm");
    EXPECT_EQ(DetectorDrawer::angle_text(r), "Angle: 90 deg");

    r.insertion_mm.reset();
    r.angle.reset();
    EXPECT_EQ(DetectorDrawer::depth_text(r), std::nullopt);
    EXPECT_EQ(DetectorDrawer::angle_text(r), std::nullopt);
    cv::Mat frame = blank_frame();
    // The needle points are still set, so this shows that the absent values alone keep the texts
    // away.
    DetectorDrawer::draw_result(frame, r, true);
    EXPECT_EQ(count_color(frame, {0, 0, 1280, 720}, DetectorDrawer::COLOR_TEXT), 0);
    EXPECT_EQ(count_color(frame, {0, 0, 1280, 720}, DetectorDrawer::COLOR_ANGLE_TEXT), 0);
}

TEST(DetectorDrawerTest, ProtractorGuidesOfTheWorkedExample) {
    const auto guides = DetectorDrawer::protractor_guides({640, 400}, 150);
    // Fatal on purpose: the loop below uses the guide index on the expected list, which has eight
    // entries.
    ASSERT_EQ(guides.size(), 8u);

    struct Expected {
        int angle;
        cv::Point end;
    };
    // Left side first, then right, for 30, 45, 60 and 90 degrees.
    const std::vector<Expected> expected{
        {30, {510, 325}}, {30, {769, 325}}, {45, {533, 293}}, {45, {746, 293}},
        {60, {565, 270}}, {60, {715, 270}}, {90, {640, 250}}, {90, {640, 250}},
    };
    for (std::size_t i = 0; i < guides.size(); ++i) {
        SCOPED_TRACE(i);
        // Ends are truncated, not rounded: at 30 degrees 150 cos 30 = 129.9, so the right end is
        // 769.9, giving 769, and the left is 510.1, giving 510.
        EXPECT_EQ(guides[i].angle, expected[i].angle);
        EXPECT_EQ(guides[i].end, expected[i].end);
    }
    // Label: (640 + 170 cos 30, 400 - 170 sin 30) = (787.2, 315) moved by (-15, +5).
    EXPECT_EQ(guides[1].label_origin, cv::Point(772, 320));
    // The mirrored label: 640 - 147.2 - 15 = 477.8, cut to 477.
    EXPECT_EQ(guides[0].label_origin, cv::Point(477, 320));
    EXPECT_EQ(guides[0].color, cv::Scalar(100, 100, 255));
    EXPECT_EQ(guides[7].color, cv::Scalar(255, 255, 255));
}

TEST(DetectorDrawerTest, ProtractorBlendsTheUpperHalfDiscOnly) {
    cv::Mat frame = blank_frame();
    // The blended values below follow from the weights and the background's share of 16: a face of
    // 50 gives 30 + 16 = 46, a guide channel of 100 gives 76, and one of 255 gives 169. Pixels are
    // addressed as (row, column), so (362, 705) lies halfway from the centre to the guide's end at
    // x 769, y 325.
    DetectorDrawer::draw_protractor(frame, cv::Point(640, 400), 150, true);

    // 0.6 of the overlay over 0.4 of the frame.
    EXPECT_EQ(frame.at<cv::Vec3b>(390, 560), cv::Vec3b(46, 46, 46)) << "face";
    // Middle of the right 30-degree guide, in light red.
    EXPECT_EQ(frame.at<cv::Vec3b>(362, 705), cv::Vec3b(76, 76, 169));
    // Upright ray in white.
    EXPECT_EQ(frame.at<cv::Vec3b>(300, 640), cv::Vec3b(169, 169, 169));
    // Nothing below the centre line nor outside the radius (labels aside).
    cv::Mat below = frame.rowRange(403, frame.rows);
    // The comparison yields a three-channel mask, and countNonZero takes a single channel, hence
    // the reshape. Starting at row 403 leaves room for the thickness of lines drawn along row 400.
    EXPECT_EQ(
        cv::countNonZero(cv::Mat(below != cv::Mat(below.size(), CV_8UC3, BACKGROUND)).reshape(1)),
        0);
    // 200 columns right of the centre, beyond the radius of 150, and one row above the centre
    // line.
    EXPECT_EQ(frame.at<cv::Vec3b>(399, 840), bgr(BACKGROUND));
}

TEST(DetectorDrawerTest, ProtractorHiddenOrWithoutCentreLeavesFrameUntouched) {
    for (bool with_centre : {false, true}) {
        cv::Mat frame = blank_frame();
        std::optional<cv::Point> center;
        if (with_centre) center = cv::Point(640, 400);
        // Each pass has exactly one reason to draw nothing: shown without a centre, then hidden
        // with one.
        DetectorDrawer::draw_protractor(frame, center, 150, /*show=*/!with_centre);
        EXPECT_TRUE(changed_palette(frame).empty()) << "with centre: " << with_centre;
    }
}
