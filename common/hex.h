// Hex and binary text of small values, as every part of Kelvaro writes them: the device library's
// messages and trace, the simulated chip's log, the tools' output. Header-only, no dependency.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace kelvaro {

// "0A", "04D8": upper-case, zero-padded to `digits`.
inline std::string hexDigits(std::uint32_t value, int digits) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text(static_cast<std::size_t>(digits), '0');
    for (int i = digits - 1; i >= 0 && value != 0; --i, value >>= 4)
        text[static_cast<std::size_t>(i)] = kDigits[value & 0xF];
    return text;
}

inline std::string hex2(std::uint8_t value) {
    return hexDigits(value, 2);
}

inline std::string hex4(std::uint16_t value) {
    return hexDigits(value, 4);
}

// "04D8:00DF".
inline std::string idsText(std::uint16_t vendorId, std::uint16_t productId) {
    return hex4(vendorId) + ":" + hex4(productId);
}

// "0b" and eight binary digits, GP7 first.
inline std::string bits8(std::uint8_t value) {
    std::string text = "0b";
    for (int bit = 7; bit >= 0; --bit)
        text += ((value >> bit) & 1) != 0 ? '1' : '0';
    return text;
}

// "10 00 ff": bytes in lower-case hex, one blank apart, as the trace and the dry runs show reports.
inline std::string hexBytes(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (const std::uint8_t b : bytes) {
        if (!text.empty())
            text += ' ';
        text += kDigits[b >> 4];
        text += kDigits[b & 0xF];
    }
    return text;
}

}  // namespace kelvaro
