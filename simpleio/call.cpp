#include "call.h"

#include <algorithm>
#include <deque>
#include <mutex>

namespace simpleio {

namespace {

// The calls in the order they arrived; the first holds the turn.
struct Queue {
    std::mutex mutex;
    std::deque<Turn::Waiter*> waiting;
};

Queue& queue() {
    // Never destroyed, as the library's state: a thread may still be in a call while the process exits.
    static Queue* instance = new Queue;
    return *instance;
}

std::string busyText(std::size_t ahead, std::chrono::milliseconds waited) {
    const bool one = ahead == 1;
    return std::to_string(ahead) + (one ? " call of another thread was" : " calls of other threads were") +
           " still ahead of this one after " + std::to_string(waited.count()) +
           " ms, too late to begin within the 1 s bound; nothing was sent";
}

}  // namespace

Call::Call(unsigned reports)
    : started(Clock::now()), deadline(started + kCallBudget), reserve(reports * kReservePerReport) {}

int Call::msLeft() const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

std::chrono::milliseconds Call::sinceStart() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
}

Turn::Turn(Call& call) {
    Queue& q = queue();
    std::unique_lock lock(q.mutex);
    q.waiting.push_back(&waiter_);
    if (q.waiting.size() == 1 ||
        waiter_.woken.wait_until(lock, call.deadline - call.reserve, [this] { return waiter_.served; })) {
        held_ = true;
        return;
    }
    const auto at = std::find(q.waiting.begin(), q.waiting.end(), &waiter_);
    const auto ahead = static_cast<std::size_t>(at - q.waiting.begin());
    q.waiting.erase(at);
    lock.unlock();
    call.failure = {SIMPLEIO_ERROR_BUSY, busyText(ahead, call.sinceStart())};
}

Turn::~Turn() {
    if (!held_)
        return;
    Queue& q = queue();
    std::lock_guard lock(q.mutex);
    q.waiting.pop_front();
    if (!q.waiting.empty()) {
        // Under the lock: once served, the waiter may return and take its Waiter with it.
        q.waiting.front()->served = true;
        q.waiting.front()->woken.notify_one();
    }
}

}  // namespace simpleio
