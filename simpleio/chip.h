// One chip as the library keeps it: which interface it is, the handle kept open to it, its turn queue and
// its I/O thread. The process-wide operations use one such chip, whose selection they change; each
// handle of the handle API is another, whose interface is fixed when it is opened. Every field but the
// queue is used only under the chip's turn (call.h). The turn's holder changes the selection, the kept
// handles and the I/O thread under the chip's short lock as well (update()), which fork() takes, so that
// a child never copies them half-changed.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "call.h"
#include "hid.h"
#include "simpleio.h"

namespace simpleio {

class Writer;

// Which interface a chip is: both ids always; the serial number and node when chosen ("": any).
struct Selection {
    std::uint16_t vendorId = SIMPLEIO_FACTORY_VENDOR_ID;
    std::uint16_t productId = SIMPLEIO_FACTORY_PRODUCT_ID;
    std::string serialNumber;
    std::string path;
};

class Chip {
  public:
    // `keepToFirst`: once opened, the chip keeps to the interface it found (by its serial number when it
    // has one, else by its node), so that a reopen after a replug never lands on another chip with the
    // same ids.
    Chip(Selection chosen, bool keepToFirst);
    // Closes the handles, or leaves them to the I/O thread to close once a write blocked on them ends.
    ~Chip();
    Chip(const Chip&) = delete;
    Chip& operator=(const Chip&) = delete;

    // The chip's I/O thread, started on first use.
    Writer& writer();
    bool writeRunning() const;

    // Runs `edit`, which changes the selection, device, openPath, lastOpened or abandoned, under the
    // chip's short lock. Nothing else is done under it.
    template <typename Edit>
    void update(Edit edit) {
        const std::lock_guard lock(changing_);
        edit();
    }

    // fork() (fork.cpp): the chip's short locks are taken before it and let go after it in the parent. The
    // child rebuilds the chip as a fresh process would find it: the calls and the I/O thread of the
    // parent's threads forgotten, the kept handles let go of without a write (closed, unless a call or a
    // write of the parent was inside one at the fork: then they are left alone, since the child cannot
    // know what it was changing), its selection and what it last opened kept.
    void lockForFork();
    void unlockAfterFork();
    void rebuildInChild();

    Selection selection;
    const bool keepsToFirst;
    hid::Device* device = nullptr;
    std::string openPath;  // the node `device` was opened at
    // What the chip was last opened on, kept while it is closed between calls.
    hid::DeviceInfo lastOpened;
    // A handle whose write was still blocked when its call gave up: the first call after that write has
    // ended closes it.
    hid::Device* abandoned = nullptr;
    // A call gave up waiting for a READ_ALL reply that may still come: until one is drained, the next
    // read-back asks twice and takes only the second reply (exchange.cpp).
    bool replyOwed = false;
    TurnQueue turns;

  private:
    std::mutex changing_;
    std::shared_ptr<Writer> writer_;
};

// The chip of the process-wide operations. Never destroyed: a write may still be blocked at exit.
Chip& defaultChip();

}  // namespace simpleio
