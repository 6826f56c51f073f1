/*
 * Each push runs two stages at once: the worker finds the new frame's markers while the calling
 * thread measures the previous frame with the markers already found for it. push, finish and
 * discard wait for the worker first, since its task writes markers_ and rng_state_.
 */
#include "detector/frame_pipeline.h"

#include <utility>

FramePipeline::FramePipeline(NeedleDetector& detector)
    : detector_(detector), rng_state_(cv::theRNG().state) {}

FramePipeline::~FramePipeline() {
    // The QR step in flight writes into this object's members.
    try {
        worker_.wait();
    } catch (...) {
        // Its error no longer has anyone to go to.
    }
}

std::optional<MeasuredFrame> FramePipeline::push(const cv::Mat& frame) {
    worker_.wait();
    // The old frame and markers move out before the worker starts, because its task reads frame_
    // and overwrites markers_.
    cv::Mat previous = std::exchange(frame_, frame);
    const MarkerSighting previous_markers = std::exchange(markers_, {});
    const bool had_previous = std::exchange(in_flight_, true);
    rng_state_before_flight_ = rng_state_;
    worker_.start([this] {
        cv::theRNG().state = rng_state_;
        markers_ = detector_.detect_markers(frame_);
        rng_state_ = cv::theRNG().state;
    });
    if (!had_previous) return std::nullopt;
    DetectionResult result = detector_.process_frame(previous, previous_markers);
    return MeasuredFrame{std::move(previous), std::move(result)};
}

std::optional<MeasuredFrame> FramePipeline::finish() {
    worker_.wait();
    if (!std::exchange(in_flight_, false)) return std::nullopt;
    DetectionResult result = detector_.process_frame(frame_, markers_);
    markers_ = {};
    return MeasuredFrame{std::exchange(frame_, cv::Mat()), std::move(result)};
}

void FramePipeline::discard() {
    worker_.wait();
    if (!std::exchange(in_flight_, false)) return;
    frame_.release();
    markers_ = {};
    // The next frame then draws the same numbers the forgotten one drew.
    rng_state_ = rng_state_before_flight_;
}
