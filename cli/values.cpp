#include "values.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>

#include "commands.h"

namespace cli {
namespace {

namespace cmd = simpleio::commands;

struct LedName {
    std::uint32_t code;
    const char* name;
};
constexpr std::array<LedName, 5> kLedNames{{
    {cmd::kLedOff, "off"},
    {cmd::kLedOn, "on"},
    {cmd::kLedToggle, "toggle"},
    {cmd::kLedBlinkSlow, "blink-slow"},
    {cmd::kLedBlinkFast, "blink-fast"},
}};

// The whole of `text` as an unsigned number in `base`: no sign, no spaces, no trailing characters.
std::optional<std::uint64_t> wholeNumber(std::string_view text, int base) {
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

bool isHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// `text` quoted for a message, with control characters shown as escapes so the message stays one line.
std::string quoted(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(c));
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "'";
}

template <typename T>
Parsed<T> refuse(std::string_view text, const std::string& why) {
    return {std::nullopt, quoted(text) + " " + why};
}

Parsed<std::uint16_t> parseId(std::string_view text, const char* which) {
    if (text.empty() || text.size() > 4 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return isHexDigit(c); })) {
        return refuse<std::uint16_t>(text, std::string("is not a ") + which + " id (1 to 4 hex digits)");
    }
    const auto value = wholeNumber(text, 16);
    if (!value || *value == 0) {
        return refuse<std::uint16_t>(text, std::string("is not a ") + which +
                                               " id (0 is no device's id; hidapi would match any device)");
    }
    return {static_cast<std::uint16_t>(*value), {}};
}

}  // namespace

Parsed<UsbIds> parseIds(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return refuse<UsbIds>(text, "is not VID:PID (two hex ids, such as 04D8:00DF)");
    }
    const auto vendor = parseId(text.substr(0, colon), "vendor");
    if (!vendor.value) {
        return {std::nullopt, vendor.error};
    }
    const auto product = parseId(text.substr(colon + 1), "product");
    if (!product.value) {
        return {std::nullopt, product.error};
    }
    return {UsbIds{*vendor.value, *product.value}, {}};
}

Parsed<unsigned> parsePin(std::string_view text) {
    const bool digit = text.size() == 1 && text[0] >= '0' && text[0] <= '7';
    if (!digit) {
        return refuse<unsigned>(text, "is not a pin number (0 to 7)");
    }
    return {static_cast<unsigned>(text[0] - '0'), {}};
}

Parsed<std::uint8_t> parsePortValue(std::string_view text) {
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const auto value = hex ? wholeNumber(text.substr(2), 16) : wholeNumber(text, 10);
    if (!value || *value > 255) {
        return refuse<std::uint8_t>(text, "is not a port value (0 to 255, decimal or 0x hex)");
    }
    return {static_cast<std::uint8_t>(*value), {}};
}

Parsed<std::uint8_t> parseIoMap(std::string_view text) {
    if (text.size() != 8 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; })) {
        return refuse<std::uint8_t>(text, "is not an IO map (8 binary digits, bit 7 first, 1 = input)");
    }
    return {static_cast<std::uint8_t>(*wholeNumber(text, 2)), {}};
}

Parsed<std::uint32_t> parseBaudRate(std::string_view text) {
    const auto value = wholeNumber(text, 10);
    if (!value || *value < cmd::kMinBaudRate || *value > cmd::kMaxBaudRate) {
        return refuse<std::uint32_t>(text, "is not a baud rate (a whole number from 300 to 1000000)");
    }
    return {static_cast<std::uint32_t>(*value), {}};
}

Parsed<std::uint32_t> parseLedMode(std::string_view text) {
    for (const LedName& led : kLedNames) {
        if (text == led.name) {
            return {led.code, {}};
        }
    }
    return refuse<std::uint32_t>(text, "is not an LED mode (off, on, toggle, blink-slow or blink-fast)");
}

Parsed<bool> parseFlow(std::string_view text) {
    if (text == "none" || text == "rts-cts") {
        return {text == "rts-cts", {}};
    }
    return refuse<bool>(text, "is not a flow control (none or rts-cts)");
}

Parsed<bool> parseSwitch(std::string_view text) {
    if (text == "on" || text == "off") {
        return {text == "on", {}};
    }
    return refuse<bool>(text, "is neither on nor off");
}

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(value));
    return text;
}

std::string idsText(UsbIds ids) {
    return hex4(ids.vendorId) + ":" + hex4(ids.productId);
}

std::string bitsText(std::uint8_t value) {
    std::string bits(8, '0');
    for (int bit = 7; bit >= 0; --bit) {
        if ((value >> bit) & 1U) {
            bits[static_cast<std::size_t>(7 - bit)] = '1';
        }
    }
    return bits;
}

std::string ledName(std::uint32_t code) {
    for (const LedName& led : kLedNames) {
        if (led.code == code) {
            return led.name;
        }
    }
    return "code " + std::to_string(code);
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F, in UTF-8 C2 80 to C2 9F: CSI and the other C1 controls.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            out += '?';
            i += c1 ? 1 : 0;
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string oneLine(std::string_view text) {
    std::string line(text);
    for (char& c : line) {
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return printable(line);
}

}  // namespace cli
