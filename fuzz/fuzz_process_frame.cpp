// Runs the measurement engine over short runs of small, arbitrary frames
// (see FrameScript for how the input becomes frames) and checks what every
// DetectionResult promises about its shape and ranges.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "detector/detector_drawer.h"
#include "detector/needle_detector.h"
#include "detector/needle_detector_test_access.h"
#include "frame_script.h"
#include "fuzz_check.h"

namespace {

constexpr double FRAME_INTERVAL_SEC = 1.0 / 30.0;
constexpr double TIME_JUMP_SEC = 3.5;

bool in_range(double v, double low, double high) {
    return std::isfinite(v) && v >= low && v <= high;
}

bool is_tracked_box(const std::optional<BBox>& b) { return b && b->w >= 10 && b->h >= 10; }

void check_result(const DetectionResult& r, const cv::Mat& frame, double shaft_mm,
                  Estimator estimator) {
    const bool standard = estimator == Estimator::standard;
    // Only the precise estimator marks frames, and only frames with a needle.
    FUZZ_REQUIRE(!r.reliable || (!standard && r.has_needle()));
    const DetectionShape shape = shape_of(r);
    if (shape == DetectionShape::MarkersNotReady) {
        FUZZ_REQUIRE(r.qr_ready == false);
        FUZZ_REQUIRE(!r.qr_l && !r.qr_r && !r.roi_valid && !r.surface_detected);
        return;
    }
    FUZZ_REQUIRE(!r.qr_ready);
    FUZZ_REQUIRE(is_tracked_box(r.qr_l) && is_tracked_box(r.qr_r));
    if (shape == DetectionShape::RegionInvalid || shape == DetectionShape::SurfaceNotFound) {
        FUZZ_REQUIRE(!r.roi && !r.surface_y && !r.needle_detected);
        return;
    }

    FUZZ_REQUIRE(r.roi && r.surface_y && r.needle_detected);
    const auto [left, top, right, bottom] = *r.roi;
    FUZZ_REQUIRE(0 <= left && left < right && right <= frame.cols);
    FUZZ_REQUIRE(0 <= top && top <= bottom && bottom == *r.surface_y);
    FUZZ_REQUIRE(*r.surface_y < frame.rows);

    const bool full = shape == DetectionShape::Full;
    FUZZ_REQUIRE(r.top.has_value() == full && r.bottom.has_value() == full &&
                 r.insert.has_value() == full && r.insertion_mm.has_value() == full &&
                 r.exposed_mm.has_value() == full && r.angle.has_value() == full &&
                 r.raw_insertion_mm.has_value() == full && r.raw_angle.has_value() == full);
    if (!full) {
        FUZZ_REQUIRE(!r.needle_tip && !r.roi_corners);
        return;
    }
    FUZZ_REQUIRE(in_range(*r.raw_angle, 0.0, 90.0));
    FUZZ_REQUIRE(in_range(*r.raw_insertion_mm, 0.0, shaft_mm));
    FUZZ_REQUIRE(0 <= *r.angle && *r.angle <= 90);
    FUZZ_REQUIRE(0 <= *r.insertion_mm && *r.insertion_mm <= shaft_mm);
    // Every standard exposed length carries the 5.0 mm offset, so their mean
    // rounds to 5 or more; the precise one is the shaft less the shown depth.
    FUZZ_REQUIRE(standard ? *r.exposed_mm >= 5 : *r.exposed_mm >= 0);
    if (!standard) FUZZ_REQUIRE(!r.roi_corners);
    if (r.needle_tip) FUZZ_REQUIRE(*r.insertion_mm > 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // One thread: results do not depend on it, and the fuzzing machine's cores
    // are better spent on more inputs.
    cv::setNumThreads(0);
    // Probe the build's QR decoder once, outside any input.
    (void)NeedleDetector::qr_decoder_missing();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const FrameScript script = FrameScript::decode(data, size);

    // QR detection draws from OpenCV's random generator; the same input must
    // replay the same way for a finding to be reproducible.
    // Both estimators take the same frames; the precise one after the
    // standard one, on its own detector and random generator state.
    for (const Estimator estimator : {Estimator::standard, Estimator::precise}) {
        cv::theRNG().state = 0xffffffffu;
        double now = 0.0;
        NeedleDetector detector(
            script.shaft_length_mm, [&now] { return now; }, estimator);
        if (script.literal_qr_calls) NeedleDetectorTestAccess::use_literal_qr_calls(detector);

        std::vector<DetectionResult> results;
        for (const FrameScript::Step& step : script.steps) {
            now += FRAME_INTERVAL_SEC;
            if (step.time_jump) now += TIME_JUMP_SEC;
            if (step.reset) detector.reset();
            if (step.lock) {
                NeedleDetectorTestAccess::lock_markers(detector, step.lock->first,
                                                       step.lock->second);
            }
            const DetectionResult result = detector.process_frame(step.frame);
            check_result(result, step.frame, script.shaft_length_mm, estimator);
            FUZZ_REQUIRE(in_range(detector.mm_per_pixel(), 0.0, 1e9));
            if (script.draw) {
                cv::Mat canvas = step.frame.clone();
                DetectorDrawer::draw_result(canvas, result);
                DetectorDrawer::draw_protractor(canvas, result.insert);
                FUZZ_REQUIRE(canvas.size() == step.frame.size() && canvas.type() == CV_8UC3);
            }
            results.push_back(result);
        }

        if (const auto summary = NeedleDetector::get_evaluation_result(results)) {
            FUZZ_REQUIRE(in_range(summary->depth, 0.0, script.shaft_length_mm));
            FUZZ_REQUIRE(in_range(summary->angle, 0.0, 90.0));
        }
    }
    return 0;
}
