// Measures a stream of frames one frame behind, on two cores: while the
// caller measures a frame past its QR step, the QR step of the next frame
// runs on a second thread. Every frame comes back with exactly the result
// the detector's own process_frame gives for the same frames in the same
// order; only the hand-back is one frame late.
#pragma once

#include <optional>

#include <opencv2/core.hpp>

#include "detector/detection_result.h"
#include "detector/needle_detector.h"
#include "detector/side_worker.h"

struct MeasuredFrame {
    cv::Mat frame;
    DetectionResult result;
};

class FramePipeline {
  public:
    // The detector must outlive the pipeline.
    explicit FramePipeline(NeedleDetector& detector);
    // Waits for the QR step in flight.
    ~FramePipeline();
    FramePipeline(const FramePipeline&) = delete;
    FramePipeline& operator=(const FramePipeline&) = delete;

    // Hands in the next frame and returns the frame handed in before it,
    // measured; nothing for the first frame of a stream. The pipeline holds
    // `frame`'s pixels until they come back: the caller must not write into
    // them meanwhile.
    std::optional<MeasuredFrame> push(const cv::Mat& frame);
    // The frame in flight, measured; nothing when there is none.
    std::optional<MeasuredFrame> finish();
    // Forgets the frame in flight, as if it had never been handed in.
    void discard();
    bool has_frame_in_flight() const { return in_flight_; }

  private:
    NeedleDetector& detector_;
    SideWorker worker_;
    cv::Mat frame_;
    MarkerSighting markers_;
    bool in_flight_ = false;
    // OpenCV's QR search draws from the random generator of the thread it
    // runs on. The QR steps carry one generator state from frame to frame,
    // taken from the thread that built the pipeline, so they draw exactly
    // the numbers they would draw there.
    uint64 rng_state_;
    uint64 rng_state_before_flight_ = 0;
};
