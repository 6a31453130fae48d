// One call's time and its turn at its chip.
//
// The bound of 1 s counts from the call's start, waiting for its turn included. Calls on one chip take
// their turns in the order they arrive, one at a time; each chip has a queue of its own, so calls on two
// chips run side by side. A call waits for its turn only while it could still do its
// own I/O in time: it keeps a reserve for each report it will exchange with the chip, and when its turn
// has not come by its deadline less that reserve, it gives up with BUSY, having sent nothing. So a call
// that begins its I/O has the time a healthy chip needs, and never fails merely for having waited.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "last_error.h"

namespace simpleio {

using Clock = std::chrono::steady_clock;

// The time a call may take, from its start: the contract's 1 s less room for the work around the I/O
// (the return, the thread switches).
inline constexpr std::chrono::milliseconds kCallBudget{900};
// What a call keeps for each report that it writes or whose reply it awaits. A healthy chip takes one
// report per 1 ms USB frame; the rest is room for a loaded machine that is slow to run a woken thread.
inline constexpr std::chrono::milliseconds kReservePerReport{100};

struct Call {
    // Starts the clock of a call that exchanges `reports` reports with the chip (0 for one that only
    // reads or changes the library's own state).
    explicit Call(unsigned reports);

    // What is left until the deadline, 0 once it has passed.
    int msLeft() const;
    std::chrono::milliseconds sinceStart() const;

    Clock::time_point started;
    Clock::time_point deadline;
    std::chrono::milliseconds reserve;  // the call must begin its I/O by deadline - reserve
    Failure failure;                    // why it failed, once it has
};

class Turn;

// One chip's calls in the order they arrived; the first holds the turn.
class TurnQueue {
  public:
    // fork(): its lock is taken before it, and let go after it in the parent.
    void lockForFork() { mutex_.lock(); }
    void unlockAfterFork() { mutex_.unlock(); }
    // In the child, under the lock taken before fork(): forgets the calls of the parent's threads, none of
    // which came along, and lets go of the lock. Returns whether one of them held the turn.
    bool resetInChild();

  private:
    friend class Turn;
    struct Waiter {
        std::condition_variable woken;
        bool served = false;
    };
    std::mutex mutex_;
    std::deque<Waiter*> waiting_;
};

// A call's turn: held from construction, when held(), until destruction. Without it (the calls ahead
// took too long), call.failure says so: BUSY, how many calls were still ahead, for how long.
class Turn {
  public:
    Turn(TurnQueue& queue, Call& call);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

    bool held() const { return held_; }

  private:
    TurnQueue& queue_;
    // Where this call sleeps until the call ahead of it hands it the turn.
    TurnQueue::Waiter waiter_;
    bool held_ = false;
};

}  // namespace simpleio
