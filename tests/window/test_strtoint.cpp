// The integer conversion of the id and baud-rate fields.
#include <gtest/gtest.h>

#include <string>

#include "strtoint.h"

namespace {

struct Case {
    std::string text;
    std::optional<std::int32_t> expected;
};

void PrintTo(const Case& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class StrToIntTable : public ::testing::TestWithParam<Case> {};

TEST_P(StrToIntTable, Converts) {
    EXPECT_EQ(StrToInt(GetParam().text), GetParam().expected);
}

constexpr std::int32_t kMin = INT32_MIN;
constexpr std::int32_t kMax = INT32_MAX;
const std::nullopt_t fails = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Rules, StrToIntTable,
    ::testing::Values(
        // Decimal, blanks and signs.
        Case{"9600", 9600}, Case{"0", 0}, Case{"-1", -1}, Case{"+7", 7}, Case{"  9600", 9600},
        Case{"\t 12", 12}, Case{"-0", 0}, Case{"", fails}, Case{"   ", fails}, Case{"-", fails},
        Case{"+", fails}, Case{"9600 ", fails}, Case{" 96 00", fails}, Case{"96a", fails}, Case{"+-1", fails},
        Case{"--1", fails}, Case{"1-", fails}, Case{"\n1", fails}, Case{std::string("1\0", 2), fails},
        // The five base markers.
        Case{"$2580", 9600}, Case{"x2580", 9600}, Case{"X2580", 9600}, Case{"0x2580", 9600},
        Case{"0X2580", 9600}, Case{"$abcdef", 0xABCDEF}, Case{"$ABCDEF", 0xABCDEF}, Case{"%1011", 11},
        Case{"&17", 15}, Case{"-$10", -16}, Case{"+%1", 1}, Case{" -0x1F", -31}, Case{"$", fails},
        Case{"0x", fails}, Case{"%", fails}, Case{"&", fails}, Case{"$-1", fails}, Case{"$+1", fails},
        Case{"$ 1", fails}, Case{"%2", fails}, Case{"&8", fails}, Case{"$G", fails}, Case{"12ab", fails},
        Case{"$$1", fails}, Case{"0x0x1", fails},
        // Leading zeros, but never the last character.
        Case{"000", 0}, Case{"0009600", 9600}, Case{"$0000", 0}, Case{"$00DF", 223}, Case{"00x5", fails},
        Case{"%00000000000000000000000000000000000001", 1},
        // Decimal overflow bounds.
        Case{"2147483647", kMax}, Case{"2147483648", fails}, Case{"-2147483648", kMin},
        Case{"-2147483649", fails}, Case{"99999999999999999999", fails}, Case{"00000000002147483647", kMax},
        // Other bases: 32 bits, read as two's complement, and negation wraps.
        Case{"$FFFFFFFF", -1}, Case{"$7FFFFFFF", kMax}, Case{"$80000000", kMin}, Case{"-$80000000", kMin},
        Case{"-$FFFFFFFF", 1}, Case{"$100000000", fails}, Case{"$0000000FFFFFFFF", -1},
        Case{"%11111111111111111111111111111111", -1}, Case{"%100000000000000000000000000000000", fails},
        Case{"&37777777777", -1}, Case{"&40000000000", fails},
        // Text that is not ASCII is no digit.
        Case{"９６００", fails}, Case{"9600\xC2\xA0", fails}));

TEST(StrToInt, LengthLimitCountsBytes) {
    EXPECT_EQ(StrToInt(std::string(254, ' ') + "7"), 7);
    EXPECT_EQ(StrToInt(std::string(255, '0')), 0);
    EXPECT_EQ(StrToInt(std::string(256, '0')), std::nullopt);
    EXPECT_EQ(StrToInt(std::string(255, ' ') + "7"), std::nullopt);
    // 127 two-byte characters plus one digit is 255 bytes: inside the limit, and refused for its letters.
    std::string wide;
    for (int i = 0; i < 128; ++i) {
        wide += "\xC3\xA9";
    }
    EXPECT_EQ(wide.size(), 256U);
    EXPECT_EQ(StrToInt(wide), std::nullopt);
}

}  // namespace
