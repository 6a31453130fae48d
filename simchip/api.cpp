// The test and demo API of simchip.h over the shared bus file.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "bus.h"
#include "mcp2200.h"

namespace simchip {

using namespace detail;

namespace {

// Runs `body` on the device a Chip was made for, under the bus's lock.
template <typename Body>
auto onDevice(unsigned slot, std::uint64_t identity, Body body) {
    // The lock is held from the check until the body has returned, so the device can't be removed
    // or its slot given away in between. The body gets references into the shared bus; callers
    // hand back values, so nothing points into the bus once the lock is gone.
    Mapping& bus = current();
    Lock lock(bus.file);
    // The bound comes first because it guards the array index. The identity then tells this Chip's
    // device from a later one in the same slot. Plugged is not asked, so an unplugged chip can
    // still be read, set and replugged.
    if (slot >= kMaxDevices || bus.file->devices[slot].inUse == 0 ||
        bus.file->devices[slot].identity != identity)
        throw std::runtime_error("the simulated device is no longer on the bus " + bus.path);
    return body(*bus.file, bus.file->devices[slot]);
}

// Node 3 gives "/dev/hidraw3". Bus::atPath compares against this very text.
std::string nodeOf(const Device& d) {
    return "/dev/hidraw" + std::to_string(d.node);
}

// A READ_ALL reply's full length: a short one has fewer bytes.
constexpr unsigned kReadAllReply = 16;

// Shared by the setter on a live Chip and by the Builder, so a wrong limit is refused where it is
// given, before plug() takes a slot.
void checkInputQueueLimit(unsigned reports) {
    if (reports < 1 || reports > kMaxInputQueue)
        throw std::invalid_argument("an input queue holds 1 to " + std::to_string(kMaxInputQueue) +
                                    " reports, not " + std::to_string(reports));
}

// The caller holds the lock. Only the two flags change; the identity stays behind in the slot,
// which is why the lookups test inUse as well as the identity.
void removeDevice(Device& d) {
    d.inUse = 0;
    d.plugged = 0;
}

}  // namespace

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
    // Reached by a number that matches no enumerator, which is possible because Chip::fault()
    // casts whatever the bus file holds.
    return "unknown";
}

// Any kind other than Keyboard reads as mcp2200, an unknown number included.
const char* name(Kind kind) {
    return kind == Kind::Keyboard ? "keyboard" : "mcp2200";
}

// ---- Chip

Kind Chip::kind() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return static_cast<Kind>(d.kind); });
}

std::uint16_t Chip::vendorId() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return d.vendorId; });
}

std::uint16_t Chip::productId() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return d.productId; });
}

std::string Chip::serialNumber() const {
    // The string is built under the lock, so the caller owns a copy that later changes on the bus
    // don't touch.
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return std::string(d.serial); });
}

std::string Chip::manufacturer() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return std::string(d.manufacturer); });
}

std::string Chip::product() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return std::string(d.product); });
}

std::string Chip::path() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return nodeOf(d); });
}

Usage Chip::usage() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return Usage{d.usagePage, d.usage}; });
}

Config Chip::config() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return configOf(d); });
}

std::uint32_t Chip::baudRate() const {
    // The lock is taken and released inside config(); the conversion then works on the returned
    // copy.
    return mcp2200::baudRateOf(config().divisor);
}

std::uint8_t Chip::latch() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return d.latch; });
}

std::uint8_t Chip::inputLevels() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return d.inputLevels; });
}

std::uint8_t Chip::pinLevels() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return pinLevelsOf(d); });
}

Fault Chip::fault() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return static_cast<Fault>(d.fault); });
}

unsigned Chip::pendingStalls() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return unsigned{d.stallWrites}; });
}

bool Chip::logsToStderr() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return d.logToStderr != 0; });
}

bool Chip::plugged() const {
    // This doesn't go through onDevice: a device that was removed, or whose slot now holds
    // another, must give false here, where onDevice would throw.
    Mapping& bus = current();
    Lock lock(bus.file);
    const Device& d = bus.file->devices[slot_];
    return d.inUse != 0 && d.identity == identity_ && d.plugged != 0;
}

