// The test API's handle to one device: its state in one snapshot, and what a test may do to it.
#include <algorithm>
#include <stdexcept>

#include "api.h"
#include "bus.h"
#include "mcp2200.h"

namespace simchip {

using namespace detail;

namespace {

// Lets a test read and steer one device, known by its slot and identity. Methods other than
// plugged() go through onDevice(), which takes the bus lock, throws if that identity has left the
// slot, and otherwise runs a lambda on the device record. Faults, stalls and countdowns are stored
// in that record, and state() reads them back as one snapshot. Argument checks come before the
// lock, so a refused call changes nothing.
std::optional<unsigned> pendingUnplug(const Device& d, PendingUnplug kind) {
    return d.unplugPending == kind ? std::optional<unsigned>(d.unplugCountdown) : std::nullopt;
}

State stateOf(const Device& d) {
    State s;
    s.kind = static_cast<Kind>(d.kind);
    s.vendorId = d.vendorId;
    s.productId = d.productId;
    s.serialNumber = d.serial;
    s.manufacturer = d.manufacturer;
    s.product = d.product;
    s.path = "/dev/hidraw" + std::to_string(d.node);
    s.tty = d.tty;
    s.usage = {d.usagePage, d.usage};
    s.plugged = d.plugged != 0;
    s.config = configOf(d);
    s.baudRate = mcp2200::baudRateOf(d.divisor);
    s.latch = d.latch;
    s.inputLevels = d.inputLevels;
    s.pinLevels = pinLevelsOf(d);
    std::copy(std::begin(d.eeprom), std::end(d.eeprom), s.eeprom.begin());
    s.fault = static_cast<Fault>(d.fault);
    // Zero means no length was chosen: after inject(Fault::ShortReply) this shows the default,
    // after injectShortReply(5) it shows 5.
    s.shortReplyLength = d.replyLength != 0 ? d.replyLength : kDefaultShortReply;
    s.pendingStalls = d.stallWrites;
    // One field holds the pending kind, so at most one of these two has a value. With kUnplugOnly
    // and a countdown of 3, unplugsAfter is 3 and replugsAfter is empty.
    s.unplugsAfter = pendingUnplug(d, kUnplugOnly);
    s.replugsAfter = pendingUnplug(d, kUnplugAndReplug);
    s.eepromFault = static_cast<EepromFault>(d.eepromFault);
    // A fault on every cell has no single address to report, so the field keeps its default.
    if (d.eepromFaultAddress != kEveryCell)
        s.eepromFaultAddress = static_cast<std::uint8_t>(d.eepromFaultAddress);
    s.inputQueueLimit = inputLimitOf(d);
    s.logsToStderr = d.logToStderr != 0;
    s.usbTime = d.usbTime != 0;
    // Filled by position, so this order must match the order of the counters' fields.
    s.counters = {d.opens, d.reportsWritten, d.reportsRead, d.readTimeouts, d.failedWrites};
    return s;
}

}  // namespace

State Chip::state() const {
    // Copied out as plain data under the lock; the strings are made after it.
    const Device d = onDevice(slot_, identity_, [](BusFile&, Device& device) { return device; });
    return stateOf(d);
}

// Answers false rather than throwing when the device is gone. The plugged flag alone would not do,
// since it may belong to a newer device in the same slot.
bool Chip::plugged() const {
    Mapping& bus = current();
    Lock lock(bus.file);
    const Device& d = bus.file->devices[slot_];
    return d.inUse != 0 && d.identity == identity_ && d.plugged != 0;
}

void Chip::setInputLevels(std::uint8_t levels) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { d.inputLevels = levels; });
}

void Chip::setInputLevel(unsigned pin, bool high) {
    if (pin > 7)
        throw std::invalid_argument("pin " + std::to_string(pin) + " is out of range 0 to 7");
    const auto bit = static_cast<std::uint8_t>(1u << pin);
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // Pin 3 gives bit 0x08: levels 0x81 become 0x89 when high, and return to 0x81 when low.
        // Reading and writing under one lock keeps a simultaneous change to another pin from being
        // lost.
        d.inputLevels = static_cast<std::uint8_t>(high ? d.inputLevels | bit : d.inputLevels & ~bit);
    });
}

void Chip::inject(Fault fault) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.fault = static_cast<std::uint32_t>(fault);
        // Drops a length left by an earlier injectShortReply(), which would otherwise apply to
        // this fault too.
        d.replyLength = 0;
    });
}

void Chip::injectShortReply(unsigned bytes) {
    // A full-size report is refused as well, because it would not be short.
    if (bytes < 1 || bytes >= mcp2200::kReportSize)
        throw std::invalid_argument("a short reply has 1 to 15 bytes, not " + std::to_string(bytes));
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.fault = static_cast<std::uint32_t>(Fault::ShortReply);
        d.replyLength = bytes;
    });
}

void Chip::setInputQueueLimit(unsigned reports) {
    checkInputQueueLimit(reports);
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { d.inputLimit = reports; });
}

