// The command line's values: what each argument may be, read strictly, and how the tool prints what the
// chip holds. Pure functions, so the parser and the output agree on one spelling of everything.
#pragma once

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

inline constexpr UsbIds kFactoryIds{0x04D8, 0x00DF};

// "VID:PID", each one to four hex digits; 0 is refused (hidapi reads it as "any device").
Parsed<UsbIds> parseIds(std::string_view text);
// A pin number 0 to 7, in decimal.
Parsed<unsigned> parsePin(std::string_view text);
// 0 to 255, decimal or 0x hex.
Parsed<std::uint8_t> parsePortValue(std::string_view text);
// Eight binary digits, bit 7 first; 1 = input.
Parsed<std::uint8_t> parseIoMap(std::string_view text);
// A whole baud rate from 300 to 1,000,000, in decimal.
Parsed<std::uint32_t> parseBaudRate(std::string_view text);
// off, on, toggle, blink-slow, blink-fast: the device library's LED codes 0, 1, 3, 4, 5.
Parsed<std::uint32_t> parseLedMode(std::string_view text);
// none or rts-cts: whether hardware flow control is on.
Parsed<bool> parseFlow(std::string_view text);
// on or off.
Parsed<bool> parseSwitch(std::string_view text);

std::string idsText(UsbIds ids);           // "04D8:00DF"
std::string hex4(std::uint16_t value);     // "04D8"
std::string bitsText(std::uint8_t value);  // "00001111", bit 7 first
std::string ledName(std::uint32_t code);   // "blink-slow"; "code N" for one the library never reads back
inline const char* switchName(bool on) {
    return on ? "on" : "off";
}
inline const char* flowName(bool hardware) {
    return hardware ? "rts-cts" : "none";
}

// `text` safe to print on a terminal: a device's own strings (serial number, maker) may hold control
// characters, C0 or C1, which become '?' so that no escape sequence reaches the terminal.
std::string printable(std::string_view text);
// As printable, on one line: line breaks and tabs become spaces. Error texts go to stderr as one line.
std::string oneLine(std::string_view text);

}  // namespace cli
