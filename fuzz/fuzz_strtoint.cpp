// StrToInt on arbitrary bytes, checked against a reading of the rules written out longhand: blanks, a
// sign, a base marker, then digits of that base and nothing else. Whatever StrToInt accepts must be such
// a text with a value in range, and it must accept every such text, with the same value.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "strtoint.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text, std::optional<std::int32_t> got) {
    std::fprintf(stderr, "StrToInt(\"%.*s\") = %s: %s\n", static_cast<int>(text.size()), text.data(),
                 got ? std::to_string(*got).c_str() : "fails", what);
    std::abort();
}

int digitOf(char c, unsigned base) {
    int value = -1;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'z') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'Z') {
        value = c - 'A' + 10;
    }
    return value >= 0 && value < static_cast<int>(base) ? value : -1;
}

struct Reading {
    bool negative = false;
    unsigned base = 10;
    std::string_view digits;  // all of them, leading zeros included
};

// Splits a text into its parts, or nullopt when it is not blanks, sign, marker and digits.
std::optional<Reading> read(std::string_view text) {
    Reading r;
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string_view::npos) {
        return std::nullopt;
    }
    if (text[i] == '-' || text[i] == '+') {
        r.negative = text[i] == '-';
        ++i;
    }
    const std::string_view rest = text.substr(i);
    if (rest.starts_with("0x") || rest.starts_with("0X")) {
        r.base = 16;
        r.digits = rest.substr(2);
    } else if (!rest.empty() && (rest[0] == '$' || rest[0] == 'x' || rest[0] == 'X')) {
        r.base = 16;
        r.digits = rest.substr(1);
    } else if (!rest.empty() && rest[0] == '%') {
        r.base = 2;
        r.digits = rest.substr(1);
    } else if (!rest.empty() && rest[0] == '&') {
        r.base = 8;
        r.digits = rest.substr(1);
    } else {
        r.digits = rest;
    }
    if (r.digits.empty()) {
        return std::nullopt;
    }
    for (char c : r.digits) {
        if (digitOf(c, r.base) < 0) {
            return std::nullopt;
        }
    }
    return r;
}

std::string_view withoutLeadingZeros(std::string_view digits) {
    const std::size_t first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? digits.substr(digits.size() - 1) : digits.substr(first);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::optional<std::int32_t> got = StrToInt(text);

    const std::optional<Reading> reading = size <= 255 ? read(text) : std::nullopt;
    if (!reading) {
        if (got) {
            fail("accepted a text that is not blanks, sign, base marker and digits", text, got);
        }
        return 0;
    }

    const std::string_view digits = withoutLeadingZeros(reading->digits);
    // Anything past 2^32 is out of range in every base, so accumulation stops there and cannot wrap.
    std::uint64_t magnitude = 0;
    for (char c : digits) {
        magnitude = magnitude * reading->base + static_cast<unsigned>(digitOf(c, reading->base));
        if (magnitude > 4294967295ULL) {
            break;
        }
    }
    const std::uint64_t limit =
        reading->base == 10 ? (reading->negative ? 2147483648ULL : 2147483647ULL) : 4294967295ULL;
    if (magnitude > limit) {
        if (got) {
            fail("accepted a magnitude out of range", text, got);
        }
        return 0;
    }
    if (!got) {
        fail("refused a well-formed number in range", text, got);
    }

    const std::uint32_t bits = static_cast<std::uint32_t>(magnitude);
    const auto expected = static_cast<std::int32_t>(reading->negative ? 0U - bits : bits);
    if (*got != expected) {
        fail("wrong value", text, got);
    }
    if (reading->base == 10) {
        // A decimal result prints back as its own digits, with its sign.
        const std::string printed = (reading->negative && magnitude != 0 ? "-" : "") + std::string(digits);
        if (std::to_string(*got) != printed) {
            fail("does not print back as its digits", text, got);
        }
    }
    return 0;
}
