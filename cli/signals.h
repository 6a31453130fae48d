// The signals that end a long-running command as its normal end, held back and taken when it is ready.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <ctime>

namespace cli {

using Clock = std::chrono::steady_clock;

// SIGINT, SIGTERM and SIGHUP end the watch as its normal end: they are held back from the start, and
// taken while it waits between reads or as soon as a read returns, so that no read or line is cut.
class Signals {
  public:
    Signals() {
        sigemptyset(&set_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&set_, signal);
        }
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~Signals() {
        // One that came after the last wait still ends the process as the user asked.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // Waits until `until`; true when a signal came first (or had come already).
    bool waitUntil(Clock::time_point until) {
        for (;;) {
            const auto left = std::max(until - Clock::now(), Clock::duration::zero());
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            if (sigtimedwait(&set_, nullptr, &timeout) > 0) {
                return true;
            }
            if (left == Clock::duration::zero()) {
                return false;
            }
        }
    }
    bool pending() { return waitUntil(Clock::now()); }

  private:
    sigset_t set_{};
    sigset_t previous_{};
};

}  // namespace cli
