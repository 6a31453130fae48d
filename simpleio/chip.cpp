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
    if (writer_ == nullptr)
        writer_ = Writer::start();
    return *writer_;
}

bool Chip::writeRunning() const {
    return writer_ != nullptr && writer_->busy();
}

Chip& defaultChip() {
    static Chip* instance = new Chip(Selection{}, false);
    return *instance;
}

}  // namespace simpleio
