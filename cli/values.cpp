/*
 * Turns argument text into typed, range-checked values, and values of the chip back into text. A
 * parse function returns a Parsed that holds either the value or a message made by refuse, which
 * quotes the input. Port values and baud rates go through readNumber, while divisors, counts and
 * seconds are read directly with std::from_chars and must use up the whole text. Ranges are
 * checked before a number is narrowed to its final type. The text functions at the end make
 * strings fit for messages and measure their width, for which the calling thread's locale is
 * switched and put back.
 */
#include "values.h"

#include <locale.h>
#include <wchar.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cwchar>

#include "hex.h"
#include "strtoint.h"

namespace cli {
namespace {

// One row of the table that parseLed searches: the spelling and the choice it stands for. A choice
// without a speed leaves the shared blink speed unspecified.
struct LedName {
    const char* name;
    LedChoice choice;
};
// The window's five names, the chip's three modes: the blink names are "on" with a speed.
const std::array<LedName, 5> kLedNames{{
    {"off", {SIMPLEIO_LED_OFF, std::nullopt}},
    {"on", {SIMPLEIO_LED_ON, std::nullopt}},
    {"toggle", {SIMPLEIO_LED_TOGGLE, std::nullopt}},
    {"blink-slow", {SIMPLEIO_LED_ON, true}},
    {"blink-fast", {SIMPLEIO_LED_ON, false}},
}};

// The pins the chip's functions take, in pin order.
constexpr unsigned kSuspendPin = 0;
constexpr unsigned kUsbConfiguredPin = 1;
constexpr unsigned kRxLedPin = 6;
constexpr unsigned kTxLedPin = 7;

// The test for empty text is needed because all_of is true for an empty range.
bool isBinary(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](char c) { return c == '0' || c == '1'; });
}

// Builds the refused form of a Parsed: no value, and the quoted input followed by the reason. T
// appears in the return type alone, so callers have to name it.
template <typename T>
Parsed<T> refuse(std::string_view text, const std::string& why) {
    return {std::nullopt, inQuotes(text) + " " + why};
}

Parsed<std::uint16_t> parseId(std::string_view text, const char* which) {
    // At most 4 hex digits means at most 0xFFFF, so the conversion below cannot overflow and the
    // cast to 16 bits loses nothing. A "0x" in front is refused, since x is no hex digit. The cast
    // to unsigned char is required: isxdigit is undefined for negative values, which a plain char
    // may have.
    if (text.empty() || text.size() > 4 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        })) {
        return refuse<std::uint16_t>(text, std::string("is not a ") + which + " id (1 to 4 hex digits)");
    }
    unsigned value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value, 16);
    // Tested on the number and not on the text, so "0", "00" and "0000" are all refused.
    if (value == 0) {
        return refuse<std::uint16_t>(text, std::string("is not a ") + which +
                                               " id (0 is no device's id; hidapi would match any device)");
    }
    return {static_cast<std::uint16_t>(value), {}};
}

// The match is exact and depends on case: "on" is taken, "On" is not. what is the reason put
// behind the quoted text when no name fits.
template <typename T>
Parsed<T> fromList(std::string_view text, std::initializer_list<std::pair<const char*, T>> names,
                   const char* what) {
    for (const auto& [name, value] : names) {
        if (text == name) {
            return {value, {}};
        }
    }
    return refuse<T>(text, what);
}

}  // namespace

// Binary is recognised here by its prefix and the rest is left to StrToInt. The result is a 64-bit
// number without any range applied, so callers check their own limits before they narrow it.
std::optional<std::int64_t> readNumber(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B')) {
        const std::string_view digits = text.substr(2);
        // With 32 digits at most the value reaches 4294967295, which fits in 64 bits and stays
        // positive; this is why the result of from_chars needs no check.
        if (!isBinary(digits) || digits.size() > 32) {
            return std::nullopt;
        }
        std::int64_t value = 0;
        std::from_chars(digits.data(), digits.data() + digits.size(), value, 2);
        return value;
    }
    const auto value = StrToInt(text);
    if (!value) {
        return std::nullopt;
    }
    return *value;
}

// Splits at the first colon and reads the vendor id before the product id, so when both are wrong
// the vendor is the one reported. A second colon ends up in the product part, where parseId
// refuses it as no hex digit.
Parsed<UsbIds> parseIds(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return refuse<UsbIds>(text, "is not VID:PID (two hex ids, such as " + idsText(kFactoryIds) + ")");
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
    std::string_view digit = text;
    // The name is cut down to its digit, in either case: "GP3" and "gp3" both become "3". Anything
    // else keeps its length, so "GP10" and "03" fail the test for a single character below.
    if (digit.size() == 3 && (digit[0] == 'G' || digit[0] == 'g') && (digit[1] == 'P' || digit[1] == 'p')) {
        digit.remove_prefix(2);
    }
    if (digit.size() != 1 || digit[0] < '0' || digit[0] > '7') {
        return refuse<unsigned>(text, "is not a pin (0 to 7, or GP0 to GP7)");
    }
    return {static_cast<unsigned>(digit[0] - '0'), {}};
}

