// The integer conversion used for the id and baud-rate fields.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Reads `text` (UTF-8, at most 255 bytes) as a signed 32-bit integer:
//   leading spaces and tabs, an optional "-" or "+", an optional base marker ("$", "x", "X", "0x" or
//   "0X" for 16, "%" for 2, "&" for 8; otherwise 10), then one or more digits of that base and nothing
//   else. Decimal magnitudes may not exceed 2147483647 (2147483648 with "-"); other bases may not exceed
//   4294967295 and are read as two's complement, so "$FFFFFFFF" is -1. Negation wraps in 32 bits.
// Returns nullopt when the text does not convert.
std::optional<std::int32_t> StrToInt(std::string_view text);
