// A thread of its own for a long-running command's device calls, so that the main thread can wait for a
// call, a signal and a time at once (signals.h), and end at once when a signal comes during a call.
#pragma once

#include <sys/eventfd.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "command.h"

namespace cli {

// Runs one job at a time. A job's failure (a DeviceError, which reads the library's per-thread last error
// on this thread) is handed back whole to the thread that collects it.
class DeviceThread {
  public:
    DeviceThread() : done_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (done_ < 0) {
            throw std::runtime_error("eventfd failed");
        }
        thread_ = std::thread([this] { serve(); });
    }
    // Only once no job is under way: a call is never cut (endWithCallUnderWay ends the process instead).
    ~DeviceThread() {
        {
            const std::lock_guard lock(mutex_);
            quit_ = true;
        }
        wake_.notify_one();
        thread_.join();
        close(done_);
    }
    DeviceThread(const DeviceThread&) = delete;
    DeviceThread& operator=(const DeviceThread&) = delete;

    void start(std::function<void()> job) {
        {
            const std::lock_guard lock(mutex_);
            job_ = std::move(job);
        }
        wake_.notify_one();
    }
    // Readable once the job has ended.
    int doneFd() const { return done_; }
    // Once doneFd was readable: the job's failure, rethrown, if it had one.
    void collect() {
        std::uint64_t ended = 0;
        [[maybe_unused]] const ssize_t got = read(done_, &ended, sizeof ended);
        const std::lock_guard lock(mutex_);
        if (const std::exception_ptr failure = std::exchange(failure_, nullptr)) {
            std::rethrow_exception(failure);
        }
    }

  private:
    void serve() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return quit_ || job_; });
            if (quit_) {
                return;
            }
            std::function<void()> job = std::exchange(job_, nullptr);
            lock.unlock();
            std::exception_ptr failure;
            try {
                job();
            } catch (...) {
                failure = std::current_exception();
            }
            lock.lock();
            failure_ = failure;
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t put = write(done_, &one, sizeof one);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::function<void()> job_;
    std::exception_ptr failure_;
    bool quit_ = false;
    int done_ = -1;
    std::thread thread_;  // last: it starts once the rest is ready
};

// Ends the process after the end line while a device call is still under way on the device thread: the
// call would end within a second, but the user asked for the end now. _exit runs no destructor that could
// pull the chip's handle or the library away from under that call; what main() would check of the output
// is checked here.
[[noreturn]] inline void endWithCallUnderWay() {
    const bool written = std::fflush(stdout) == 0 && std::ferror(stdout) == 0;
    if (!written) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", kTool);
    }
    std::fflush(stderr);
    _exit(written ? 0 : 1);
}

}  // namespace cli
