// The I/O thread that keeps the one-second bound when a write blocks.
//
// A write to a chip that has stopped taking reports blocks in the kernel until its USB timeout (5 s), and
// nothing can interrupt it. So every write runs here, and the caller waits only until its own deadline. A
// write still running after that is left to finish on this thread; until it does, busy() is true and the
// operations refuse further I/O at once instead of queueing behind it.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

#include "hid.h"

namespace simpleio {

class Writer {
  public:
    using Clock = std::chrono::steady_clock;

    enum class Result {
        Written,
        Failed,   // the write ended with an error; errorNumber says which
        Pending,  // the deadline passed first; the write goes on, and busy() stays true until it ends
    };

    // The one I/O thread of the process, started on first use and never stopped (a write may still be
    // blocked at exit).
    static Writer& instance();

    // Writes one report (at most 16 bytes) on the I/O thread and waits for it until `deadline`. `now` is
    // the caller's idea of the present, which busyFor() counts from (one clock read fewer per write).
    // Must not be called while busy(), nor from two threads at once.
    Result write(hid::Device* device, const std::uint8_t* report, std::size_t length, Clock::time_point now,
                 Clock::time_point deadline, int& errorNumber);

    bool busy() const;
    // How long the running write has been running; zero when none is.
    std::chrono::milliseconds busyFor() const;

  private:
    struct State;
    explicit Writer(State& state) : state_(state) {}
    void run();
    State& state_;
};

}  // namespace simpleio
