// A second thread that runs one job at a time beside the caller's own work,
// so that a frame's independent stages can use both cores. The caller starts
// a job, does its own part and then waits; nothing runs on once `wait`
// returns, and destruction waits for a running job.
#pragma once

#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

class SideWorker {
  public:
    SideWorker();
    ~SideWorker();
    SideWorker(const SideWorker&) = delete;
    SideWorker& operator=(const SideWorker&) = delete;

    // Starts `job` on the worker thread; a job still running is waited for
    // first.
    void start(std::function<void()> job);
    // Blocks until the current job, if any, has ended; an exception the job
    // threw is thrown here, in the caller's thread.
    void wait();

    // Whether this machine has a core to spare for a second thread.
    static bool second_core_available();

  private:
    void _run();

    std::mutex mutex_;
    std::condition_variable changed_;
    std::function<void()> job_;
    bool busy_ = false;
    bool quit_ = false;
    std::exception_ptr error_;
    std::thread thread_;
};
