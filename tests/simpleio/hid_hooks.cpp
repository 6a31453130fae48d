/*
 * Puts test hooks in front of hidapi's write, timed read and enumerate calls by defining those C
 * functions in the test program and finding the next definitions with dlsym(RTLD_NEXT). One State,
 * guarded by its mutex, holds the hooks and the record of writes. Each intercepted call copies its
 * hook under the lock and runs it after letting go, so a hook may block in a Gate or call writes()
 * without deadlock. Tests install hooks, drive the library, then ask the record and clear it.
 */
#include "hid_hooks.h"

#include <dlfcn.h>
#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace hooks {

namespace {

struct State {
    std::mutex mutex;
    std::function<WriteVerdict(const Bytes&)> before;
    std::function<void(const Bytes&)> after;
    std::function<int(unsigned char*, std::size_t, int, const ReadOn&)> read;
    std::function<void()> enumerate;
    std::vector<Bytes> writes;
};

State& state() {
    static State instance;
    return instance;
}

// The stand-in's own hid_write, next after this program's in the loader's order.
using WriteFunction = int (*)(hid_device*, const unsigned char*, size_t);
WriteFunction realWrite() {
    static const auto function = reinterpret_cast<WriteFunction>(dlsym(RTLD_NEXT, "hid_write"));
    return function;
}

using ReadFunction = int (*)(hid_device*, unsigned char*, size_t, int);
ReadFunction realRead() {
    static const auto function = reinterpret_cast<ReadFunction>(dlsym(RTLD_NEXT, "hid_read_timeout"));
    return function;
}

}  // namespace

void beforeEnumerate(std::function<void()> hook) {
    std::lock_guard lock(state().mutex);
    state().enumerate = std::move(hook);
}

void aroundRead(std::function<int(unsigned char*, std::size_t, int, const ReadOn&)> hook) {
    std::lock_guard lock(state().mutex);
    state().read = std::move(hook);
}

// Takes no lock itself: writes() locks the same non-recursive mutex and hands back a copy to count
// in.
std::size_t countCarrying(std::uint8_t command) {
    const std::vector<Bytes> all = writes();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const Bytes& w) { return carries(w, command); }));
}

void beforeWrite(std::function<WriteVerdict(const Bytes&)> hook) {
    std::lock_guard lock(state().mutex);
    state().before = std::move(hook);
}

void afterWrite(std::function<void(const Bytes&)> hook) {
    std::lock_guard lock(state().mutex);
    state().after = std::move(hook);
}

// A call already under way keeps the copy of the hook it took, so whatever that hook refers to
// must outlive the call.
void clear() {
    std::lock_guard lock(state().mutex);
    state().before = nullptr;
    state().after = nullptr;
    state().read = nullptr;
    state().enumerate = nullptr;
    state().writes.clear();
}

std::vector<Bytes> writes() {
    std::lock_guard lock(state().mutex);
    return state().writes;
}

void Gate::hold() {
    std::unique_lock lock(mutex_);
    // Counted before waiting and announced, so waitForHeldWrite() wakes. With the gate open the
    // count rises and falls under one lock, and no waiter sees it.
    ++held_;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !shut_; });
    --held_;
}

void Gate::open() {
    std::lock_guard lock(mutex_);
    shut_ = false;
    // Held writes and waitForHeldWrite() share one condition, so notify_one could wake the wrong
    // waiter.
    changed_.notify_all();
}

void Gate::shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
}

bool Gate::waitForHeldWrite(std::chrono::seconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return held_ > 0; });
}

std::optional<std::uint8_t> pinsSet(const Bytes& write) {
    // Index 12 needs 13 bytes; a shorter write or another command gives nullopt.
    if (!carries(write, 0x08) || write.size() < 13)
        return std::nullopt;
    return write[12];  // byte 11 of the report
}

bool carries(const Bytes& write, std::uint8_t command) {
    return write.size() >= 2 && write[1] == command;
}

bool waitUntilAsleep(int tid, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
    // Each round reads the file afresh. A thread that has ended has no such file, so the text
    // stays empty and the loop runs to the limit.
    while (std::chrono::steady_clock::now() < until) {
        std::ifstream file(path);
        std::string stat((std::istreambuf_iterator<char>(file)), {});
        // "tid (name) S ...": the state follows the name, which may itself hold blanks or parentheses.
        const auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S')
            return true;
        std::this_thread::yield();
    }
    return false;
}

}  // namespace hooks

extern "C" int hid_write(hid_device* device, const unsigned char* data, size_t length) {
    using namespace hooks;
    const Bytes bytes(data, data + length);
    std::function<WriteVerdict(const Bytes&)> before;
    std::function<void(const Bytes&)> after;
    {
        std::lock_guard lock(state().mutex);
        // Recorded before the hook runs, so a write that is held or answered by the hook already
        // counts.
        state().writes.push_back(bytes);
        before = state().before;
        after = state().after;
    }
    const WriteVerdict verdict = before ? before(bytes) : WriteVerdict{};
    if (verdict.delay.count() > 0)
        std::this_thread::sleep_for(verdict.delay);
    if (verdict.result) {
        errno = verdict.errorNumber;
        return *verdict.result;
    }
    const int written = realWrite()(device, data, length);
    if (after) {
        // The caller may read errno after a failed write, and the hook runs then too, so its own
        // calls must not change it.
        const int saved = errno;
        after(bytes);
        errno = saved;
    }
    return written;
}

extern "C" int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
    using namespace hooks;
    std::function<int(unsigned char*, std::size_t, int, const ReadOn&)> hook;
    {
        std::lock_guard lock(state().mutex);
        hook = state().read;
    }
    const ReadOn next = [device](unsigned char* buffer, std::size_t size, int timeoutMs) {
        return realRead()(device, buffer, size, timeoutMs);
    };
    return hook ? hook(data, length, milliseconds, next) : next(data, length, milliseconds);
}

extern "C" hid_device_info* hid_enumerate(unsigned short vendorId, unsigned short productId) {
    using namespace hooks;
    using EnumerateFunction = hid_device_info* (*)(unsigned short, unsigned short);
    static const auto real = reinterpret_cast<EnumerateFunction>(dlsym(RTLD_NEXT, "hid_enumerate"));
    std::function<void()> hook;
    {
        std::lock_guard lock(state().mutex);
        hook = state().enumerate;
    }
    if (hook)
        hook();
    return real(vendorId, productId);
}