Counters Chip::counters() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // All five are read under one lock, so they belong to the same moment. They are passed by
        // position, so their order must follow the fields of Counters.
        return (Counters{d.opens, d.reportsWritten, d.reportsRead, d.readTimeouts, d.failedWrites});
    });
}

void Chip::setInputLevels(std::uint8_t levels) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { d.inputLevels = levels; });
}

void Chip::setInputLevel(unsigned pin, bool high) {
    // Checked before the shift: pin 7 gives 0x80, while pin 8 would give 0x100, which the cast to
    // eight bits would turn into no pin at all.
    if (pin > 7)
        throw std::invalid_argument("pin " + std::to_string(pin) + " is out of range 0 to 7");
    const auto bit = static_cast<std::uint8_t>(1u << pin);
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // With levels 0x05, pin 1 high gives 0x07 and pin 0 low gives 0x04; the other pins keep
        // their level.
        d.inputLevels = static_cast<std::uint8_t>(high ? d.inputLevels | bit : d.inputLevels & ~bit);
    });
}

void Chip::inject(Fault fault) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // A chip has one fault at a time, so this replaces the earlier one. Stalled writes and a
        // pending unplug are kept apart and stay as they are.
        d.fault = static_cast<std::uint32_t>(fault);
        // Forgets a length chosen earlier: after injectShortReply(3), inject(Fault::ShortReply)
        // goes back to the default length.
        d.replyLength = 0;
    });
}

void Chip::injectShortReply(unsigned bytes) {
    // Sixteen bytes would be a whole reply and zero none at all, so neither counts as short.
    if (bytes < 1 || bytes >= kReadAllReply)
        throw std::invalid_argument("a short reply has 1 to 15 bytes, not " + std::to_string(bytes));
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.fault = static_cast<std::uint32_t>(Fault::ShortReply);
        d.replyLength = bytes;
    });
}

unsigned Chip::shortReplyLength() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // Zero stands for "no length chosen", which is why injectShortReply refuses it.
        return d.replyLength != 0 ? d.replyLength : kDefaultShortReply;
    });
}

void Chip::setInputQueueLimit(unsigned reports) {
    checkInputQueueLimit(reports);
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { d.inputLimit = reports; });
}

unsigned Chip::inputQueueLimit() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return inputLimitOf(d); });
}

void Chip::stallWrites(std::chrono::milliseconds duration, unsigned writes) {
    // Clamped while still signed and wide: -5 ms becomes 1 instead of wrapping to a huge unsigned
    // number, and anything above an hour becomes 3,600,000, which fits 32 bits.
    const auto ms = static_cast<std::uint32_t>(
        std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, 3'600'000));
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.stallWrites = writes;
        d.stallMs = ms;
    });
}

void Chip::queueInputReport(const std::vector<std::uint8_t>& report) {
    // The message spells the limit out, so it has to be kept in step with kMaxInputReport.
    if (report.empty() || report.size() > kMaxInputReport)
        throw std::invalid_argument("an input report has 1 to 64 bytes");
    onDevice(slot_, identity_,
             [&](BusFile& bus, Device& d) { pushInput(bus, d, report.data(), report.size()); });
}

void Chip::unplugAfter(unsigned reports) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // Zero means now: nothing is left pending and the chip goes at once, under the same lock.
        // Otherwise the countdown is armed, and since replugAfter uses the same two fields, the
        // later call of the two wins.
        d.unplugPending = reports == 0 ? kNoUnplug : kUnplugOnly;
        d.unplugCountdown = reports;
        if (reports == 0)
            unplugNow(d);
    });
}

std::optional<unsigned> Chip::unplugsAfter() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // A pending replug gives nullopt here and shows in replugsAfter instead, so at most one of
        // the two has a value.
        return d.unplugPending == kUnplugOnly ? std::optional<unsigned>(d.unplugCountdown) : std::nullopt;
    });
}

void Chip::replugAfter(unsigned reports) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // As in unplugAfter, but the pending kind also brings the chip back; zero does both at
        // once.
        d.unplugPending = reports == 0 ? kNoUnplug : kUnplugAndReplug;
        d.unplugCountdown = reports;
        if (reports == 0)
            replugNow(d);
    });
}

