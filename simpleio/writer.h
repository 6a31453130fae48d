// A chip's I/O thread, which keeps the one-second bound when a write blocks.
//
// A write to a chip that has stopped taking reports blocks in the kernel until its USB timeout (5 s), and
// nothing can interrupt it. So every write runs on the chip's own I/O thread, and the caller waits for it
// only until its own deadline. A write still running after that is left to finish there; until it ends,
// busy() is true and the chip's operations refuse further I/O at once instead of queueing behind it. Each
// chip has a thread of its own, so a chip that stalls holds up no other.
//
// One mutex and two condition variables hand each write over and its result back: a report waits for a
// 1 ms USB frame on a real bus, so nothing faster would show.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "hid.h"
#include "simpleio.h"

namespace simpleio {

class Writer {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Result {
        Written,
        Failed,   // the write ended with an error; errorNumber says which
        Pending,  // the deadline passed first; the write goes on, and busy() stays true until it ends
    };

    // Starts an I/O thread. The thread shares the writer, so a write may still be blocked in it after its
    // chip was closed: it runs until retire() and the end of its last write.
    static std::shared_ptr<Writer> start();

    // Writes one report (at most SIMPLEIO_REPORT_SIZE bytes) on the I/O thread and waits for it until
    // `deadline`. Must not be called while busy(), nor from two threads at once: the chip's turn
    // (call.h) sees to both.
    Result write(hid::Device* device, const std::uint8_t* report, std::size_t length,
                 Clock::time_point deadline, int& errorNumber);

    bool busy() const;
    // How long the running write has been running; zero when none is.
    std::chrono::milliseconds busyFor() const;

    // Ends the thread once the running write, if any, has ended, and closes `leftovers` then: handles
    // that a blocked write may still be using. No write may be posted after this.
    void retire(std::vector<hid::Device*> leftovers);

    // fork(): its lock is taken before it so that the child copies whole state, and let go after it in
    // both. The thread stays in the parent; the child asks, under the lock, whether a write was running.
    void lockForFork();
    void unlockAfterFork();
    bool writeRunningAtFork() const;

  private:
    Writer() = default;
    void run();

    mutable std::mutex mutex_;
    std::condition_variable posted_;  // the I/O thread waits here for a write or its retirement
    std::condition_variable ended_;   // the caller waits here for its end
    // Under mutex_. A write is running while postedCount_ differs from endedCount_.
    std::uint64_t postedCount_ = 0;
    std::uint64_t endedCount_ = 0;
    hid::Device* device_ = nullptr;
    std::array<std::uint8_t, SIMPLEIO_REPORT_SIZE> report_{};
    std::size_t length_ = 0;
    Clock::time_point startedAt_{};
    bool ok_ = false;
    int errorNumber_ = 0;
    bool retired_ = false;
    std::vector<hid::Device*> leftovers_;
};

}  // namespace simpleio