Parsed<std::uint8_t> parsePortValue(std::string_view text) {
    const auto value = readNumber(text);
    // The missing value is tested first, since the comparisons read it; after them the cast to 8
    // bits is exact.
    if (!value || *value < 0 || *value > 255) {
        return refuse<std::uint8_t>(text, "is not a port value (0 to 255: decimal, 0x hex or 0b binary)");
    }
    return {static_cast<std::uint8_t>(*value), {}};
}

Parsed<std::uint8_t> parseBits(std::string_view text) {
    // A bare "0b" is too short to count as prefixed; it is then judged as plain digits and refused
    // for its b.
    const bool prefixed = text.size() > 2 && text[0] == '0' && (text[1] == 'b' || text[1] == 'B');
    const std::string_view digits = prefixed ? text.substr(2) : text;
    // Without the prefix all 8 digits are required, so that it is plain which bit each one means:
    // "101" is refused, while "0b101" gives 5, bits 2 and 0.
    if (!isBinary(digits) || digits.size() > 8 || (!prefixed && digits.size() != 8)) {
        return refuse<std::uint8_t>(text, "is not 8 binary digits, bit 7 first (or 0b and up to 8 of them)");
    }
    unsigned value = 0;
    std::from_chars(digits.data(), digits.data() + digits.size(), value, 2);
    return {static_cast<std::uint8_t>(value), {}};
}

Parsed<std::uint32_t> parseBaudRate(std::string_view text) {
    const auto value = readNumber(text);
    // The comparison is made on the 64-bit number, so a value too large for 32 bits is refused and
    // not cut down to one that happens to fit.
    if (!value || *value < SIMPLEIO_MIN_BAUD_RATE || *value > SIMPLEIO_MAX_BAUD_RATE) {
        return refuse<std::uint32_t>(text, "is not a baud rate (" + std::to_string(SIMPLEIO_MIN_BAUD_RATE) +
                                               " to " + std::to_string(SIMPLEIO_MAX_BAUD_RATE) +
                                               ": decimal, or hex after 0x or $)");
    }
    return {static_cast<std::uint32_t>(*value), {}};
}

Parsed<std::uint16_t> parseBaudDivisor(std::string_view text) {
    // The divisor falls as the rate rises, so the highest rate gives the smallest divisor and the
    // lowest rate the largest.
    const std::uint16_t least = SimpleIOBaudDivisor(SIMPLEIO_MAX_BAUD_RATE);
    const std::uint16_t most = SimpleIOBaudDivisor(SIMPLEIO_MIN_BAUD_RATE);
    unsigned value = 0;
    // Decimal digits alone are taken: from_chars reads no sign into an unsigned value and skips no
    // spaces, and the test of end refuses text left over, as in "12x".
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < least ||
        value > most) {
        return refuse<std::uint16_t>(text, "is not a baud divisor (" + std::to_string(least) + " to " +
                                               std::to_string(most) + ", those of " +
                                               std::to_string(SIMPLEIO_MIN_BAUD_RATE) + " to " +
                                               std::to_string(SIMPLEIO_MAX_BAUD_RATE) + " baud)");
    }
    return {static_cast<std::uint16_t>(value), {}};
}

Parsed<LedChoice> parseLed(std::string_view text) {
    for (const LedName& led : kLedNames) {
        if (text == led.name) {
            return {led.choice, {}};
        }
    }
    return refuse<LedChoice>(text, "is not an LED mode (off, on, toggle, blink-slow or blink-fast)");
}

Parsed<bool> parseBlinkSpeed(std::string_view text) {
    return fromList<bool>(text, {{"slow", true}, {"fast", false}}, "is not a blink speed (slow or fast)");
}

Parsed<bool> parseFlow(std::string_view text) {
    return fromList<bool>(text, {{"none", false}, {"rts-cts", true}},
                          "is not a flow control (none or rts-cts)");
}

Parsed<bool> parseSwitch(std::string_view text) {
    return fromList<bool>(text, {{"on", true}, {"off", false}}, "is neither on nor off");
}

Parsed<double> parseSeconds(std::string_view text, double least, double most) {
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The comparisons are written as negations to refuse "nan", which from_chars accepts: it is
    // neither at least the minimum nor at most the maximum, so both negations are true. With plain
    // < and > it would pass.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || !(value >= least) ||
        !(value <= most)) {
        char range[64];
        std::snprintf(range, sizeof range, "%g to %g", least, most);
        return refuse<double>(text, std::string("is not a time in seconds (") + range + ", such as 0.5)");
    }
    return {value, {}};
}

