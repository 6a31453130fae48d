#include "eeprom.h"

#include <string>
#include <vector>

#include "exchange.h"
#include "hex.h"
#include "last_error.h"
#include "operations.h"

namespace simpleio {

namespace cmd = commands;

namespace {

constexpr unsigned kReportsPerByteRead = 1;     // READ_EE and its reply
constexpr unsigned kReportsPerByteWritten = 2;  // WRITE_EE, then READ_EE and its reply

std::string hex2(std::uint8_t value) {
    return "0x" + kelvaro::hex2(value);
}

// How far a range had got: the range and its bytes done so far.
struct Range {
    std::uint32_t address = 0;
    std::uint32_t count = 0;
    std::uint32_t done = 0;
};

// READ_EE of one address, and its reply. `sent` turns true once the request has gone out.
Outcome readByte(Chip& chip, Call& call, std::uint8_t address, std::uint8_t& value, bool& sent) {
    const std::string name = "READ_EE of address " + std::to_string(address);
    if (const Outcome out = sendReport(chip, call, cmd::encodeReadEeprom(address), name.c_str());
        out != Outcome::Done)
        return out;
    sent = true;
    std::vector<std::uint8_t> reply;
    const Expected expected{name, [address](std::span<const std::uint8_t> report) {
                                return cmd::isReadEepromReply(report, address);
                            }};
    if (const Outcome got = awaitReply(chip, call, expected, reply); got != Outcome::Done)
        return got;
    value = cmd::eepromValueOf(reply);
    return Outcome::Done;
}

Outcome writeByte(Chip& chip, Call& call, std::uint8_t address, std::uint8_t value, bool& sent) {
    const std::string name = "WRITE_EE of address " + std::to_string(address);
    if (const Outcome out = sendReport(chip, call, cmd::encodeWriteEeprom(address, value), name.c_str());
        out != Outcome::Done)
        return out;
    sent = true;
    std::uint8_t stored = 0;
    if (const Outcome read = readByte(chip, call, address, stored, sent); read != Outcome::Done)
        return read;
    if (stored != value) {
        call.failure = {SIMPLEIO_ERROR_MISMATCH, "the MCP2200 " + chipText(chip) +
                                                     " did not confirm EEPROM address " +
                                                     std::to_string(address) + ": it reads back " +
                                                     hex2(stored) + ", written " + hex2(value)};
        return Outcome::Failed;
    }
    return Outcome::Done;
}

// One step of a range: drains stale input, then does bytes while the step may begin them.
template <typename PerByte>
Outcome step(Chip& chip, Call& call, Range& range, Clock::time_point turnAt, PerByte perByte) {
    if (const Outcome drained = drainStaleInput(chip, call); drained != Outcome::Done)
        return drained;
    const std::uint32_t first = range.done;
    bool sent = false;
    while (range.done < range.count) {
        const auto now = Clock::now();
        if (range.done > first && (now - turnAt >= kStepSpan || now >= call.deadline - call.reserve))
            break;
        const Outcome outcome = perByte(call, static_cast<std::uint8_t>(range.address + range.done), sent);
        if (outcome != Outcome::Done)
            // A gone handle is worth a reopen only while nothing of this step has reached the chip.
            return outcome == Outcome::Gone && sent ? Outcome::Failed : outcome;
        ++range.done;
    }
    return Outcome::Done;
}

// Runs a range in steps until it is done or one fails; the failure then says how far it had got.
template <typename PerByte>
bool inSteps(Chip& chip, Range& range, unsigned reportsPerByte, const char* doneText, PerByte perByte) {
    while (range.done < range.count) {
        Call call(reportsPerByte);
        const bool ok = onTurn(chip, call, false, [&] {
            const auto turnAt = Clock::now();
            return onDevice(chip, call, [&] { return step(chip, call, range, turnAt, perByte); });
        });
        if (!ok) {
            if (range.done > 0) {
                amendLastError(" (" + std::to_string(range.done) + " of the " + std::to_string(range.count) +
                               " bytes from address " + std::to_string(range.address) + " " + doneText + ")");
            }
            return false;
        }
    }
    return succeed();
}

}  // namespace

bool readEeprom(Chip& chip, std::uint32_t address, std::uint8_t* bytes, std::uint32_t count) {
    Range range{.address = address, .count = count};
    return inSteps(chip, range, kReportsPerByteRead, "had been read",
                   [&](Call& call, std::uint8_t at, bool& sent) {
                       return readByte(chip, call, at, bytes[at - address], sent);
                   });
}

bool writeEeprom(Chip& chip, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count,
                 std::uint32_t& written) {
    Range range{.address = address, .count = count};
    const bool ok = inSteps(chip, range, kReportsPerByteWritten, "had been written and confirmed",
                            [&](Call& call, std::uint8_t at, bool& sent) {
                                return writeByte(chip, call, at, bytes[at - address], sent);
                            });
    written = range.done;
    return ok;
}

}  // namespace simpleio
