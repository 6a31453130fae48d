#include "chip.h"

#include <vector>

#include "writer.h"

namespace simpleio {

Chip::Chip(Selection chosen, bool keepToFirst) : selection(std::move(chosen)), keepsToFirst(keepToFirst) {}

Chip::~Chip() {
    if (writer_ == nullptr) {
        hid::close(device);
        hid::close(abandoned);
        return;
    }
    // No call holds the chip any more, so a running write is on a handle set aside by its call; the
    // thread closes both once it is done.
    std::vector<hid::Device*> leftovers;
    for (hid::Device* open : {device, abandoned}) {
        if (open != nullptr)
            leftovers.push_back(open);
    }
    writer_->retire(std::move(leftovers));
}

Writer& Chip::writer() {
    if (writer_ == nullptr) {
        std::shared_ptr<Writer> started = Writer::start();
        update([&] { writer_ = std::move(started); });
    }
    return *writer_;
}

void Chip::lockForFork() {
    changing_.lock();
    if (writer_ != nullptr)
        writer_->lockForFork();
    turns.lockForFork();
}

void Chip::unlockAfterFork() {
    turns.unlockAfterFork();
    if (writer_ != nullptr)
        writer_->unlockAfterFork();
    changing_.unlock();
}

void Chip::rebuildInChild() {
    const bool writeWasRunning = writer_ != nullptr && writer_->writeRunningAtFork();
    const bool callWasRunning = turns.resetInChild();
    if (writer_ != nullptr) {
        // Its thread stayed in the parent, and shares the writer there, so this frees nothing; the child
        // starts a thread of its own on first need.
        writer_->unlockAfterFork();
        writer_.reset();
    }
    // The handles are the parent's open files: reading on them would take the parent's replies. Closing
    // the child's copy leaves the parent's open.
    if (!callWasRunning && !writeWasRunning) {
        hid::close(device);
        hid::close(abandoned);
    }
    device = nullptr;
    abandoned = nullptr;
    openPath.clear();
    changing_.unlock();
}

bool Chip::writeRunning() const {
    return writer_ != nullptr && writer_->busy();
}

Chip& defaultChip() {
    static Chip* instance = new Chip(Selection{}, false);
    return *instance;
}

}  // namespace simpleio