Parsed<unsigned> parseCount(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too large for unsigned sets error and is refused with the same message as 0 or
    // "-1".
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value == 0) {
        return refuse<unsigned>(text, "is not a count (a whole number from 1)");
    }
    return {value, {}};
}

std::string idsText(UsbIds ids) {
    return kelvaro::idsText(ids.vendorId, ids.productId);
}

std::string pinName(unsigned pin) {
    return "GP" + std::to_string(pin);
}

// Off and toggle are singled out; any other code is shown as "on".
const char* ledName(std::uint32_t code) {
    switch (code) {
        case SIMPLEIO_LED_OFF:
            return "off";
        case SIMPLEIO_LED_TOGGLE:
            return "toggle";
        default:
            return "on";
    }
}

// A pin is taken when its setting in config is on, or for the two LED pins when the mode is
// anything but off. The names returned double as option names: freeingOption puts "--" before
// them, so changing one here changes the option that users are told to give.
const char* pinFunction(const SimpleIOConfiguration& config, unsigned pin) {
    switch (pin) {
        case kSuspendPin:
            return config.suspendPin ? "sspnd" : nullptr;
        case kUsbConfiguredPin:
            return config.usbConfiguredPin ? "usbcfg" : nullptr;
        case kRxLedPin:
            return config.rxLedMode != SIMPLEIO_LED_OFF ? "rx-led" : nullptr;
        case kTxLedPin:
            return config.txLedMode != SIMPLEIO_LED_OFF ? "tx-led" : nullptr;
        default:
            return nullptr;
    }
}

// function has to be a name that pinFunction returned; its nullptr for a free pin must be ruled
// out first, because a std::string cannot be made from it.
std::string freeingOption(const char* function) {
    return "--" + std::string(function) + " off";
}

// Copies the text byte by byte and puts one "?" for each control character. Other UTF-8 sequences
// pass unchanged: C3 A9 stays as it is, while C2 9B becomes a single "?".
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, bytes from 0x80 up could be negative where char is signed and would
        // count as below 0x20, which would ruin every accented letter.
        const auto byte = static_cast<unsigned char>(text[i]);
        // U+0080 to U+009F, in UTF-8 C2 80 to C2 9F: CSI and the other C1 controls.
        const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                        static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (byte < 0x20 || byte == 0x7F || c1) {
            out += '?';
            // A C1 control is two bytes long, so its second byte is skipped along with the first.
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
        // These have to become spaces before printable runs, which would turn them into "?". Each
        // is replaced by itself, so "\r\n" gives two spaces.
        if (c == '\n' || c == '\r' || c == '\t') {
            c = ' ';
        }
    }
    return printable(line);
}

std::size_t displayWidth(std::string_view text) {
    // The C library knows each character's width in a UTF-8 locale; the tool's own stays as it is.
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    std::size_t width = 0;
    // uselocale acts on the calling thread alone and returns what was set before. mbrtowc and
    // wcwidth both depend on it, so the switch spans the whole loop, and a return added inside it
    // would leave the thread in the wrong locale.
    const locale_t previous = utf8 != nullptr ? uselocale(utf8) : nullptr;
    std::mbstate_t state{};
    for (std::size_t i = 0; i < text.size();) {
        wchar_t c = 0;
        const std::size_t length = utf8 != nullptr
                                       ? std::mbrtowc(&c, text.data() + i, text.size() - i, &state)
                                       : static_cast<std::size_t>(-1);
        // These are an invalid sequence, one cut off at the end of the text, and a zero byte. For
        // a zero byte the length is 0, so adding it to i would loop forever; the branch moves on
        // by one byte instead.
        if (length == static_cast<std::size_t>(-1) || length == static_cast<std::size_t>(-2) || length == 0) {
            // Not UTF-8 (or no UTF-8 locale): a byte that starts a character takes one column.
            width += (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80 ? 1 : 0;
            // After a failed conversion the state is unspecified or holds half a character, so it
            // is cleared before the next byte is tried.
            state = {};
            ++i;
            continue;
        }
        const int columns = wcwidth(c);
        // wcwidth gives -1 for a character that cannot be printed; counting it as 0 keeps the
        // unsigned sum from wrapping.
        width += columns > 0 ? static_cast<std::size_t>(columns) : 0;
        i += length;
    }
    if (utf8 != nullptr) {
        uselocale(previous);
    }
    return width;
}

// Unlike printable, this keeps the value of a control character visible: a tab becomes \x09. Bytes
// from 0x80 up are copied as they are, so UTF-8 text stays readable, and quotes inside the text
// are not escaped.
std::string inQuotes(std::string_view text) {
    std::string out = "'";
    for (const char c : text) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += "\\x" + kelvaro::hex2(static_cast<std::uint8_t>(c));
        } else {
            out += c;
        }
    }
    return out + "'";
}

}  // namespace cli
