/*
 * Hands jobs to one long-lived thread through job_, busy_ and error_, which are touched only under
 * mutex_. Both directions share one condition variable, so each waiter rechecks its own predicate.
 */
#include "detector/side_worker.h"

#include <utility>

// thread_ is declared last, so the mutex, condition variable and flags exist before _run uses
// them.
SideWorker::SideWorker() : thread_([this] { _run(); }) {}

SideWorker::~SideWorker() {
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        quit_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SideWorker::start(std::function<void()> job) {
    // An exception left by the previous job surfaces here, and the new job is then not started.
    wait();
    {
        const std::lock_guard lock(mutex_);
        job_ = std::move(job);
        busy_ = true;
    }
    changed_.notify_all();
}

void SideWorker::wait() {
    std::exception_ptr error;
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_; });
        // Taking the error out clears it, so it is thrown only once.
        error = std::exchange(error_, nullptr);
    }
    if (error) std::rethrow_exception(error);
}

bool SideWorker::second_core_available() { return std::thread::hardware_concurrency() >= 2; }

void SideWorker::_run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_ || quit_; });
        if (quit_ && !busy_) return;
        std::function<void()> job = std::move(job_);
        lock.unlock();
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        // The job's captures go before the caller hears that it ended, since
        // they may refer to the caller's locals.
        job = nullptr;
        lock.lock();
        error_ = error;
        busy_ = false;
        changed_.notify_all();
    }
}
