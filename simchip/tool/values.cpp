// The simchip command's readings of its arguments.
#include <string>

#include "tool.h"

namespace simchip::tool {

// Argument text is read strictly: the whole of it must fit the expected form, and anything else
// becomes a UsageError that quotes it. Characters and length are checked before std::stoul is
// called, because stoul alone would skip leading spaces, accept a minus sign and stop quietly at
// the first foreign character. parseDuration() instead lets std::stod stop and treats the rest as
// the unit. Callers that narrow a result to eight bits rely on the maximum they pass to
// parseNumber().
unsigned parseNumber(const std::string& text, unsigned max, const std::string& what) {
    int base = 10;
    std::string digits = text;
    // "0x1F" leaves "1F" in base 16, which is 31. A bare "0x" is too short to count as a prefix,
    // stays decimal and fails on the x.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        digits = digits.substr(2);
    }
    if (digits.empty() ||
        digits.find_first_not_of(base == 16  ? "0123456789abcdefABCDEF"
                                 : base == 2 ? "01"
                                             : "0123456789") != std::string::npos ||
        digits.size() > 10) {
        throw UsageError(what + " '" + text + "' is not a number (decimal, 0x hex or 0b binary)");
    }
    // The base is always given, so a leading zero does not mean octal: "010" is ten.
    const unsigned long value = std::stoul(digits, nullptr, base);
    if (value > max)
        throw UsageError(what + " " + text + " is out of range 0 to " + std::to_string(max));
    return static_cast<unsigned>(value);
}

std::pair<std::uint16_t, std::uint16_t> parseHexPair(const std::string& text, const std::string& option,
                                                     const std::string& form) {
    const auto colon = text.find(':');
    // At most four digits are let through, so the value fits sixteen bits and the cast loses
    // nothing.
    const auto hex = [&](const std::string& part) {
        if (part.empty() || part.size() > 4 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw UsageError(option + " '" + text + "' is not " + form);
        return static_cast<std::uint16_t>(std::stoul(part, nullptr, 16));
    };
    // An empty part always fails, so this call raises the usual message for text without a colon.
    if (colon == std::string::npos)
        hex("");
    // The split is at the first colon; a second one stays in the right-hand part and is refused
    // there as a non-hex character.
    return {hex(text.substr(0, colon)), hex(text.substr(colon + 1))};
}

std::uint8_t parseIoMap(const std::string& text) {
    if (text.size() != 8 || text.find_first_not_of("01") != std::string::npos)
        throw UsageError("--io-map '" + text + "' is not eight binary digits, GP7 first (1 = input)");
    // The first digit becomes the highest bit: "11110000" gives 0xF0, with GP7 to GP4 as inputs.
    return static_cast<std::uint8_t>(std::stoul(text, nullptr, 2));
}

std::chrono::milliseconds parseDuration(const std::string& text) {
    std::size_t end = 0;
    double value = 0;
    try {
        value = std::stod(text, &end);
    } catch (const std::exception&) {
        end = 0;
    }
    // For "1500ms" stod stops after four characters and "ms" is left; for "5" nothing is left,
    // which means seconds. The "?" stands for text without a readable number and matches no unit.
    const std::string unit = end > 0 ? text.substr(end) : "?";
    double ms = 0;
    if (unit.empty() || unit == "s")
        ms = value * 1000;
    else if (unit == "ms")
        ms = value;
    else
        throw UsageError("duration '" + text +
                         "' is not a number of seconds (5, 5s) or milliseconds (1500ms)");
    // Written as a negated range so that NaN, which stod accepts and which fails every comparison,
    // is refused as well.
    if (!(ms >= 1 && ms <= 3'600'000))
        throw UsageError("duration '" + text + "' is out of range 1 ms to 1 hour");
    // Fractions of a millisecond are cut off: "1.9ms" gives 1 ms.
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

}  // namespace simchip::tool