void Chip::stallWrites(std::chrono::milliseconds duration, unsigned writes) {
    // Clamped before narrowing so that the value fits 32 bits: 0 ms becomes 1, and two hours
    // become 3,600,000 ms, which is one hour.
    const auto ms = static_cast<std::uint32_t>(
        std::clamp<std::chrono::milliseconds::rep>(duration.count(), 1, 3'600'000));
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.stallWrites = writes;
        d.stallMs = ms;
    });
}

void Chip::queueInputReport(const std::vector<std::uint8_t>& report) {
    // The bound is the input report limit, not mcp2200::kReportSize, so a test can queue reports
    // shorter or longer than the chip's own.
    if (report.empty() || report.size() > kMaxInputReport)
        throw std::invalid_argument("an input report has 1 to 64 bytes");
    onDevice(slot_, identity_,
             [&](BusFile& bus, Device& d) { pushInput(bus, d, report.data(), report.size()); });
}

void Chip::unplugAfter(unsigned reports) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // Zero means now: nothing stays pending and the unplug happens under the same lock. Any
        // other count replaces whatever was pending, including a replug from replugAfter().
        d.unplugPending = reports == 0 ? kNoUnplug : kUnplugOnly;
        d.unplugCountdown = reports;
        if (reports == 0)
            unplugNow(d);
    });
}

void Chip::replugAfter(unsigned reports) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        // Follows the same rule as unplugAfter() and shares its fields, so the later of the two
        // calls wins.
        d.unplugPending = reports == 0 ? kNoUnplug : kUnplugAndReplug;
        d.unplugCountdown = reports;
        if (reports == 0)
            replugNow(d);
    });
}

void Chip::unplug() {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { unplugNow(d); });
}

void Chip::replug() {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { replugNow(d); });
}

void Chip::inject(EepromFault fault, std::optional<std::uint8_t> address) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.eepromFault = static_cast<std::uint32_t>(fault);
        // The test is whether an address was given, not its value, so address 0 selects cell 0 and
        // only a missing address means every cell.
        d.eepromFaultAddress = address ? *address : kEveryCell;
    });
}

// Cancels what was injected, including stalls and a pending unplug, but leaves EEPROM contents,
// input levels and the plugged state alone. The old countdown number stays behind; pendingUnplug()
// ignores it once no kind is pending.
void Chip::clearFault() {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.fault = 0;
        d.eepromFault = 0;
        d.eepromFaultAddress = kEveryCell;
        d.replyLength = 0;
        d.stallWrites = 0;
        d.unplugPending = kNoUnplug;
    });
}

void Chip::setUsbTime(bool on) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { d.usbTime = on ? 1 : 0; });
}

void Chip::setLogToStderr(bool on) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { d.logToStderr = on ? 1 : 0; });
}

void Chip::resetCounters() {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) {
        d.opens = d.reportsWritten = d.reportsRead = d.readTimeouts = d.failedWrites = 0;
    });
}

void Chip::setEeprom(std::uint8_t address, const std::vector<std::uint8_t>& bytes) {
    // The sum is computed in size_t, so it cannot wrap at 8 bits. Six bytes from address 250 end
    // exactly at cell 255 and pass; seven are refused.
    if (address + bytes.size() > kEepromSize)
        throw std::invalid_argument(std::to_string(bytes.size()) + " bytes from address " +
                                    std::to_string(address) + " run past the EEPROM's last byte, 255");
    onDevice(slot_, identity_,
             [&](BusFile&, Device& d) { std::copy(bytes.begin(), bytes.end(), d.eeprom + address); });
}

void Chip::fillEeprom(std::uint8_t value) {
    onDevice(slot_, identity_,
             [&](BusFile&, Device& d) { std::fill(std::begin(d.eeprom), std::end(d.eeprom), value); });
}

void Chip::setTty(const std::string& tty) {
    onDevice(slot_, identity_, [&](BusFile&, Device& d) { copyText(d.tty, tty); });
}

void Chip::clearLog() {
    // Moves this device's own mark, so Bus::log() and the other devices' logs still show the
    // lines.
    onDevice(slot_, identity_, [&](BusFile& bus, Device& d) { d.logFrom = bus.logNext; });
}

std::vector<std::string> Chip::log() const {
    return onDevice(slot_, identity_, [&](BusFile& bus, Device& d) {
        std::vector<std::string> lines;
        const std::uint64_t oldest = bus.logNext > kLogLines ? bus.logNext - kLogLines : 0;
        // Starts at the latest of three limits: the oldest line still in the ring, the last
        // bus-wide clear and this device's own clear. With 5, 20 and 12, reading starts at 20.
        for (std::uint64_t seq = std::max({oldest, bus.logFrom, d.logFrom}); seq < bus.logNext; ++seq) {
            const LogEntry& entry = bus.log[seq % kLogLines];
            // Matching by identity rather than slot leaves out lines from an earlier device that
            // used the same slot.
            if (entry.identity == d.identity) {
                lines.push_back(render(entry));
            }
        }
        return lines;
    });
}

}  // namespace simchip
