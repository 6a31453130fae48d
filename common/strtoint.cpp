/*
 * Parses in one forward pass: blanks, sign, base marker and leading zeros are skipped in that
 * order, then the digits build up an unsigned magnitude. The sign is applied last, so range checks
 * work on magnitudes alone.
 */
#include "strtoint.h"

namespace {

constexpr std::size_t kMaxLength = 255;

int digitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Being above 16, this fails the caller's digit-against-base test, which also refuses digits
    // too large for the base, such as 8 after "&".
    return 99;  // no digit of any base we read
}

}  // namespace

std::optional<std::int32_t> StrToInt(std::string_view text) {
    if (text.size() > kMaxLength) {
        return std::nullopt;
    }
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    unsigned base = 10;
    if (i < text.size()) {
        const char c = text[i];
        if (c == '$' || c == 'x' || c == 'X') {
            base = 16;
            ++i;
        } else if (c == '%') {
            base = 2;
            ++i;
        } else if (c == '&') {
            base = 8;
            ++i;
        } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
            base = 16;
            i += 2;
        }
    }
    // Leading zeros carry no value, but the last character is always left to be read as a digit.
    while (i + 1 < text.size() && text[i] == '0') {
        ++i;
    }
    // Input with no digits, such as "", "-" or "0x", ends here; "0" does not, as its last zero is
    // kept.
    if (i == text.size()) {
        return std::nullopt;
    }

    const std::uint64_t limit = base == 10 ? (negative ? 2147483648ULL : 2147483647ULL) : 4294967295ULL;
    std::uint64_t magnitude = 0;
    for (; i < text.size(); ++i) {
        const int digit = digitValue(text[i]);
        if (digit >= static_cast<int>(base)) {
            return std::nullopt;
        }
        magnitude = magnitude * base + static_cast<unsigned>(digit);
        // Checking after each digit keeps the 64-bit product from overflowing, however many digits
        // follow.
        if (magnitude > limit) {
            return std::nullopt;
        }
    }

    // Two's complement in unsigned arithmetic: wraps without undefined behaviour.
    std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    if (negative) {
        // For example, "-$FFFFFFFF" gives 1, and "-2147483648" keeps its bit pattern.
        bits = 0U - bits;
    }
    return static_cast<std::int32_t>(bits);
}
