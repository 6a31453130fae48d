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

// A write to a healthy chip (or the simulated bus) ends within microseconds, so each side waits for the
// other by spinning a little before it sleeps: that saves two thread switches per call. A write that
// takes longer than this falls back to sleeping.
constexpr auto kSpinFor = std::chrono::microseconds(50);
// The I/O thread stays awake this long after a write for the next one.
constexpr auto kIdleSpinFor = std::chrono::microseconds(200);

template <typename Ready>
bool spinUntil(Ready ready, std::chrono::microseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        for (int i = 0; i < 64; ++i) {
            if (ready())
                return true;
            relax();
        }
        if (std::chrono::steady_clock::now() >= until)
            return ready();
    }
}

}  // namespace

// The caller's side and the I/O thread's side on separate cache lines, so that neither's writes slow
// down the other's reads.
struct Writer::State {
    // Written by the caller.
    alignas(64) std::atomic<std::uint64_t> posted{0};
    hid::Device* device = nullptr;
    std::array<std::uint8_t, commands::kReportSize> report{};
    std::size_t length = 0;
    std::atomic<std::int64_t> startedAt{0};  // steady-clock ticks of the running write
    std::atomic<bool> callerSleeping{false};

    // Written by the I/O thread.
    alignas(64) std::atomic<std::uint64_t> done{0};
    bool ok = false;
    int errorNumber = 0;
    std::atomic<bool> workerSleeping{false};

    // Only for sleeping; the fast path takes no lock.
    alignas(64) std::mutex mutex;
    std::condition_variable wake;      // the I/O thread sleeps here
    std::condition_variable finished;  // a caller sleeps here
};

Writer& Writer::instance() {
    // Never destroyed: the thread may still be inside a blocked write when the process exits.
    static Writer* writer = [] {
        auto* created = new Writer(*new State);
        std::thread([created] { created->run(); }).detach();
        return created;
    }();
    return *writer;
}

void Writer::run() {
    State& s = state_;
    std::uint64_t seen = 0;
    const auto posted = [&] { return s.posted.load(std::memory_order_acquire) != seen; };
    for (;;) {
        if (!spinUntil(posted, kIdleSpinFor)) {
            std::unique_lock lock(s.mutex);
            s.workerSleeping.store(true, std::memory_order_seq_cst);
            s.wake.wait(lock, posted);
            s.workerSleeping.store(false, std::memory_order_relaxed);
        }
        seen = s.posted.load(std::memory_order_acquire);
        s.ok = hid::write(s.device, s.report.data(), s.length, s.errorNumber);
        s.done.store(seen, std::memory_order_seq_cst);
        if (s.callerSleeping.load(std::memory_order_seq_cst)) {
            { std::lock_guard lock(s.mutex); }
            s.finished.notify_all();
        }
    }
}

Writer::Result Writer::write(hid::Device* device, const std::uint8_t* report, std::size_t length,
                             Clock::time_point now, Clock::time_point deadline, int& errorNumber) {
    State& s = state_;
    const std::uint64_t ticket = s.posted.load(std::memory_order_relaxed) + 1;
    s.device = device;
    s.length = std::min(length, s.report.size());
    std::copy_n(report, s.length, s.report.begin());
    s.startedAt.store(now.time_since_epoch().count(), std::memory_order_relaxed);
    s.posted.store(ticket, std::memory_order_seq_cst);
    // Pairs with the I/O thread's store of workerSleeping before it checks `posted` under the lock:
    // either it sees the new ticket, or this sees it asleep and wakes it.
    if (s.workerSleeping.load(std::memory_order_seq_cst)) {
        { std::lock_guard lock(s.mutex); }
        s.wake.notify_one();
    }

    const auto finished = [&] { return s.done.load(std::memory_order_acquire) == ticket; };
    bool ended = spinUntil(finished, kSpinFor);
    if (!ended) {
        std::unique_lock lock(s.mutex);
        s.callerSleeping.store(true, std::memory_order_seq_cst);
        ended = s.finished.wait_until(lock, deadline, finished);
        s.callerSleeping.store(false, std::memory_order_relaxed);
    }
    if (!ended)
        return Result::Pending;
    errorNumber = s.errorNumber;
    return s.ok ? Result::Written : Result::Failed;
}

bool Writer::busy() const {
    const State& s = state_;
    return s.done.load(std::memory_order_acquire) != s.posted.load(std::memory_order_acquire);
}

std::chrono::milliseconds Writer::busyFor() const {
    const std::int64_t started = state_.startedAt.load(std::memory_order_relaxed);
    if (!busy())
        return std::chrono::milliseconds(0);
    const auto now = Clock::now().time_since_epoch().count();
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::duration(now - started));
}

}  // namespace simpleio
