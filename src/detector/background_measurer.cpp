#include "detector/background_measurer.h"

#include <utility>

BackgroundMeasurer::BackgroundMeasurer(Job job)
    : job_(std::move(job)), rng_state_(cv::theRNG().state), thread_([this] { _run(); }) {}

BackgroundMeasurer::~BackgroundMeasurer() {
    {
        const std::lock_guard lock(mutex_);
        quit_ = true;
        pending_.reset();
    }
    changed_.notify_all();
    thread_.join();
}

bool BackgroundMeasurer::submit(const cv::Mat& frame, double read_at) {
    {
        const std::lock_guard lock(mutex_);
        if (in_flight_) return false;
        in_flight_ = true;
        pending_ = TaggedFrame{frame, FrameTag{++last_ticket_, read_at}};
    }
    changed_.notify_all();
    return true;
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
    // Declared first, so the forgotten frame is freed after the lock is let go.
    std::optional<TaggedMeasurement> forgotten;
    const std::lock_guard lock(mutex_);
    dropped_through_ = last_ticket_;
    forgotten = std::exchange(ready_, std::nullopt);
    error_ = nullptr;
}

void BackgroundMeasurer::discard() {
    drop();
    wait();
}

void BackgroundMeasurer::wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !in_flight_; });
}

bool BackgroundMeasurer::busy() const {
    const std::lock_guard lock(mutex_);
    return in_flight_;
}

void BackgroundMeasurer::_run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return pending_.has_value() || quit_; });
        if (quit_) return;
        TaggedFrame frame = std::move(*pending_);
        pending_.reset();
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
        if (error && ticket > dropped_through_) error_ = error;
        in_flight_ = false;
        changed_.notify_all();
        // A replaced or dropped frame is freed outside the lock.
        lock.unlock();
        measured.reset();
        lock.lock();
    }
}
