/*
 * Translates between Settings and the bytes of the chip's reports. On the way out,
 * encodeConfigure() turns LED codes into pin and option bits and the baud rate into a divisor; on
 * the way back, decodeReadAll() reverses this from a READ_ALL reply. checkReadAllReply() compares
 * such a reply with the CONFIGURE report sent, and describeReplyCheck() puts its verdict into
 * words. The functions keep no state, and those that pick single bytes from a reply rely on the
 * caller to have checked its length.
 */
#include "commands.h"

#include <algorithm>

#include "hex.h"

namespace simpleio::commands {

namespace {

struct LedBits {
    bool function = false;  // the pin drives the LED instead of being a GPIO
    bool toggle = false;
};

// On and both blink codes give the same bits here, as the blink speed is not a per-LED bit;
// encodeConfigure() sets it for both LEDs together. An unknown code counts as off, so
// validLedMode() has to come first.
LedBits ledBitsOf(std::uint32_t code) {
    switch (code) {
        case SIMPLEIO_LED_ON:
        case SIMPLEIO_LED_BLINK_SLOW:
        case SIMPLEIO_LED_BLINK_FAST:
            return {true, false};
        case SIMPLEIO_LED_TOGGLE:
            return {true, true};
        default:
            return {};
    }
}

std::string hex2(std::uint8_t value) {
    return "0x" + kelvaro::hex2(value);
}

}  // namespace

bool validBaudRate(std::uint32_t baudRate) {
    return baudRate >= SIMPLEIO_MIN_BAUD_RATE && baudRate <= SIMPLEIO_MAX_BAUD_RATE;
}

bool validBaud(const Settings& settings) {
    // A rate of 0 stands for "use the divisor", so 0 with a divisor of 0 is refused, and a nonzero
    // rate out of range is refused whatever the divisor.
    return validBaudRate(settings.baudRate) || (settings.baudRate == 0 && settings.divisor != 0);
}

bool validLedMode(std::uint32_t code) {
    return std::find(kLedCodes.begin(), kLedCodes.end(), code) != kLedCodes.end();
}

std::uint16_t baudDivisor(std::uint32_t baudRate) {
    // Integer rounding: exact for every rate in range, where floating point could round 0.5 either way.
    return static_cast<std::uint16_t>((layout::kBaudClock + baudRate / 2) / baudRate - 1);
}

std::uint32_t baudRateOf(std::uint16_t divisor) {
    // The divisor counts from 0, so the steps are one more and never 0. Divisor 103 gives
    // 12,000,052 / 104 = 115385, not the 115200 it was made from, and divisor 65535 gives 183,
    // below the valid range.
    const std::uint32_t steps = std::uint32_t{divisor} + 1;
    return (layout::kBaudClock + steps / 2) / steps;
}

Report encodeConfigure(const Settings& settings) {
    using namespace layout;
    const LedBits rx = ledBitsOf(settings.rxLedMode);
    const LedBits tx = ledBitsOf(settings.txLedMode);
    const bool slow = settings.ledBlinkSlow || settings.rxLedMode == SIMPLEIO_LED_BLINK_SLOW ||
                      settings.txLedMode == SIMPLEIO_LED_BLINK_SLOW;

    std::uint8_t altPins = 0;
    if (settings.suspendPin)
        altPins |= kAltPinSuspend;
    if (settings.usbConfiguredPin)
        altPins |= kAltPinUsbConfigured;
    if (rx.function)
        altPins |= kAltPinRxLed;
    if (tx.function)
        altPins |= kAltPinTxLed;

    std::uint8_t altOptions = 0;
    if (rx.toggle)
        altOptions |= kAltOptRxToggle;
    if (tx.toggle)
        altOptions |= kAltOptTxToggle;
    if (slow)
        altOptions |= kAltOptLedSlow;
    if (settings.invertPolarity)
        altOptions |= kAltOptInvert;
    if (settings.hardwareFlow)
        altOptions |= kAltOptHardwareFlow;

    // A nonzero rate takes precedence, and settings.divisor is then ignored.
    const std::uint16_t divisor = settings.baudRate == 0 ? settings.divisor : baudDivisor(settings.baudRate);

    // Zero-filled, so the bytes that CONFIGURE does not use go out as 0.
    Report report{};
    report[kCommand] = kConfigure;
    report[kIoMap] = settings.ioMap;
    report[kAltPins] = altPins;
    report[kDefaultOutputs] = settings.defaultOutputs;
    report[kAltOptions] = altOptions;
    // High byte first: 9600 baud has divisor 1249, 0x04E1, sent as 0x04 and 0xE1. divisorOf()
    // joins them in the same order.
    report[kDivisorHigh] = static_cast<std::uint8_t>(divisor >> 8);
    report[kDivisorLow] = static_cast<std::uint8_t>(divisor & 0xFF);
    return report;
}

Report encodeReadAll() {
    Report report{};
    report[layout::kCommand] = layout::kReadAll;
    return report;
}

// A pin in both masks is passed on as it is; masksApart() in checks.cpp is the test that refuses
// it.
Report encodeSetClear(std::uint8_t set, std::uint8_t clear) {
    Report report{};
    report[layout::kCommand] = layout::kSetClearOutput;
    report[layout::kSetPins] = set;
    report[layout::kClearPins] = clear;
    return report;
}

// The 8-bit address spans exactly the 256 bytes of EEPROM, so a wider address must pass
// eepromRange() before it is narrowed to this.
Report encodeReadEeprom(std::uint8_t address) {
    Report report{};
    report[layout::kCommand] = layout::kReadEeprom;
    report[layout::kEepromAddress] = address;
    return report;
}

Report encodeWriteEeprom(std::uint8_t address, std::uint8_t value) {
    Report report{};
    report[layout::kCommand] = layout::kWriteEeprom;
    report[layout::kEepromAddress] = address;
    report[layout::kEepromWriteValue] = value;
    return report;
}

ReplyCheck checkReadAllReply(std::span<const std::uint8_t> reply, const Report& sentConfigure) {
    using namespace layout;
    // The length comes first because the tests below index up to byte 9. They stop at the first
    // difference, so a reply with several names only the earliest; the port value is not compared.
    if (reply.size() != kReportSize)
        return ReplyCheck::WrongLength;
    if (reply[kCommand] != kReadAll)
        return ReplyCheck::NotReadAll;
    if (reply[kIoMap] != sentConfigure[kIoMap])
        return ReplyCheck::IoMapDiffers;
    if (reply[kAltPins] != sentConfigure[kAltPins])
        return ReplyCheck::AltPinsDiffer;
    if (reply[kDefaultOutputs] != sentConfigure[kDefaultOutputs])
        return ReplyCheck::DefaultOutputsDiffer;
    if (reply[kAltOptions] != sentConfigure[kAltOptions])
        return ReplyCheck::AltOptionsDiffer;
    if (reply[kDivisorHigh] != sentConfigure[kDivisorHigh] ||
        reply[kDivisorLow] != sentConfigure[kDivisorLow])
        return ReplyCheck::DivisorDiffers;
    return ReplyCheck::Match;
}

std::string describeReplyCheck(ReplyCheck check, std::span<const std::uint8_t> reply,
                               const Report& sentConfigure) {
    using namespace layout;
    // Indexes both reports unchecked. That holds as long as `check` came from checkReadAllReply()
    // for this same reply, since a verdict about a field implies a full-length one.
    const auto field = [&](const char* name, std::size_t at) {
        return std::string(name) + " reads back " + hex2(reply[at]) + ", sent " + hex2(sentConfigure[at]);
    };
    switch (check) {
        case ReplyCheck::Match:
            return "the read-back matches";
        case ReplyCheck::WrongLength:
            return "the reply is " + std::to_string(reply.size()) + " bytes long, not " +
                   std::to_string(kReportSize);
        case ReplyCheck::NotReadAll:
            return "the reply is not a READ_ALL reply (byte 0 is " + hex2(reply[kCommand]) + ")";
        case ReplyCheck::IoMapDiffers:
            return field("the IO map", kIoMap);
        case ReplyCheck::AltPinsDiffer:
            return field("the alternate pins", kAltPins);
        case ReplyCheck::DefaultOutputsDiffer:
            return field("the default outputs", kDefaultOutputs);
        case ReplyCheck::AltOptionsDiffer:
            return field("the alternate options", kAltOptions);
        case ReplyCheck::DivisorDiffers:
            return "the baud divisor reads back " + std::to_string(divisorOf(reply)) + ", sent " +
                   std::to_string(divisorOf(sentConfigure));
    }
    // Reached only with a value that is none of the enumerators.
    return "the reply is not understood";
}

std::uint32_t ledModeOf(Led led, std::uint8_t altPins, std::uint8_t altOptions) {
    using namespace layout;
    const std::uint8_t functionBit = led == Led::Rx ? kAltPinRxLed : kAltPinTxLed;
    const std::uint8_t toggleBit = led == Led::Rx ? kAltOptRxToggle : kAltOptTxToggle;
    // Without its function bit the pin does not drive the LED, so the option bits say nothing
    // about it. Toggle is tested before slow because the speed bit is shared and may be set for
    // the other LED's sake. With altPins 0x08 and altOptions 0x20, Rx reads as slow blink and Tx
    // as off.
    if ((altPins & functionBit) == 0)
        return SIMPLEIO_LED_OFF;
    if ((altOptions & toggleBit) != 0)
        return SIMPLEIO_LED_TOGGLE;
    if ((altOptions & kAltOptLedSlow) != 0)
        return SIMPLEIO_LED_BLINK_SLOW;
    return SIMPLEIO_LED_ON;
}

bool isReadAllReply(std::span<const std::uint8_t> report) {
    return !report.empty() && report[layout::kCommand] == layout::kReadAll;
}

bool isReadEepromReply(std::span<const std::uint8_t> report, std::uint8_t address) {
    // More than 1 byte means that both bytes 0 and 1 can be read; the operands must keep this
    // order.
    return report.size() > layout::kEepromAddress && report[layout::kCommand] == layout::kReadEeprom &&
           report[layout::kEepromAddress] == address;
}

std::uint8_t eepromValueOf(std::span<const std::uint8_t> reply) {
    // Needs at least 4 bytes, while isReadEepromReply() is content with 2, so the caller has to
    // establish the length itself.
    return reply[layout::kEepromReadValue];
}

std::uint16_t divisorOf(std::span<const std::uint8_t> reply) {
    return static_cast<std::uint16_t>((unsigned{reply[layout::kDivisorHigh]} << 8) |
                                      reply[layout::kDivisorLow]);
}

std::uint8_t portValueOf(std::span<const std::uint8_t> reply) {
    return reply[layout::kPortValue];
}

Settings decodeReadAll(std::span<const std::uint8_t> reply) {
    using namespace layout;
    const std::uint8_t altPins = reply[kAltPins];
    const std::uint8_t altOptions = reply[kAltOptions];
    Settings settings;
    settings.ioMap = reply[kIoMap];
    settings.divisor = divisorOf(reply);
    // The rounded rate need not lead back to the same divisor: 39998 reads as 300 baud, which
    // encodes as 39999. To send the divisor back unchanged, set baudRate to 0 before encoding.
    settings.baudRate = baudRateOf(settings.divisor);
    settings.rxLedMode = ledModeOf(Led::Rx, altPins, altOptions);
    settings.txLedMode = ledModeOf(Led::Tx, altPins, altOptions);
    settings.hardwareFlow = (altOptions & kAltOptHardwareFlow) != 0;
    settings.usbConfiguredPin = (altPins & kAltPinUsbConfigured) != 0;
    settings.suspendPin = (altPins & kAltPinSuspend) != 0;
    settings.invertPolarity = (altOptions & kAltOptInvert) != 0;
    settings.defaultOutputs = reply[kDefaultOutputs];
    // Keeps the shared bit even when neither LED code shows it, as with both LEDs off or toggling,
    // so that encoding these settings again sets it again.
    settings.ledBlinkSlow = (altOptions & kAltOptLedSlow) != 0;
    return settings;
}

}  // namespace simpleio::commands
