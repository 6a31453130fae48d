// The signals that end a long-running command as its normal end, held back and taken when it is ready.
#pragma once

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <stdexcept>

namespace cli {

using Clock = std::chrono::steady_clock;

// What ended a wait: a signal, the file descriptor waited on (a device call done), or the time.
enum class Wake { Signal, Done, Time };

// SIGINT, SIGTERM and SIGHUP end the watch as its normal end. They are held back from the start, in
// every thread (threads started later inherit the mask), and taken through a signalfd while the watch
// waits, for the next read's time or for a device call, so that no line is cut and no call holds one back.
class Signals {
  public:
    Signals() {
        sigemptyset(&set_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&set_, signal);
        }
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
        fd_ = signalfd(-1, &set_, SFD_CLOEXEC | SFD_NONBLOCK);
        if (fd_ < 0) {
            pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
            throw std::runtime_error("signalfd failed");
        }
    }
    ~Signals() {
        close(fd_);
        // One that came after the last wait still ends the process as the user asked.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // Waits until `until` for a signal or for `done` to be readable (-1: none). A signal that had come
    // already wins, also over a `done` that is ready.
    Wake waitFor(Clock::time_point until, int done = -1) {
        for (;;) {
            timespec timeout{};
            const bool forever = until == Clock::time_point::max();
            if (!forever) {
                const auto left = std::max(until - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                timeout = {static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            }
            pollfd fds[2] = {{fd_, POLLIN, 0}, {done, POLLIN, 0}};
            const int ready = ppoll(fds, done >= 0 ? 2 : 1, forever ? nullptr : &timeout, nullptr);
            if (ready < 0 && errno != EINTR) {
                throw std::runtime_error("ppoll failed");
            }
            if (ready > 0 && (fds[0].revents & POLLIN) != 0) {
                signalfd_siginfo info{};
                [[maybe_unused]] const ssize_t got = read(fd_, &info, sizeof info);
                return Wake::Signal;
            }
            if (ready > 0 && (fds[1].revents & POLLIN) != 0) {
                return Wake::Done;
            }
            if (ready == 0 && !forever && Clock::now() >= until) {
                return Wake::Time;
            }
        }
    }
    bool pending() { return waitFor(Clock::now()) == Wake::Signal; }

  private:
    sigset_t set_{};
    sigset_t previous_{};
    int fd_ = -1;
};

}  // namespace cli
