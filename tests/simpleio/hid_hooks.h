// Hooks between the shipped device library and the simulated chip's hidapi, for what the simulated bus
// does not do by itself: a write that takes a millisecond, a write held until the test lets it go, a
// write that reports fewer bytes than it was given, the cable pulled before each write, a read that a
// signal cuts short, a reply longer than a report.
//
// The test program defines hidapi's hid_write and hid_read_timeout itself. The loader looks in the program
// before the libraries it loads, so the library's writes reach this definition first; it runs the hook and
// passes the write on to the stand-in's own hid_write. Link hid_hooks.cpp into one test program only, and
// keep the hooks cleared between its cases (HookedBus does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

namespace hooks {

using Bytes = std::vector<std::uint8_t>;

// What a hook makes of one write, decided before it reaches the chip.
struct WriteVerdict {
    std::chrono::microseconds delay{0};  // taken first, as by a bus that is slow to take the report
    std::optional<int> result;           // returned instead of passing the write on, with errno set
    int errorNumber = 0;
};

// Runs on the library's I/O thread before each write, with the bytes as hidapi got them (the report-id
// byte first). Null: every write passes on at once.
void beforeWrite(std::function<WriteVerdict(const Bytes&)> hook);
// Runs after each write that was passed on, once the stand-in has taken it.
void afterWrite(std::function<void(const Bytes&)> hook);
// Passes a read on to the stand-in's own hid_read_timeout.
using ReadOn = std::function<int(unsigned char* buffer, std::size_t size, int timeoutMs)>;
// Runs in place of each hid_read_timeout, on the calling thread: it may pass the read on (`next`), answer
// it itself, or both. Null: every read passes on.
void aroundRead(
    std::function<int(unsigned char* buffer, std::size_t size, int timeoutMs, const ReadOn& next)> hook);
// Runs before each hid_enumerate (the library's search of the bus), on the calling thread: a slow
// lookup. Null: none.
void beforeEnumerate(std::function<void()> hook);
// Clears the hooks and the record of writes.
void clear();
// Every write that reached the hooks since clear(), passed on or not, in order.
std::vector<Bytes> writes();
// How many writes carried this command since clear().
std::size_t countCarrying(std::uint8_t command);

// Holds writes until it is opened: hold() as a beforeWrite hook's first step.
class Gate {
  public:
    void hold();  // blocks while the gate is shut
    void open();
    void shut();
    // Waits until a write is held at the gate (at most `limit`, so that a broken library fails the
    // test rather than hanging it); false when none came.
    bool waitForHeldWrite(std::chrono::seconds limit = std::chrono::seconds(10));

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool shut_ = true;
    unsigned held_ = 0;
};

// The report of a SET_CLEAR_OUTPUT write as hidapi got it: the pins set (0 for any other report).
std::optional<std::uint8_t> pinsSet(const Bytes& write);
// Whether a write carries this command (byte 0 of the report, after the report-id byte).
bool carries(const Bytes& write, std::uint8_t command);

// Waits until the thread `tid` of this process sleeps (the library keeps a waiting call asleep), at
// most `limit`; false when it does not.
bool waitUntilAsleep(int tid, std::chrono::seconds limit = std::chrono::seconds(10));

}  // namespace hooks