std::optional<unsigned> Chip::replugsAfter() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // Going from a value to nullopt is how a caller can tell that the armed replug has
        // happened, provided nothing else cleared or replaced it.
        return d.unplugPending == kUnplugAndReplug ? std::optional<unsigned>(d.unplugCountdown)
                                                   : std::nullopt;
    });
}

void Chip::unplug() {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { unplugNow(d); });
}

void Chip::replug() {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { replugNow(d); });
}

void Chip::clearFault() {
    // Ends what was injected or armed, but doesn't plug the chip back in: one that has already
    // left needs replug() as well. Configuration, latch and counters are left alone.
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.fault = 0;
        d.replyLength = 0;
        d.stallWrites = 0;
        d.unplugPending = kNoUnplug;
    });
}

void Chip::setUsbTime(bool on) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { d.usbTime = on ? 1 : 0; });
}

bool Chip::keepsUsbTime() const {
    return onDevice(slot_, identity_, [&](BusFile&, Device& d) { return d.usbTime != 0; });
}

void Chip::setLogToStderr(bool on) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { d.logToStderr = on ? 1 : 0; });
}

void Chip::resetCounters() {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.opens = d.reportsWritten = d.reportsRead = d.readTimeouts = d.failedWrites = 0;
    });
}

void Chip::clearLog() {
    // Only this chip's starting point moves. The entries stay in the shared log, so Bus::log()
    // still shows them.
    onDevice(slot_, identity_, [&](BusFile& bus, Device& d) { d.logFrom = bus.logNext; });
}

std::vector<std::string> Chip::log() const {
    return onDevice(slot_, identity_, [&](BusFile& bus, Device& d) {
        std::vector<std::string> lines;
        const std::uint64_t oldest = bus.logNext > kLogLines ? bus.logNext - kLogLines : 0;
        // Starts at the latest of three points: the oldest line not overwritten, the last clearing
        // of the whole log, and the last clearing for this chip.
        for (std::uint64_t seq = std::max({oldest, bus.logFrom, d.logFrom}); seq < bus.logNext; ++seq) {
            const LogEntry& entry = bus.log[seq % kLogLines];
            // Lines of all devices are mixed in the ring. Matching by identity, not slot, leaves
            // out those of an earlier device in the same slot.
            if (entry.identity == d.identity) {
                lines.push_back(render(entry));
            }
        }
        return lines;
    });
}

// ---- Builder

struct Builder::Settings {
    Kind kind = Kind::Mcp2200;
    // Optional, so that "not set" differs from a set value, zero ids included. plug() fills the
    // gaps by kind, so kind() may be called before or after the other setters.
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
    std::optional<std::string> serial;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    Config config;
    std::uint8_t latch = 0;
    std::uint8_t inputLevels = 0;
    bool logToStderr = false;
    std::optional<Usage> usage;
    unsigned inputQueueLimit = kHidrawQueue;
    bool usbTime = false;
};

Builder::Builder() : settings_(std::make_shared<Settings>()) {}

Builder& Builder::kind(Kind kind) {
    // Like the other setters, this only records the value and returns the builder for chaining;
    // the bus is untouched until plug(), and the last call wins.
    settings_->kind = kind;
    return *this;
}

Builder& Builder::ids(std::uint16_t vendorId, std::uint16_t productId) {
    settings_->ids = {vendorId, productId};
    return *this;
}

Builder& Builder::serialNumber(std::string serial) {
    settings_->serial = std::move(serial);
    return *this;
}

Builder& Builder::manufacturer(std::string text) {
    settings_->manufacturer = std::move(text);
    return *this;
}

Builder& Builder::product(std::string text) {
    settings_->product = std::move(text);
    return *this;
}

Builder& Builder::config(const Config& config) {
    settings_->config = config;
    return *this;
}

Builder& Builder::latch(std::uint8_t latch) {
    settings_->latch = latch;
    return *this;
}

Builder& Builder::inputLevels(std::uint8_t levels) {
    settings_->inputLevels = levels;
    return *this;
}

Builder& Builder::logToStderr(bool on) {
    settings_->logToStderr = on;
    return *this;
}

