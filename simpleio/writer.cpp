/*
 * Passes one report at a time to a detached thread and brings the outcome back. write() stores the
 * report and raises postedCount_; run() wakes, does the blocking hid::write with the mutex
 * released, then records the result and makes endedCount_ equal again. Shared fields are touched
 * under mutex_, which the caller itself holds between lockForFork() and unlockAfterFork().
 */
#include "writer.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <thread>

namespace simpleio {

std::shared_ptr<Writer> Writer::start() {
    std::shared_ptr<Writer> writer(new Writer);
    // The thread takes no signal: they are the caller's, and its blocked write must not be cut short. It
    // inherits the mask of the thread that makes it, which gets its own back at once.
    struct AllSignalsBlocked {
        AllSignalsBlocked() {
            sigset_t all;
            sigfillset(&all);
            pthread_sigmask(SIG_SETMASK, &all, &callers);
        }
        ~AllSignalsBlocked() { pthread_sigmask(SIG_SETMASK, &callers, nullptr); }
        sigset_t callers;
    };
    const AllSignalsBlocked blocked;
    // The lambda's copy of the pointer keeps the writer alive until run() returns, even if the
    // caller has dropped its own.
    std::thread([writer] { writer->run(); }).detach();
    return writer;
}

void Writer::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        posted_.wait(lock, [this] { return postedCount_ != endedCount_ || retired_; });
        if (postedCount_ == endedCount_) {
            for (hid::Device* device : leftovers_)
                hid::close(device);
            return;
        }
        // Copied under the lock, so the blocking write needs no shared field and busy() can still
        // answer meanwhile.
        hid::Device* const device = device_;
        const auto report = report_;
        const std::size_t length = length_;
        lock.unlock();
        int errorNumber = 0;
        const bool ok = hid::write(device, report.data(), length, errorNumber);
        lock.lock();
        ok_ = ok;
        errorNumber_ = errorNumber;
        // postedCount_ has not moved since the copy, as no write may be posted while one runs.
        endedCount_ = postedCount_;
        ended_.notify_one();
    }
}

Writer::Result Writer::write(hid::Device* device, const std::uint8_t* report, std::size_t length,
                             Clock::time_point deadline, int& errorNumber) {
    std::unique_lock lock(mutex_);
    device_ = device;
    length_ = std::min(length, report_.size());
    std::copy_n(report, length_, report_.begin());
    startedAt_ = Clock::now();
    const std::uint64_t ticket = ++postedCount_;
    posted_.notify_one();
    // On a timeout errorNumber is left alone, and the late result stays in ok_ until a later write
    // replaces it.
    if (!ended_.wait_until(lock, deadline, [&] { return endedCount_ == ticket; }))
        return Result::Pending;
    errorNumber = errorNumber_;
    return ok_ ? Result::Written : Result::Failed;
}

bool Writer::busy() const {
    std::lock_guard lock(mutex_);
    return postedCount_ != endedCount_;
}

std::chrono::milliseconds Writer::busyFor() const {
    std::lock_guard lock(mutex_);
    if (postedCount_ == endedCount_)
        return std::chrono::milliseconds(0);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - startedAt_);
}

void Writer::retire(std::vector<hid::Device*> leftovers) {
    std::lock_guard lock(mutex_);
    retired_ = true;
    leftovers_ = std::move(leftovers);
    posted_.notify_one();
}

void Writer::lockForFork() {
    mutex_.lock();
}

void Writer::unlockAfterFork() {
    mutex_.unlock();
}

bool Writer::writeRunningAtFork() const {
    // Takes no lock: the caller holds mutex_ since lockForFork(), and std::mutex is not recursive.
    return postedCount_ != endedCount_;
}

}  // namespace simpleio
