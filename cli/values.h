// The command line's values: what each argument may be, read strictly, and how the tool prints what the
// chip holds. Pure functions, so the parser, the JSON files of --from and the output agree on one spelling
// of everything.
#pragma once

#include <simpleio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cli {

// A value read from an argument, or the reason it was refused ("" in `error` when it was taken).
template <typename T>
struct Parsed {
    std::optional<T> value;
    std::string error;
};

struct UsbIds {
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
};

inline constexpr UsbIds kFactoryIds{SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID};

// An LED as the chip holds it: off (the pin stays a GPIO), on (pulses on traffic) or toggle (toggles on
// traffic), and, from the two blink names, the one blink speed that both LEDs share.
struct LedChoice {
    std::uint32_t code = SIMPLEIO_LED_OFF;  // SIMPLEIO_LED_OFF, _ON or _TOGGLE
    std::optional<bool> blinkSlow;          // set by blink-slow and blink-fast only
};

// The one reading of a number that the window and the tool share: the window's own conversion (decimal,
// hex after $ or 0x), and binary after 0b, since the tool writes every pin value so.
std::optional<std::int64_t> readNumber(std::string_view text);

// "VID:PID", each one to four hex digits; 0 is refused (hidapi reads it as "any device").
Parsed<UsbIds> parseIds(std::string_view text);
// A pin: 0 to 7, or its name GP0 to GP7.
Parsed<unsigned> parsePin(std::string_view text);
// 0 to 255, as readNumber reads it.
Parsed<std::uint8_t> parsePortValue(std::string_view text);
// Eight binary digits, bit 7 first, or 0b and one to eight of them (the IO map, the default outputs).
Parsed<std::uint8_t> parseBits(std::string_view text);
// A baud rate from SIMPLEIO_MIN_BAUD_RATE to SIMPLEIO_MAX_BAUD_RATE, as readNumber reads it.
Parsed<std::uint32_t> parseBaudRate(std::string_view text);
// A baud divisor as the chip holds it, a whole number: one of those that SIMPLEIO_MIN_BAUD_RATE to
// SIMPLEIO_MAX_BAUD_RATE give, so that every path takes the one range of rates.
Parsed<std::uint16_t> parseBaudDivisor(std::string_view text);
// off, on, toggle; blink-slow and blink-fast are "on" with a blink speed.
Parsed<LedChoice> parseLed(std::string_view text);
// slow or fast: true for slow.
Parsed<bool> parseBlinkSpeed(std::string_view text);
// none or rts-cts: whether hardware flow control is on.
Parsed<bool> parseFlow(std::string_view text);
// on or off.
Parsed<bool> parseSwitch(std::string_view text);
// Seconds, a decimal number from `least` to `most`, such as 0.5.
Parsed<double> parseSeconds(std::string_view text, double least, double most);
// A whole number from 1 up.
Parsed<unsigned> parseCount(std::string_view text);

std::string idsText(UsbIds ids);          // "04D8:00DF"
std::string pinName(unsigned pin);        // "GP3"
const char* ledName(std::uint32_t code);  // "off", "on", "toggle"
inline const char* speedName(bool slow) {
    return slow ? "slow" : "fast";
}
inline const char* switchName(bool on) {
    return on ? "on" : "off";
}
inline const char* flowName(bool hardware) {
    return hardware ? "rts-cts" : "none";
}

// The function that has taken pin `pin` over in `config` ("sspnd", "usbcfg", "rx-led", "tx-led"), or
// nullptr when the pin is a GPIO. The chip's functions sit on fixed pins: SSPND on GP0, USBCFG on GP1,
// the rx LED on GP6 and the tx LED on GP7.
const char* pinFunction(const SimpleIOConfiguration& config, unsigned pin);
// The configure option that frees a pin taken by `function`, such as "--tx-led off".
std::string freeingOption(const char* function);

inline bool isInput(const SimpleIOConfiguration& config, unsigned pin) {
    return ((config.ioMap >> pin) & 1U) != 0;
}

// `text` safe to print on a terminal: a device's own strings (serial number, maker) may hold control
// characters, C0 or C1, which become '?' so that no escape sequence reaches the terminal.
std::string printable(std::string_view text);
// As printable, on one line: line breaks and tabs become spaces. Error texts go to stderr as one line.
std::string oneLine(std::string_view text);
// The columns that `text` (UTF-8) takes on a terminal: wide characters take two, combining ones none.
std::size_t displayWidth(std::string_view text);
// `text` quoted for a message, with control characters shown as escapes so the message stays one line.
std::string inQuotes(std::string_view text);

}  // namespace cli
