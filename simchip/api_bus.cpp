// The bus as a whole, a private bus for a test process, and the names of the model's values.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "api.h"
#include "bus.h"

namespace simchip {

using namespace detail;

// Lists, finds, removes and resets the devices on the current bus, reads the shared log and turns
// model values into text. Functions that work on the bus file's contents hold its lock meanwhile,
// while find() and atPath() go through devices() and Chip::state(), which lock separately. Removal
// clears flags in a slot, and clearing the log moves a start mark. ScopedBus switches the process
// and its environment to a temporary bus file, then restores the previous one.
std::string describe(const Config& config) {
    return describeConfiguration(config);
}

const char* name(Fault fault) {
    switch (fault) {
        case Fault::None:
            return "none";
        case Fault::Absent:
            return "absent";
        case Fault::RefuseOpen:
            return "refuse-open";
        case Fault::WriteError:
            return "write-error";
        case Fault::NoReply:
            return "no-reply";
        case Fault::ShortReply:
            return "short-reply";
        case Fault::GarbageReply:
            return "garbage-reply";
        case Fault::Acknowledge:
            return "acknowledge";
    }
    // Reached only by a number that matches no enumerator, which a cast can produce.
    return "unknown";
}

const char* name(EepromFault fault) {
    switch (fault) {
        case EepromFault::None:
            return "none";
        case EepromFault::Ignores:
            return "eeprom-ignores";
        case EepromFault::Corrupts:
            return "eeprom-corrupts";
    }
    return "unknown";
}

const char* name(Kind kind) {
    return kind == Kind::Keyboard ? "keyboard" : "mcp2200";
}

std::string Bus::path() {
    return current().path;
}

std::vector<Chip> Bus::devices() {
    Mapping& bus = current();
    Lock lock(bus.file);
    std::vector<unsigned> slots;
    for (unsigned i = 0; i < kMaxDevices; ++i) {
        if (bus.file->devices[i].inUse != 0)
            slots.push_back(i);
    }
    const Device* devices = bus.file->devices;
    // Orders by node number, not by slot: if slots 0 and 1 hold nodes 7 and 4, slot 1 comes first.
    std::sort(slots.begin(), slots.end(),
              [devices](unsigned a, unsigned b) { return devices[a].node < devices[b].node; });
    std::vector<Chip> chips;
    for (unsigned slot : slots)
        chips.push_back(Chip(slot, devices[slot].identity));
    return chips;
}

// With duplicate serial numbers the lowest node wins. The lock is free between listing and
// state(), so a device removed in that gap makes state() throw.
std::optional<Chip> Bus::find(const std::string& serialNumber) {
    for (const Chip& chip : devices()) {
        if (chip.state().serialNumber == serialNumber)
            return chip;
    }
    return std::nullopt;
}

std::optional<Chip> Bus::atPath(const std::string& node) {
    for (const Chip& chip : devices()) {
        if (chip.state().path == node)
            return chip;
    }
    return std::nullopt;
}

// Never throws: called from destructors, where the device may already be gone.
void Bus::remove(const Chip& chip) noexcept {
    std::string error;
    // The non-throwing lookup is needed here, because an exception leaving a noexcept function
    // ends the process.
    Mapping* bus = currentOrNull(error);
    if (bus == nullptr || chip.slot_ >= kMaxDevices)
        return;
    Lock lock(bus->file);
    Device& d = bus->file->devices[chip.slot_];
    // The slot may have been given to another device since; without the identity check a stale
    // handle would remove the newcomer.
    if (d.inUse != 0 && d.identity == chip.identity_)
        removeDevice(d);
}

void Bus::clear() {
    Mapping& bus = current();
    Lock lock(bus.file);
    for (Device& d : bus.file->devices)
        removeDevice(d);
}

void Bus::reset() {
    Mapping& bus = current();
    Lock lock(bus.file);
    for (Device& d : bus.file->devices)
        removeDevice(d);
    // Hides the old lines while sequence numbers keep counting up.
    bus.file->logFrom = bus.file->logNext;
    // Comes after the removals, so that the slots just freed are available.
    if (Device* d = allocate(*bus.file))
        fillFactoryChip(*bus.file, *d);
}

// Returns a plain Chip rather than an Attached, so the caller has no owner object that removes the
// device.
Chip Bus::factoryChip() {
    Mapping& bus = current();
    Lock lock(bus.file);
    Device* d = allocate(*bus.file);
    if (d == nullptr)
        throw std::runtime_error("the simulated bus is full (32 devices)");
    fillFactoryChip(*bus.file, *d);
    return Chip(static_cast<unsigned>(d - bus.file->devices), d->identity);
}

std::vector<std::string> Bus::log() {
    Mapping& bus = current();
    Lock lock(bus.file);
    const BusFile& file = *bus.file;
    std::vector<std::string> lines;
    // The log is a ring indexed by sequence number. With logNext at kLogLines + 5, entries 0 to 4
    // are overwritten and reading starts at 5; the comparison keeps the unsigned subtraction from
    // wrapping on a young log.
    const std::uint64_t oldest = file.logNext > kLogLines ? file.logNext - kLogLines : 0;
    for (std::uint64_t seq = std::max(oldest, file.logFrom); seq < file.logNext; ++seq) {
        lines.push_back(render(file.log[seq % kLogLines]));
    }
    return lines;
}

void Bus::clearLog() {
    Mapping& bus = current();
    Lock lock(bus.file);
    bus.file->logFrom = bus.file->logNext;
}

// ---- ScopedBus

ScopedBus::ScopedBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kelvaro-simchip-XXXXXX.bus").string();
    // The 4 is the length of ".bus", the suffix that must stay after the X's are replaced.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0)
        throw std::runtime_error("cannot make a private simulated bus in " + pattern + ": " +
                                 std::strerror(errno));
    ::close(fd);
    path_ = pattern;
    // Remembered so that a forked child running the destructor leaves its parent's bus alone.
    owner_ = getpid();
    Mapping* mapping = attach(path_, false);
    previousBus_ = peekCurrent();
    if (const char* previous = std::getenv("SIMCHIP_BUS")) {
        // Tells a variable that was unset from one set to an empty string, so the destructor can
        // restore either.
        hadPrevious_ = true;
        previous_ = previous;
    }
    // The variable reaches child processes started later; setCurrent() switches this one.
    setenv("SIMCHIP_BUS", path_.c_str(), 1);
    setCurrent(mapping);
}

ScopedBus::~ScopedBus() {
    if (getpid() != owner_)
        return;
    if (hadPrevious_)
        setenv("SIMCHIP_BUS", previous_.c_str(), 1);
    else
        unsetenv("SIMCHIP_BUS");
    setCurrent(static_cast<Mapping*>(previousBus_));
    ::unlink(path_.c_str());
}

}  // namespace simchip
