/*
 * Runs a measuring job on one worker thread and passes frames in and results out through single
 * slots guarded by one mutex. submit and offer fill pending_; _run moves the frame out, runs the
 * job unlocked and leaves a result in ready_ or an exception in error_, which take collects. One
 * condition variable serves both the sleeping worker and callers blocked in wait, hence
 * notify_all.
 */
#include "detector/background_measurer.h"

#include <utility>

// thread_ is declared last, so every other member is initialized before _run starts; declared
// earlier, it could let the worker lock a mutex not yet constructed.
BackgroundMeasurer::BackgroundMeasurer(Job job)
    : job_(std::move(job)), rng_state_(cv::theRNG().state), thread_([this] { _run(); }) {}

BackgroundMeasurer::~BackgroundMeasurer() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        pending_.reset();
    }
    changed_.notify_all();
    // The join must come after the lock is let go, since the worker needs the mutex to finish its
    // frame and see quit_.
    thread_.join();
}

bool BackgroundMeasurer::submit(const cv::Mat& frame, double read_at) {
    {
        const std::lock_guard lock(mutex_);
        if (measuring_ || pending_) return false;
        pending_ = TaggedFrame{frame, FrameTag{++last_ticket_, read_at}};
    }
    changed_.notify_all();
    return true;
}

void BackgroundMeasurer::offer(const cv::Mat& frame, double read_at) {
    // Declared first, so a replaced frame is freed after the lock is let go.
    std::optional<TaggedFrame> replaced;
    {
        const std::lock_guard lock(mutex_);
        replaced = std::exchange(pending_, TaggedFrame{frame, FrameTag{++last_ticket_, read_at}});
    }
    changed_.notify_all();
}

std::optional<TaggedMeasurement> BackgroundMeasurer::take() {
    std::optional<TaggedMeasurement> measured;
    std::exception_ptr error;
    {
        const std::lock_guard lock(mutex_);
        error = std::exchange(error_, nullptr);
        measured = std::exchange(ready_, std::nullopt);
    }
    if (error) std::rethrow_exception(error);
    return measured;
}

void BackgroundMeasurer::drop() {
    // Declared first, so the forgotten frames are freed after the lock is let go.
    std::optional<TaggedMeasurement> forgotten;
    std::optional<TaggedFrame> never_measured;
    const std::lock_guard lock(mutex_);
    // Marks all tickets so far as dead: after a drop at ticket 5, a job that lags one frame
    // returns 5 while handling 6, which is discarded, but 6, returned with 7, is kept.
    dropped_through_ = last_ticket_;
    forgotten = std::exchange(ready_, std::nullopt);
    never_measured = std::exchange(pending_, std::nullopt);
    error_ = nullptr;
}

void BackgroundMeasurer::discard() {
    drop();
    wait();
}

void BackgroundMeasurer::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !measuring_ && !pending_; });
}

bool BackgroundMeasurer::busy() const {
    const std::lock_guard lock(mutex_);
    return measuring_ || pending_;
}

void BackgroundMeasurer::_run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_.has_value() || quit_; });
        if (quit_) return;
        TaggedFrame frame = std::move(*pending_);
        pending_.reset();
        measuring_ = true;
        const std::uint64_t ticket = frame.tag.ticket;
        lock.unlock();

        std::optional<TaggedMeasurement> measured;
        std::exception_ptr error;
        cv::theRNG().state = rng_state_;
        try {
            measured = job_(std::move(frame));
        } catch (...) {
            error = std::current_exception();
        }
        rng_state_ = cv::theRNG().state;

        lock.lock();
        if (measured && measured->tag.ticket > dropped_through_) {
            // Replaces a result nobody took: the newest frame wins.
            std::swap(ready_, measured);
        }
        // An exception carries no tag, so the ticket of the frame handed in stands for it.
        if (error && ticket > dropped_through_) error_ = error;
        measuring_ = false;
        changed_.notify_all();
        // A replaced or dropped frame is freed outside the lock.
        lock.unlock();
        measured.reset();
        lock.lock();
    }
}
