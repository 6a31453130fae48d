/*
 * Limits a call's time and lets the calls on one queue run in arrival order. Constructing a Turn
 * queues its waiter and sleeps until the Turn ahead, in its destructor, marks it served; one that
 * gives up leaves its reason in the Call. The queue's mutex guards both the deque and the served
 * flags.
 */
#include "call.h"

#include <algorithm>

namespace simpleio {

namespace {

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

Turn::Turn(TurnQueue& queue, Call& call) : queue_(queue) {
    std::unique_lock lock(queue_.mutex_);
    auto& waiting = queue_.waiting_;
    waiting.push_back(&waiter_);
    // With 3 reports the reserve is 300 ms, so the wait ends 600 ms after the call's start. The
    // predicate is judged once more at the timeout, so a turn handed over just then is still
    // taken.
    if (waiting.size() == 1 ||
        waiter_.woken.wait_until(lock, call.deadline - call.reserve, [this] { return waiter_.served; })) {
        held_ = true;
        return;
    }
    const auto at = std::find(waiting.begin(), waiting.end(), &waiter_);
    const auto ahead = static_cast<std::size_t>(at - waiting.begin());
    // A waiter not yet served is never at the front, so there is no turn to pass on, but its
    // pointer must leave the queue before the Waiter is destroyed.
    waiting.erase(at);
    lock.unlock();
    call.failure = {SIMPLEIO_ERROR_BUSY, busyText(ahead, call.sinceStart())};
}

Turn::~Turn() {
    if (!held_)
        return;
    std::lock_guard lock(queue_.mutex_);
    auto& waiting = queue_.waiting_;
    waiting.pop_front();
    if (!waiting.empty()) {
        // Under the lock: once served, the waiter may return and take its Waiter with it.
        waiting.front()->served = true;
        waiting.front()->woken.notify_one();
    }
}

bool TurnQueue::resetInChild() {
    const bool held = !waiting_.empty();
    waiting_.clear();  // only pointers to the parent's threads' waiters, which are not touched
    mutex_.unlock();
    return held;
}

}  // namespace simpleio
