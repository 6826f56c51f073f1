// Measures camera frames on a thread of its own, so that a slow frame never
// holds up the thread that shows the pictures and runs the buttons and
// countdowns. One frame at a time, and no queue: a frame handed in while
// another is being measured is either refused (`submit`) or kept as the next
// one, in place of any frame kept before (`offer`), so the next frame
// measured is always the newest one handed in.
//
// The measuring job belongs to the caller and runs only on the worker thread,
// only while a frame is in flight. Whatever the job uses (the engine) is the
// caller's again once `wait` or `discard` has returned, until it hands in the
// next frame.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include <opencv2/core.hpp>

#include "detector/detection_result.h"

// What travels with a frame through the measurement, so that a result can be
// told apart from other frames' results and placed in time.
struct FrameTag {
    std::uint64_t ticket = 0;  // the order of hand-in, from 1
    double read_at = 0.0;      // when the frame was read, on the caller's clock
};

struct TaggedFrame {
    cv::Mat frame;
    FrameTag tag;
};

struct TaggedMeasurement {
    cv::Mat frame;
    DetectionResult result;
    FrameTag tag;
};

class BackgroundMeasurer {
  public:
    // Measures the frame handed in. A job that measures frames one behind
    // (a FramePipeline) returns the earlier frame with that frame's own tag,
    // or nothing for the first frame.
    using Job = std::function<std::optional<TaggedMeasurement>(TaggedFrame)>;

    // The worker's random generator starts where the constructing thread's
    // stands (see rng_state_).
    explicit BackgroundMeasurer(Job job);
    // Waits for the frame in flight; its result and any error are lost.
    ~BackgroundMeasurer();
    BackgroundMeasurer(const BackgroundMeasurer&) = delete;
    BackgroundMeasurer& operator=(const BackgroundMeasurer&) = delete;

    // Hands `frame` to the worker when it is free and returns true; the
    // worker then holds its pixels, so the caller must not write into them.
    // Returns false, keeping nothing, while a frame is in flight.
    bool submit(const cv::Mat& frame, double read_at = 0.0);
    // Hands `frame` to the worker: at once when it is free, else as the next
    // frame it starts on, replacing a frame kept before (which is never
    // measured). The worker holds the pixels as with `submit`. Frames handed
    // in at a fixed pace thus keep the worker busy without waiting for the
    // caller's next hand-in, and the frame it starts on is at most one
    // hand-in old.
    void offer(const cv::Mat& frame, double read_at = 0.0);
    // The newest measured frame not yet taken, with its own result; never
    // waits. An error the job threw is thrown here instead, once.
    std::optional<TaggedMeasurement> take();
    // Forgets every frame handed in so far without waiting: a kept frame is
    // never measured, and what the job still returns for the others, result
    // or error, is thrown away. The worker stays busy until the frame it is
    // measuring is done.
    void drop();
    // Drops, then waits until the worker is free.
    void discard();
    // Waits until the frame in flight and a kept frame, if any, are
    // measured; the newest result is kept for `take`.
    void wait();
    // Whether a frame is being measured or kept.
    bool busy() const;

  private:
    void _run();

    Job job_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // The frame the worker starts on next.
    std::optional<TaggedFrame> pending_;
    std::optional<TaggedMeasurement> ready_;
    std::exception_ptr error_;
    bool measuring_ = false;
    bool quit_ = false;
    std::uint64_t last_ticket_ = 0;
    std::uint64_t dropped_through_ = 0;
    // OpenCV's QR search draws from the random generator of the thread it
    // runs on. The worker carries one generator state from frame to frame,
    // taken from the thread that built the measurer, so that a stream of
    // frames is measured exactly as it would be there. Touched by the worker
    // only, once it runs.
    uint64 rng_state_;
    std::thread thread_;
};
