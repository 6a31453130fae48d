// The MCP2200's reports, decoded and encoded as docs/hid-reports.md lays them out.
#include "mcp2200.h"

#include <algorithm>
#include <cstring>

#include "simpleio.h"

namespace simchip::mcp2200 {

Report received(const std::uint8_t* bytes, std::size_t length) {
    Report report{};
    // Code that indexes the report by fixed offsets does no length check, so a lone 0x80 byte must
    // still become a whole READ_ALL report with zeros behind it.
    std::memcpy(report.data(), bytes, std::min(length, kReportSize));
    return report;
}

Config configurationOf(const Report& configure) {
    // The divisor travels high byte first: 0x04 and 0xE1 join to 0x04E1, which is 1249.
    return {
        .ioMap = configure[kIoMapByte],
        .altPins = configure[kAltPinsByte],
        .defaultOutputs = configure[kDefaultOutputsByte],
        .altOptions = configure[kAltOptionsByte],
        .divisor = static_cast<std::uint16_t>(configure[kDivisorHighByte] << 8 | configure[kDivisorLowByte])};
}

Report readAllReply(const Config& config, std::uint8_t portValue) {
    Report reply{};
    reply[kCommandByte] = kReadAll;
    reply[kIoMapByte] = config.ioMap;
    reply[kAltPinsByte] = config.altPins;
    reply[kDefaultOutputsByte] = config.defaultOutputs;
    reply[kAltOptionsByte] = config.altOptions;
    reply[kDivisorHighByte] = static_cast<std::uint8_t>(config.divisor >> 8);
    reply[kDivisorLowByte] = static_cast<std::uint8_t>(config.divisor & 0xFF);
    reply[kPortValueByte] = portValue;
    return reply;
}

Report readEepromReply(std::uint8_t address, std::uint8_t value) {
    Report reply{};
    reply[kCommandByte] = kReadEeprom;
    reply[kEepromAddressByte] = address;
    reply[kEepromReadValueByte] = value;
    return reply;
}

std::uint8_t latchAfter(std::uint8_t latch, const Report& setClear) {
    // Clearing comes last, so a pin in both masks ends low: latch 0x01, set 0x06 and clear 0x04
    // give 0x03.
    return static_cast<std::uint8_t>((latch | setClear[kSetPinsByte]) & ~setClear[kClearPinsByte]);
}

std::uint32_t baudRateOf(std::uint16_t divisor) {
    // Counted in 32 bits, divisor 65535 gives 65536 steps, and the division below never meets a
    // zero.
    const std::uint32_t steps = std::uint32_t{divisor} + 1;
    return (kBaudClock + steps / 2) / steps;
}

std::optional<std::uint16_t> divisorFor(std::uint32_t baud) {
    if (baud < SIMPLEIO_MIN_BAUD_RATE || baud > SIMPLEIO_MAX_BAUD_RATE)
        return std::nullopt;
    // Adding half of baud rounds to the nearest step: 115200 gives 104 - 1 = 103, which baudRateOf
    // turns back into 115385, so a rate may not survive the round trip.
    return static_cast<std::uint16_t>((kBaudClock + baud / 2) / baud - 1);
}

const char* ledName(Led led, const Config& config) {
    const bool rx = led == Led::Rx;
    // The first test that matches wins: altPins 0x0C with altOptions 0xA0 makes Rx "toggle",
    // although the slow bit is set too, and Tx "blink-slow".
    if ((config.altPins & (rx ? kRxLedPin : kTxLedPin)) == 0)
        return "off";
    if ((config.altOptions & (rx ? kRxToggle : kTxToggle)) != 0)
        return "toggle";
    return (config.altOptions & kLedBlinkSlow) != 0 ? "blink-slow" : "on";
}

}  // namespace simchip::mcp2200
