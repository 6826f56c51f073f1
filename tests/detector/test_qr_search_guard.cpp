// Long thin frames made OpenCV's QR search enlarge them to a 512-pixel short
// side: seconds and hundreds of megabytes per frame. The engine now searches
// frames stretched beyond 8 : 1 for no markers. These tests pin where that
// limit lies and that such frames behave like frames without markers.
#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "detector/needle_detector_test_access.h"

using A = NeedleDetectorTestAccess;

namespace {

// A frame of the given size, white, with two QR codes of 5 pixels a module
// (about 105 pixels high) near its left and right ends.
cv::Mat two_codes(cv::Size size) {
    cv::Mat frame(size, CV_8UC3, cv::Scalar::all(255));
    cv::Mat code;
    cv::QRCodeEncoder::create()->encode("ORVELIN", code);
    cv::Mat big;
    cv::resize(code, big, cv::Size(), 5, 5, cv::INTER_NEAREST);
    cv::cvtColor(big, big, cv::COLOR_GRAY2BGR);
    const int top = (size.height - big.rows) / 2;
    big.copyTo(frame(cv::Rect(12, top, big.cols, big.rows)));
    big.copyTo(frame(cv::Rect(size.width - 12 - big.cols, top, big.cols, big.rows)));
    return frame;
}

}  // namespace

TEST(QrSearchGuard, CodesAreFoundUpToEightToOneAndNotBeyond) {
    struct Case {
        cv::Size size;
        bool searched;
    };
    const Case cases[] = {
        {{1040, 130}, true},   // exactly 8 : 1
        {{1048, 130}, false},  // just beyond
        {{1400, 130}, false},
    };
    for (const Case& c : cases) {
        NeedleDetector detector;
        const auto [left, right] = A::detect_qr_pair(detector, two_codes(c.size));
        EXPECT_EQ(left.has_value(), c.searched) << c.size;
        EXPECT_EQ(right.has_value(), c.searched) << c.size;
        if (left && right) {
            EXPECT_LT(left->center_x(), right->center_x());
        }
    }
    // The limit holds either way round.
    cv::Mat upright;
    cv::rotate(two_codes({1048, 130}), upright, cv::ROTATE_90_CLOCKWISE);
    NeedleDetector detector;
    EXPECT_FALSE(A::detect_qr_pair(detector, upright).first.has_value());
}

TEST(QrSearchGuard, ThinFramesActLikeFramesWithoutMarkers) {
    double now = 0.0;
    const cv::Size thin_sizes[] = {{4000, 21}, {21, 4000}, {5000, 600}, {1, 20000}};

    // Before a lock they leave the tracker warming up.
    NeedleDetector fresh(40.0, [&now] { return now; });
    for (const cv::Size& size : thin_sizes) {
        now += 5.0;  // past the warm-up: a single sighting would lock at once
        cv::Mat frame(size, CV_8UC3);
        cv::randu(frame, 0, 256);
        const DetectionResult r = fresh.process_frame(frame);
        EXPECT_EQ(shape_of(r), DetectionShape::MarkersNotReady) << size;
    }

    // After a lock the held pair goes on measuring them.
    NeedleDetector locked(40.0, [&now] { return now; });
    A::lock_markers(locked, {0, 0, 10, 10}, {30, 0, 10, 10});
    for (const cv::Size& size : thin_sizes) {
        const DetectionResult r = locked.process_frame(cv::Mat(size, CV_8UC3, cv::Scalar::all(0)));
        EXPECT_TRUE(r.qr_detected) << size;
        EXPECT_EQ(r.qr_l, (BBox{0, 0, 10, 10})) << size;
        EXPECT_EQ(r.qr_r, (BBox{30, 0, 10, 10})) << size;
    }
}
