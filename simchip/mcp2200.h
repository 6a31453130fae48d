// The MCP2200's HID reports as the simulated chip reads them: its own reading of the command description
// in docs/hid-reports.md, kept apart from the device library's command table so that a
// wrong offset or bit in either shows up as a disagreement between the two in the tests over the bus.
// Every offset and bit the simulated chip knows is here, and nowhere else in simchip/. Private to the
// stand-in library and the simchip command.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "simchip.h"

namespace simchip::mcp2200 {

// Reports are 16 bytes with no report id, both ways.
inline constexpr std::size_t kReportSize = 16;
using Report = std::array<std::uint8_t, kReportSize>;

// Byte 0 of every report names the command; byte 0 of the READ_ALL reply echoes it.
inline constexpr std::size_t kCommandByte = 0;
inline constexpr std::uint8_t kSetClearOutput = 0x08;
inline constexpr std::uint8_t kConfigure = 0x10;
inline constexpr std::uint8_t kReadAll = 0x80;
inline constexpr std::uint8_t kReadEeprom = 0x20;
inline constexpr std::uint8_t kWriteEeprom = 0x40;

// CONFIGURE's bytes 4 to 9, the bytes a READ_ALL reply lays out the same way.
inline constexpr std::size_t kIoMapByte = 4;
inline constexpr std::size_t kAltPinsByte = 5;
inline constexpr std::size_t kDefaultOutputsByte = 6;
inline constexpr std::size_t kAltOptionsByte = 7;
inline constexpr std::size_t kDivisorHighByte = 8;
inline constexpr std::size_t kDivisorLowByte = 9;
// READ_ALL reply: the current port value.
inline constexpr std::size_t kPortValueByte = 10;
// SET_CLEAR_OUTPUT: the pins to set and to clear.
inline constexpr std::size_t kSetPinsByte = 11;
inline constexpr std::size_t kClearPinsByte = 12;
// READ_EE and WRITE_EE: the address; WRITE_EE's byte to store; the READ_EE reply's byte stored there
// (its bytes 0 and 1 echo the command and the address).
inline constexpr std::size_t kEepromAddressByte = 1;
inline constexpr std::size_t kEepromWriteValueByte = 2;
inline constexpr std::size_t kEepromReadValueByte = 3;

// Alternate pins (byte 5).
inline constexpr std::uint8_t kSuspendPin = 0x80;        // SSPND on GP0
inline constexpr std::uint8_t kUsbConfiguredPin = 0x40;  // USBCFG on GP1
inline constexpr std::uint8_t kRxLedPin = 0x08;
inline constexpr std::uint8_t kTxLedPin = 0x04;
// Alternate options (byte 7).
inline constexpr std::uint8_t kRxToggle = 0x80;
inline constexpr std::uint8_t kTxToggle = 0x40;
inline constexpr std::uint8_t kLedBlinkSlow = 0x20;  // LEDX, one bit for both LEDs
inline constexpr std::uint8_t kInvert = 0x02;
inline constexpr std::uint8_t kHardwareFlow = 0x01;

// The chip's baud clock: divisor = round(12,000,000 / baud) - 1.
inline constexpr std::uint32_t kBaudClock = 12'000'000;

// A report as the chip takes it: the bytes written, a short one padded with zeros, a long one cut.
Report received(const std::uint8_t* bytes, std::size_t length);

// The configuration a CONFIGURE report carries.
Config configurationOf(const Report& configure);
// The READ_ALL reply of a chip that holds `config` and whose pins read `portValue`.
Report readAllReply(const Config& config, std::uint8_t portValue);
// The READ_EE reply of a chip that holds `value` at `address`.
Report readEepromReply(std::uint8_t address, std::uint8_t value);
// The latch after a SET_CLEAR_OUTPUT report: its set pins high, then its clear pins low.
std::uint8_t latchAfter(std::uint8_t latch, const Report& setClear);

// 12,000,000 / (divisor + 1), rounded.
std::uint32_t baudRateOf(std::uint16_t divisor);
// round(12,000,000 / baud) - 1, for a rate the chip takes (SIMPLEIO_MIN_BAUD_RATE to
// SIMPLEIO_MAX_BAUD_RATE); nothing for any other.
std::optional<std::uint16_t> divisorFor(std::uint32_t baud);

enum class Led { Rx, Tx };
// What an LED does with these bits, in the log's words: "off" (function bit clear), "toggle" (its TGL
// bit), "blink-slow" (LEDX) or "on" (which blink fast also reads as).
const char* ledName(Led led, const Config& config);

}  // namespace simchip::mcp2200
