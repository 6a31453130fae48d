// The MCP2200's HID reports (docs/hid-reports.md): building them, checking the replies, and reading a
// configuration back. Pure functions, no I/O. The chip's public facts (the baud range, the LED codes, the
// report size) are simpleio.h's; this table takes them from there.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "simpleio.h"

namespace simpleio::commands {

inline constexpr std::size_t kReportSize = SIMPLEIO_REPORT_SIZE;
using Report = std::array<std::uint8_t, kReportSize>;

// Every byte offset and bit of the chip's reports, in one place, as docs/hid-reports.md gives them. They
// have not been confirmed against a real chip, so nothing else in this library
// may spell an offset or a bit itself.
namespace layout {
// Byte 0 of every report: the command; byte 0 of a READ_ALL reply echoes it.
inline constexpr std::size_t kCommand = 0;
inline constexpr std::uint8_t kSetClearOutput = 0x08;
inline constexpr std::uint8_t kConfigure = 0x10;
inline constexpr std::uint8_t kReadAll = 0x80;
inline constexpr std::uint8_t kReadEeprom = 0x20;
inline constexpr std::uint8_t kWriteEeprom = 0x40;

// CONFIGURE, and the same bytes of a READ_ALL reply.
inline constexpr std::size_t kIoMap = 4;  // bit n set: GPn is an input
inline constexpr std::size_t kAltPins = 5;
inline constexpr std::uint8_t kAltPinSuspend = 1u << 7;        // SSPND on GP0
inline constexpr std::uint8_t kAltPinUsbConfigured = 1u << 6;  // USBCFG on GP1
inline constexpr std::uint8_t kAltPinRxLed = 1u << 3;
inline constexpr std::uint8_t kAltPinTxLed = 1u << 2;
inline constexpr std::size_t kDefaultOutputs = 6;
inline constexpr std::size_t kAltOptions = 7;
inline constexpr std::uint8_t kAltOptRxToggle = 1u << 7;
inline constexpr std::uint8_t kAltOptTxToggle = 1u << 6;
inline constexpr std::uint8_t kAltOptLedSlow = 1u << 5;  // LEDX: one blink-speed bit for both LEDs
inline constexpr std::uint8_t kAltOptInvert = 1u << 1;
inline constexpr std::uint8_t kAltOptHardwareFlow = 1u << 0;
inline constexpr std::size_t kDivisorHigh = 8;
inline constexpr std::size_t kDivisorLow = 9;
// The configuration block that READ_ALL echoes: bytes [kConfigFirst, kConfigLast].
inline constexpr std::size_t kConfigFirst = kIoMap;
inline constexpr std::size_t kConfigLast = kDivisorLow;

// READ_ALL reply only.
inline constexpr std::size_t kPortValue = 10;

// SET_CLEAR_OUTPUT.
inline constexpr std::size_t kSetPins = 11;
inline constexpr std::size_t kClearPins = 12;

// READ_EE and WRITE_EE, and the READ_EE reply: the address; WRITE_EE's byte to store; the byte the reply
// reads.
inline constexpr std::size_t kEepromAddress = 1;
inline constexpr std::size_t kEepromWriteValue = 2;
inline constexpr std::size_t kEepromReadValue = 3;

// The divisor is round(kBaudClock / baud) - 1.
inline constexpr std::uint32_t kBaudClock = 12'000'000;
}  // namespace layout

// The chip's user EEPROM: addresses 0 to kEepromSize - 1.
inline constexpr std::uint32_t kEepromSize = 256;

// Every LED code the chip takes, from simpleio.h.
inline constexpr std::array<std::uint32_t, 5> kLedCodes = {
    SIMPLEIO_LED_OFF, SIMPLEIO_LED_ON, SIMPLEIO_LED_TOGGLE, SIMPLEIO_LED_BLINK_SLOW, SIMPLEIO_LED_BLINK_FAST};

bool validBaudRate(std::uint32_t baudRate);
bool validLedMode(std::uint32_t code);

// round(12,000,000 / baudRate) - 1. Only for a valid baud rate, where it fits 16 bits (11 to 39999).
std::uint16_t baudDivisor(std::uint32_t baudRate);
// The rate a divisor gives: 12,000,000 / (divisor + 1), rounded. Defined for every divisor.
std::uint32_t baudRateOf(std::uint16_t divisor);

struct Settings {
    std::uint8_t ioMap = 0;
    std::uint32_t baudRate = 9600;
    std::uint32_t rxLedMode = SIMPLEIO_LED_OFF;
    std::uint32_t txLedMode = SIMPLEIO_LED_OFF;
    bool hardwareFlow = false;
    bool usbConfiguredPin = false;
    bool suspendPin = false;
    bool invertPolarity = false;
    std::uint8_t defaultOutputs = 0;  // the latch after power-on
    bool ledBlinkSlow = false;        // the shared blink-speed bit, beside what the LED codes ask for
    // Sent as it is when baudRate is 0: a divisor read back from a chip may give no rate in range.
    std::uint16_t divisor = 0;
};

// A baud rate in range, or 0 with a divisor given as it is.
bool validBaud(const Settings& settings);

// CONFIGURE. The settings must be valid (validBaudRate, validLedMode).
// Both LEDs share one blink-speed bit: it is set when either LED's code is 4 or ledBlinkSlow is set, so
// slow wins.
Report encodeConfigure(const Settings& settings);
Report encodeReadAll();
// SET_CLEAR_OUTPUT: the chip sets the `set` pins, then clears the `clear` pins.
Report encodeSetClear(std::uint8_t set, std::uint8_t clear);
Report encodeReadEeprom(std::uint8_t address);
Report encodeWriteEeprom(std::uint8_t address, std::uint8_t value);

enum class ReplyCheck {
    Match,
    WrongLength,  // not the 16 bytes of a report
    NotReadAll,   // byte 0 is not the READ_ALL echo
    IoMapDiffers,
    AltPinsDiffer,
    DefaultOutputsDiffer,
    AltOptionsDiffer,
    DivisorDiffers,
};

// Judges a READ_ALL reply against the CONFIGURE report that was sent: it must be exactly 16 bytes,
// echo READ_ALL in byte 0 and carry the sent configuration block unchanged.
ReplyCheck checkReadAllReply(std::span<const std::uint8_t> reply, const Report& sentConfigure);
// For the last-error text: what is wrong with the reply, with the values involved.
std::string describeReplyCheck(ReplyCheck check, std::span<const std::uint8_t> reply,
                               const Report& sentConfigure);

// Whether an input report answers READ_ALL at all: it echoes READ_ALL in byte 0, whatever its length.
// Anything else (an acknowledgement, stray input) is not the reply a caller waits for; an echo of the
// wrong length is a reply, and a wrong one.
bool isReadAllReply(std::span<const std::uint8_t> report);

// Whether an input report answers READ_EE of `address`: it echoes READ_EE and the address, whatever its
// length. A reply for another address is a late one of an earlier call.
bool isReadEepromReply(std::span<const std::uint8_t> report, std::uint8_t address);
// The byte a whole READ_EE reply reads.
std::uint8_t eepromValueOf(std::span<const std::uint8_t> reply);

// Reading a whole READ_ALL reply (16 bytes that echo READ_ALL) back into settings: the divisor as the
// chip holds it, and the baud rate it gives; LED codes come back as 0, 1, 3 or 4 (blink fast sets the
// bits of on, so reads as 1).
Settings decodeReadAll(std::span<const std::uint8_t> reply);
std::uint16_t divisorOf(std::span<const std::uint8_t> reply);
std::uint8_t portValueOf(std::span<const std::uint8_t> reply);

// The LED code that an LED's bits read as: 0, 1, 3 or 4.
enum class Led { Rx, Tx };
std::uint32_t ledModeOf(Led led, std::uint8_t altPins, std::uint8_t altOptions);

}  // namespace simpleio::commands