Builder& Builder::usage(std::uint16_t page, std::uint16_t usage) {
    settings_->usage = Usage{page, usage};
    return *this;
}

Builder& Builder::usbTime(bool on) {
    settings_->usbTime = on;
    return *this;
}

Builder& Builder::inputQueueLimit(unsigned reports) {
    checkInputQueueLimit(reports);
    settings_->inputQueueLimit = reports;
    return *this;
}

Attached Builder::plug() const {
    // Settings are only read here, so one builder can plug several devices, each in its own slot.
    // A serial number set by hand is then the same on all of them.
    const Settings& s = *settings_;
    const bool keyboard = s.kind == Kind::Keyboard;
    const auto ids = s.ids.value_or(keyboard ? std::pair{kKeyboardVendorId, kKeyboardProductId}
                                             : std::pair{kFactoryVendorId, kFactoryProductId});
    const std::string manufacturer = s.manufacturer.value_or(keyboard ? "Generic" : "Kelvaro simulator");
    const std::string product = s.product.value_or(keyboard ? "USB Keyboard" : "MCP2200 (simulated)");
    const Usage usage = s.usage.value_or(keyboard ? kKeyboardUsage : kVendorDefinedUsage);

    Mapping& bus = current();
    Lock lock(bus.file);
    // The lock covers allocation and filling, so nobody who takes it sees a half-filled device.
    Device* d = allocate(*bus.file);
    if (d == nullptr)
        throw std::runtime_error("the simulated bus is full (32 devices)");
    d->kind = static_cast<std::uint32_t>(s.kind);
    d->vendorId = ids.first;
    d->productId = ids.second;
    if (s.serial)
        copyText(d->serial, *s.serial);
    else
        autoSerial(*bus.file, d->serial);
    copyText(d->manufacturer, manufacturer);
    copyText(d->product, product);
    setConfig(*d, s.config);
    // The latch comes from its own setting, 0 unless given, and not from the configuration's
    // default outputs.
    d->latch = s.latch;
    d->inputLevels = s.inputLevels;
    d->logToStderr = s.logToStderr ? 1 : 0;
    d->usagePage = usage.page;
    d->usage = usage.usage;
    d->inputLimit = s.inputQueueLimit;
    d->usbTime = s.usbTime ? 1 : 0;
    // The slot is the entry's position in the array: the third entry gives 2. The identity goes
    // with it so that the Chip can notice when the slot changes hands.
    return Attached(Chip(static_cast<unsigned>(d - bus.file->devices), d->identity));
}

// ---- Attached

Attached::Attached(Attached&& other) noexcept : chip_(other.chip_), owner_(other.owner_) {
    // Ownership moves, so the device is removed once and not also when the source is destroyed.
    other.owner_ = false;
}

Attached& Attached::operator=(Attached&& other) noexcept {
    // Without this test, assigning to itself would take its own device off the bus. Otherwise the
    // device owned so far is removed before the new one is taken over.
    if (this != &other) {
        if (owner_)
            Bus::remove(chip_);
        chip_ = other.chip_;
        owner_ = other.owner_;
        other.owner_ = false;
    }
    return *this;
}

Attached::~Attached() {
    if (owner_)
        Bus::remove(chip_);
}

Chip Attached::release() {
    // From here on the device outlives this object and stays until Bus::remove, clear or reset.
    owner_ = false;
    return chip_;
}

// ---- Bus

std::string Bus::path() {
    return current().path;
}

std::vector<Chip> Bus::devices() {
    Mapping& bus = current();
    Lock lock(bus.file);
    std::vector<unsigned> slots;
    for (unsigned i = 0; i < kMaxDevices; ++i) {
        // Unplugged devices are listed too, as only inUse is tested.
        if (bus.file->devices[i].inUse != 0)
            slots.push_back(i);
    }
    const Device* devices = bus.file->devices;
    // Slots are reused, so their order says little; callers get node order. Slots 0, 1, 2 with
    // nodes 4, 1, 3 come out as 1, 2, 0.
    std::sort(slots.begin(), slots.end(),
              [devices](unsigned a, unsigned b) { return devices[a].node < devices[b].node; });
    std::vector<Chip> chips;
    for (unsigned slot : slots)
        chips.push_back(Chip(slot, devices[slot].identity));
    return chips;
}

