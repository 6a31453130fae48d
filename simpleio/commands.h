// The MCP2200's HID reports: building them, checking the READ_ALL reply, and naming what a
// configuration means (for the simulated chip's log). Pure functions, no I/O.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace simpleio::commands {

inline constexpr std::size_t kReportSize = 16;
using Report = std::array<std::uint8_t, kReportSize>;

// Every byte offset and bit of the chip's reports, in one place. They come from the chip's published HID
// command description and have not been confirmed against a real chip, so nothing else in this library
// may spell an offset or a bit itself.
namespace layout {
// Byte 0 of every report: the command; byte 0 of a READ_ALL reply echoes it.
inline constexpr std::size_t kCommand = 0;
inline constexpr std::uint8_t kSetClearOutput = 0x08;
inline constexpr std::uint8_t kConfigure = 0x10;
inline constexpr std::uint8_t kReadAll = 0x80;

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

// The divisor is round(kBaudClock / baud) - 1.
inline constexpr std::uint32_t kBaudClock = 12'000'000;
}  // namespace layout

inline constexpr std::uint32_t kMinBaudRate = 300;
inline constexpr std::uint32_t kMaxBaudRate = 1'000'000;

// LED mode codes as callers pass them; code 2 does not exist.
enum LedMode : std::uint32_t {
    kLedOff = 0,
    kLedOn = 1,
    kLedToggle = 3,
    kLedBlinkSlow = 4,
    kLedBlinkFast = 5,
};

bool validBaudRate(std::uint32_t baudRate);
bool validLedMode(std::uint32_t code);

// round(12,000,000 / baudRate) - 1. Only for a valid baud rate, where it fits 16 bits (11 to 39999).
std::uint16_t baudDivisor(std::uint32_t baudRate);
// The rate a divisor gives: 12,000,000 / (divisor + 1), rounded. Defined for every divisor.
std::uint32_t baudRateOf(std::uint16_t divisor);

struct Settings {
    std::uint8_t ioMap = 0;
    std::uint32_t baudRate = 9600;
    std::uint32_t rxLedMode = kLedOff;
    std::uint32_t txLedMode = kLedOff;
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

// Reading a whole READ_ALL reply (16 bytes that echo READ_ALL) back into settings: the divisor as the
// chip holds it, and the baud rate it gives; LED codes come back as 0, 1, 3 or 4 (blink fast sets the
// bits of on, so reads as 1).
Settings decodeReadAll(std::span<const std::uint8_t> reply);
std::uint16_t divisorOf(std::span<const std::uint8_t> reply);
std::uint8_t portValueOf(std::span<const std::uint8_t> reply);

// Decoding, for the simulated chip's log.
enum class Led { Rx, Tx };
// "off", "on", "toggle" or "blink-slow". "on" and "blink fast" set the same bits, so both read "on".
const char* ledName(Led led, std::uint8_t altPins, std::uint8_t altOptions);
// The LED code those bits read as: 0, 1, 3 or 4.
std::uint32_t ledModeOf(Led led, std::uint8_t altPins, std::uint8_t altOptions);
// "0b" and eight binary digits, GP7 first.
std::string bits8(std::uint8_t value);

}  // namespace simpleio::commands
