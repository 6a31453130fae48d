// The model of the devices on the bus: how a device is made, and what an MCP2200 does with a report.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "bus.h"
#include "mcp2200.h"

namespace simchip::detail {

namespace {

// A report the chip sends in answer to one it took in `frame`: on a bus keeping USB time, the host polls
// it no earlier than the next frame, and no two in one frame.
void answer(BusFile& bus, Device& d, const std::uint8_t* data, std::size_t length, std::int64_t frame) {
    // Frame 0 stands for a bus without USB time, and the report then keeps readyAt 0. Otherwise
    // two answers to a report taken in frame 100 get frames 101 and 102, or later ones if
    // lastInFrame is already ahead.
    std::int64_t readyAt = 0;
    if (frame != 0) {
        d.lastInFrame = std::max(frame + 1, d.lastInFrame + 1);
        readyAt = d.lastInFrame * kFrameNs;
    }
    pushInput(bus, d, data, length, readyAt);
}

// A reply to READ_ALL or READ_EE, as the device's fault lets it out.
void reply(BusFile& bus, Device& d, mcp2200::Report reply, std::int64_t frame) {
    // Only the three faults that alter a reply are handled here. Acknowledge reaches the default
    // branch because deliver has already queued its extra report.
    switch (static_cast<Fault>(d.fault)) {
        case Fault::NoReply:
            return;
        case Fault::ShortReply:
            // A replyLength of 0 means that no length was chosen. The shortened answer is the
            // front part of the real reply, so its command byte is still right.
            answer(bus, d, reply.data(), d.replyLength != 0 ? d.replyLength : kDefaultShortReply, frame);
            return;
        case Fault::GarbageReply:
            reply.fill(0xA5);
            answer(bus, d, reply.data(), reply.size(), frame);
            return;
        default:
            answer(bus, d, reply.data(), reply.size(), frame);
    }
}

// WRITE_EE: the cell takes the byte, unless an EEPROM fault hits it. Returns what the cell then holds.
std::uint8_t writeEeprom(Device& d, const mcp2200::Report& report) {
    const std::uint8_t address = report[mcp2200::kEepromAddressByte];
    const std::uint8_t value = report[mcp2200::kEepromWriteValueByte];
    const bool hit = d.eepromFaultAddress == kEveryCell || d.eepromFaultAddress == address;
    // A fault set for another address counts as None, so the byte is stored normally.
    switch (hit ? static_cast<EepromFault>(d.eepromFault) : EepromFault::None) {
        case EepromFault::Ignores:
            break;
        case EepromFault::Corrupts:
            // Flipping bit 0 guarantees a difference from what was written: 0x5A is stored as
            // 0x5B.
            d.eeprom[address] = static_cast<std::uint8_t>(value ^ 0x01);
            break;
        case EepromFault::None:
            d.eeprom[address] = value;
            break;
    }
    // Reading the cell back, not returning value, lets the log show a faulty cell's real content.
    return d.eeprom[address];
}

// The chip acts on a report; returns the byte the log shows beside an EEPROM command.
std::uint8_t act(BusFile& bus, Device& d, const mcp2200::Report& report, std::int64_t frame) {
    switch (report[mcp2200::kCommandByte]) {
        case mcp2200::kConfigure:
            setConfig(d, mcp2200::configurationOf(report));
            return 0;
        case mcp2200::kReadAll:
            reply(bus, d, mcp2200::readAllReply(configOf(d), pinLevelsOf(d)), frame);
            return 0;
        case mcp2200::kSetClearOutput:
            d.latch = mcp2200::latchAfter(d.latch, report);
            return 0;
        case mcp2200::kReadEeprom: {
            const std::uint8_t address = report[mcp2200::kEepromAddressByte];
            reply(bus, d, mcp2200::readEepromReply(address, d.eeprom[address]), frame);
            // This is the cell itself, whatever the fault did to the reply, so the log may show a
            // value that the host never got.
            return d.eeprom[address];
        }
        case mcp2200::kWriteEeprom:
            return writeEeprom(d, report);
        default:
            return 0;
    }
}

}  // namespace

// The buffer behind out must hold kTextSize bytes. Longer text is cut to leave room for the
// terminating zero.
void copyText(char* out, const std::string& text) {
    const std::size_t length = std::min(text.size(), kTextSize - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

// Unplugged devices keep their serials reserved, since only inUse is tested. The search ends
// because a bus with N slots can block at most N candidates.
void autoSerial(const BusFile& bus, char* out) {
    for (unsigned n = 1;; ++n) {
        char candidate[16];
        std::snprintf(candidate, sizeof candidate, "SIM%05u", n);
        const bool taken = std::any_of(std::begin(bus.devices), std::end(bus.devices), [&](const Device& d) {
            return d.inUse != 0 && std::strcmp(d.serial, candidate) == 0;
        });
        if (!taken) {
            std::strcpy(out, candidate);
            return;
        }
    }
}

// Takes the first unused slot and gives it factory defaults, or returns nullptr when none is left.
// Serial, tty and the other texts stay empty for the caller to fill.
Device* allocate(BusFile& bus) {
    Device* free = nullptr;
    for (Device& d : bus.devices) {
        if (d.inUse == 0) {
            free = &d;
            break;
        }
    }
    if (free == nullptr)
        return nullptr;
    // The kernel hands out the lowest free hidraw minor.
    std::uint32_t node = 0;
    // The break skips the increment, so node keeps the first number that no device uses: with
    // nodes 0 and 2 in use, it ends as 1.
    for (bool taken = true; taken; ++node) {
        taken = std::any_of(std::begin(bus.devices), std::end(bus.devices),
                            [&](const Device& d) { return d.inUse != 0 && d.node == node; });
        if (!taken)
            break;
    }
    const std::uint64_t logNext = bus.logNext;
    // Its input ring needs no clearing: a handle reads only what was queued after it was opened.
    std::memset(static_cast<void*>(free), 0, sizeof(Device));
    free->inUse = 1;
    // A fresh identity is what tells this device from an earlier one in the same slot.
    free->identity = bus.nextIdentity++;
    free->node = node;
    free->plugged = 1;
    free->logFrom = logNext;
    free->kind = static_cast<std::uint32_t>(Kind::Mcp2200);
    free->vendorId = kFactoryVendorId;
    free->productId = kFactoryProductId;
    setConfig(*free, Config{});
    free->usagePage = kVendorDefinedUsage.page;
    free->usage = kVendorDefinedUsage.usage;
    std::memset(free->eeprom, 0xFF, sizeof free->eeprom);
    // Has no effect yet: the cleared eepromFault equals EepromFault::None.
    free->eepromFaultAddress = kEveryCell;
    return free;
}

void autoTty(const BusFile& bus, char* out) {
    for (unsigned n = 0;; ++n) {
        char candidate[32];
        std::snprintf(candidate, sizeof candidate, "/dev/ttyACM%u", n);
        const bool taken = std::any_of(std::begin(bus.devices), std::end(bus.devices), [&](const Device& d) {
            return d.inUse != 0 && std::strcmp(d.tty, candidate) == 0;
        });
        if (!taken) {
            std::strcpy(out, candidate);
            return;
        }
    }
}

// Expects a slot fresh from allocate. It is already in use during both searches, but its empty
// strings match no candidate.
void fillFactoryChip(BusFile& bus, Device& d) {
    autoSerial(bus, d.serial);
    autoTty(bus, d.tty);
    copyText(d.manufacturer, "Kelvaro simulator");
    copyText(d.product, "MCP2200 (simulated)");
    d.logToStderr = 1;
}

// The slot stays in use, so the device keeps its node, serial and settings for a later replugNow.
void unplugNow(Device& d) {
    d.plugged = 0;
}

void replugNow(Device& d) {
    d.plugged = 1;
    // The new generation sets handles opened before the replug apart from those opened after it.
    ++d.generation;
    d.latch = d.defaultOutputs;
}

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t takeOutFrame(Device& d) {
    // Picks the next frame to start, or the one after the last frame given out if that is later:
    // two calls during frame 5 return 6 and 7. The result is at least 1, so it cannot be mistaken
    // for the 0 that means no USB time.
    d.lastOutFrame = std::max(steadyNs() / kFrameNs + 1, d.lastOutFrame + 1);
    return d.lastOutFrame;
}

void pushInput(BusFile& bus, Device& d, const std::uint8_t* data, std::size_t length, std::int64_t readyAt) {
    // inputNext counts every report ever queued and is reduced only for indexing, so a full ring
    // overwrites its oldest slot.
    InputReport& slot = ringOf(bus, d)[d.inputNext % kInputRing];
    slot.readyAt = readyAt;
    slot.length = static_cast<std::uint8_t>(std::min(length, kMaxInputReport));
    std::memcpy(slot.data, data, slot.length);
    ++d.inputNext;
}

bool deliver(BusFile& bus, Device& d, const std::uint8_t* bytes, std::size_t length, std::int64_t frame,
             LogEntry& echo) {
    ++d.reportsWritten;
    bool echoing = false;
    if (d.kind == static_cast<std::uint32_t>(Kind::Mcp2200)) {
        // The entry is built in place in the log ring, over the oldest line once the ring is full,
        // and logNext moves on only when its fields are set.
        LogEntry& entry = bus.log[bus.logNext % kLogLines];
        entry.report = mcp2200::received(bytes, length);
        if (d.fault == static_cast<std::uint32_t>(Fault::Acknowledge)) {
            const std::uint8_t ack[mcp2200::kReportSize] = {kAckMarker, entry.report[mcp2200::kCommandByte]};
            // Must run before act, so that the acknowledgement is queued ahead of the command's
            // own reply and, under USB time, takes the earlier frame.
            answer(bus, d, ack, sizeof ack, frame);
        }
        entry.eepromValue = act(bus, d, entry.report, frame);
        entry.identity = d.identity;
        entry.vendorId = d.vendorId;
        entry.productId = d.productId;
        // Copied after act has run, so the line shows the latch that the command left behind.
        entry.latch = d.latch;
        ++bus.logNext;
        if (d.logToStderr != 0) {
            // echo is filled only when the function returns true; otherwise the caller's entry is
            // left as it was.
            echo = entry;
            echoing = true;
        }
    }
    // Counted after the report has been acted on, so the last report still takes effect and is
    // logged: a countdown of 3 drops the device after the third. With nothing pending, the
    // countdown is not touched.
    if (d.unplugPending != kNoUnplug && --d.unplugCountdown == 0) {
        const bool replug = d.unplugPending == kUnplugAndReplug;
        d.unplugPending = kNoUnplug;
        unplugNow(d);
        if (replug)
            replugNow(d);
    }
    return echoing;
}

}  // namespace simchip::detail
