#include "writer.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "commands.h"

namespace simpleio {

namespace {

void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

// A write on a healthy chip (or the simulated bus) ends within microseconds: waiting for it by spinning
// a little avoids two thread switches per call. A slow write falls back to sleeping.
constexpr int kCallerSpins = 2000;
// After a write the I/O thread stays awake this long for the next one, then sleeps.
constexpr int kIdleSpins = 2000;

}  // namespace

struct Writer::State {
    std::mutex mutex;
    std::condition_variable wake;      // the I/O thread waits here for work
    std::condition_variable finished;  // a caller waits here for its write
    bool sleeping = false;             // the I/O thread waits on `wake` (guarded by mutex)
    std::atomic<std::uint64_t> posted{0};
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::int64_t> startedAt{0};  // steady-clock ticks of the running write

    // The job; written by the caller before `posted`, read by the I/O thread after it.
    hid::Device* device = nullptr;
    std::array<std::uint8_t, commands::kReportSize> report{};
    std::size_t length = 0;
    // The outcome; written by the I/O thread before `done`.
    bool ok = false;
    int errorNumber = 0;
};

Writer& Writer::instance() {
    // Never destroyed: the thread may still be inside a blocked write when the process exits.
    static Writer* writer = [] {
        auto* created = new Writer;
        std::thread([created] { created->run(); }).detach();
        return created;
    }();
    return *writer;
}

Writer::State& Writer::state() const {
    static State* s = new State;
    return *s;
}

void Writer::run() {
    State& s = state();
    std::uint64_t seen = 0;
    for (;;) {
        for (int i = 0; i < kIdleSpins && s.posted.load(std::memory_order_acquire) == seen; ++i)
            relax();
        if (s.posted.load(std::memory_order_acquire) == seen) {
            std::unique_lock lock(s.mutex);
            s.sleeping = true;
            s.wake.wait(lock, [&] { return s.posted.load(std::memory_order_acquire) != seen; });
            s.sleeping = false;
        }
        seen = s.posted.load(std::memory_order_acquire);
        s.ok = hid::write(s.device, s.report.data(), s.length, s.errorNumber);
        {
            std::lock_guard lock(s.mutex);
            s.startedAt.store(0, std::memory_order_relaxed);
            s.done.store(seen, std::memory_order_release);
        }
        s.finished.notify_all();
    }
}

Writer::Result Writer::write(hid::Device* device, const std::uint8_t* report, std::size_t length,
                             Clock::time_point deadline, int& errorNumber) {
    State& s = state();
    const std::uint64_t ticket = s.posted.load(std::memory_order_relaxed) + 1;
    bool wake = false;
    {
        std::lock_guard lock(s.mutex);
        s.device = device;
        s.length = std::min(length, s.report.size());
        std::copy_n(report, s.length, s.report.begin());
        s.startedAt.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
        s.posted.store(ticket, std::memory_order_release);
        wake = s.sleeping;
    }
    if (wake)
        s.wake.notify_one();

    bool finished = false;
    for (int i = 0; i < kCallerSpins && !finished; ++i) {
        finished = s.done.load(std::memory_order_acquire) == ticket;
        if (!finished)
            relax();
    }
    if (!finished) {
        std::unique_lock lock(s.mutex);
        finished = s.finished.wait_until(lock, deadline,
                                         [&] { return s.done.load(std::memory_order_acquire) == ticket; });
    }
    if (!finished)
        return Result::Pending;
    errorNumber = s.errorNumber;
    return s.ok ? Result::Written : Result::Failed;
}

bool Writer::busy() const {
    const State& s = state();
    return s.done.load(std::memory_order_acquire) != s.posted.load(std::memory_order_acquire);
}

std::chrono::milliseconds Writer::busyFor() const {
    const std::int64_t started = state().startedAt.load(std::memory_order_relaxed);
    if (started == 0 || !busy())
        return std::chrono::milliseconds(0);
    const auto now = Clock::now().time_since_epoch().count();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(now - started));
}

}  // namespace simpleio