std::optional<Chip> Bus::find(const std::string& serialNumber) {
    // The lock is free again once devices() returns, and each serialNumber() takes it anew, so a
    // device removed meanwhile raises onDevice's error. Among equal serial numbers the lowest node
    // wins.
    for (const Chip& chip : devices()) {
        if (chip.serialNumber() == serialNumber)
            return chip;
    }
    return std::nullopt;
}

std::optional<Chip> Bus::atPath(const std::string& node) {
    for (const Chip& chip : devices()) {
        if (chip.path() == node)
            return chip;
    }
    return std::nullopt;
}

// Never throws: called from destructors, where the device may already be gone.
void Bus::remove(const Chip& chip) noexcept {
    std::string error;
    Mapping* bus = currentOrNull(error);
    if (bus == nullptr || chip.slot_ >= kMaxDevices)
        return;
    Lock lock(bus->file);
    Device& d = bus->file->devices[chip.slot_];
    // An outdated Chip must not remove the device that took over its slot, and removing twice does
    // nothing.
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
    // One lock spans the whole reset, so other users of the bus don't find it empty halfway.
    Mapping& bus = current();
    Lock lock(bus.file);
    for (Device& d : bus.file->devices)
        removeDevice(d);
    // Old lines are hidden by moving the start. logNext keeps counting, so the starting points
    // stored in devices stay comparable.
    bus.file->logFrom = bus.file->logNext;
    if (Device* d = allocate(*bus.file))
        fillFactoryChip(*bus.file, *d);
}

Chip Bus::factoryChip() {
    Mapping& bus = current();
    Lock lock(bus.file);
    Device* d = allocate(*bus.file);
    if (d == nullptr)
        throw std::runtime_error("the simulated bus is full (32 devices)");
    fillFactoryChip(*bus.file, *d);
    // A bare Chip owns nothing: the device stays on the bus when it goes out of scope.
    return Chip(static_cast<unsigned>(d - bus.file->devices), d->identity);
}

std::vector<std::string> Bus::log() {
    Mapping& bus = current();
    Lock lock(bus.file);
    const BusFile& file = *bus.file;
    std::vector<std::string> lines;
    const std::uint64_t oldest = file.logNext > kLogLines ? file.logNext - kLogLines : 0;
    // Unlike Chip::log(), this takes no notice of a single chip's clearLog().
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
    // The call replaces the X's in place and creates the file; 4 is the length of the ".bus"
    // suffix after them.
    const int fd = mkstemps(pattern.data(), 4);
    if (fd < 0)
        throw std::runtime_error("cannot make a private simulated bus in " + pattern + ": " +
                                 std::strerror(errno));
    ::close(fd);
    path_ = pattern;
    // Remembered because a forked child inherits this object, and its destructor must not clean up
    // for the parent.
    owner_ = getpid();
    Mapping* mapping = attach(path_, false);
    previousBus_ = peekCurrent();
    // The value is copied because setenv below may invalidate the pointer. The flag tells a
    // variable that was unset from one that was empty.
    if (const char* previous = std::getenv("SIMCHIP_BUS")) {
        hadPrevious_ = true;
        previous_ = previous;
    }
    // Processes started from now on inherit the variable and so can find this bus; setCurrent
    // switches the present one. Both come after attach, so nothing has been switched if that
    // throws.
    setenv("SIMCHIP_BUS", path_.c_str(), 1);
    setCurrent(mapping);
}

ScopedBus::~ScopedBus() {
    // In a forked child this would delete the bus file while the parent still uses it.
    if (getpid() != owner_)
        return;
    if (hadPrevious_)
        setenv("SIMCHIP_BUS", previous_.c_str(), 1);
    else
        unsetenv("SIMCHIP_BUS");
    // Goes back to the bus that was current at construction, so nested scopes must end in reverse
    // order.
    setCurrent(static_cast<Mapping*>(previousBus_));
    ::unlink(path_.c_str());
}

}  // namespace simchip
