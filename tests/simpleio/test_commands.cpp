// The chip's reports byte by byte, and the judging of READ_ALL replies. The expected bytes are written
// out here rather than taken from the library's table, so a wrong offset or bit in the table shows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "commands.h"

namespace {

using simpleio::commands::ReplyCheck;
using simpleio::commands::Report;
using simpleio::commands::Settings;
namespace cmd = simpleio::commands;

Settings settings(std::uint8_t ioMap, std::uint32_t baud, std::uint32_t rx = 0, std::uint32_t tx = 0,
                  bool flow = false, bool usbCfg = false, bool suspend = false, bool invert = false) {
    return {ioMap, baud, rx, tx, flow, usbCfg, suspend, invert};
}

struct ConfigureCase {
    const char* name;
    Settings in;
    Report out;
};

//  byte:        0     1  2  3  4 io  5 alt 6 def 7 opt 8 div  9 div
const ConfigureCase kConfigureCases[] = {
    {"ProgramDefaults",
     settings(0x00, 9600),
     {0x10, 0, 0, 0, 0x00, 0x00, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"IoMap", settings(0xA5, 9600), {0x10, 0, 0, 0, 0xA5, 0x00, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"AllInputs", settings(0xFF, 9600), {0x10, 0, 0, 0, 0xFF, 0x00, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"SlowestBaud", settings(0, 300), {0x10, 0, 0, 0, 0x00, 0x00, 0, 0x00, 0x9C, 0x3F, 0, 0, 0, 0, 0, 0}},
    {"FastestBaud",
     settings(0, 1'000'000),
     {0x10, 0, 0, 0, 0x00, 0x00, 0, 0x00, 0x00, 0x0B, 0, 0, 0, 0, 0, 0}},
    {"Baud115200", settings(0, 115200), {0x10, 0, 0, 0, 0x00, 0x00, 0, 0x00, 0x00, 0x67, 0, 0, 0, 0, 0, 0}},
    {"RxOn", settings(0, 9600, 1, 0), {0x10, 0, 0, 0, 0x00, 0x08, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"TxOn", settings(0, 9600, 0, 1), {0x10, 0, 0, 0, 0x00, 0x04, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"RxToggle", settings(0, 9600, 3, 0), {0x10, 0, 0, 0, 0x00, 0x08, 0, 0x80, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"TxToggle", settings(0, 9600, 0, 3), {0x10, 0, 0, 0, 0x00, 0x04, 0, 0x40, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"RxBlinkSlow",
     settings(0, 9600, 4, 0),
     {0x10, 0, 0, 0, 0x00, 0x08, 0, 0x20, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"TxBlinkSlow",
     settings(0, 9600, 0, 4),
     {0x10, 0, 0, 0, 0x00, 0x04, 0, 0x20, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"RxBlinkFast",
     settings(0, 9600, 5, 0),
     {0x10, 0, 0, 0, 0x00, 0x08, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"TxBlinkFast",
     settings(0, 9600, 0, 5),
     {0x10, 0, 0, 0, 0x00, 0x04, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    // One speed bit for both LEDs: slow wins whenever either LED asks for it.
    {"SlowRxFastTx",
     settings(0, 9600, 4, 5),
     {0x10, 0, 0, 0, 0x00, 0x0C, 0, 0x20, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"FastRxSlowTx",
     settings(0, 9600, 5, 4),
     {0x10, 0, 0, 0, 0x00, 0x0C, 0, 0x20, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"ToggleRxSlowTx",
     settings(0, 9600, 3, 4),
     {0x10, 0, 0, 0, 0x00, 0x0C, 0, 0xA0, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"OnRxFastTx",
     settings(0, 9600, 1, 5),
     {0x10, 0, 0, 0, 0x00, 0x0C, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"HardwareFlow",
     settings(0, 9600, 0, 0, true),
     {0x10, 0, 0, 0, 0x00, 0x00, 0, 0x01, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"UsbConfiguredPin",
     settings(0, 9600, 0, 0, false, true),
     {0x10, 0, 0, 0, 0x00, 0x40, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"SuspendPin",
     settings(0, 9600, 0, 0, false, false, true),
     {0x10, 0, 0, 0, 0x00, 0x80, 0, 0x00, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"InvertPolarity",
     settings(0, 9600, 0, 0, false, false, false, true),
     {0x10, 0, 0, 0, 0x00, 0x00, 0, 0x02, 0x04, 0xE1, 0, 0, 0, 0, 0, 0}},
    {"Everything",
     settings(0x5A, 19200, 3, 3, true, true, true, true),
     {0x10, 0, 0, 0, 0x5A, 0xCC, 0, 0xC3, 0x02, 0x70, 0, 0, 0, 0, 0, 0}},
};

class Configure : public ::testing::TestWithParam<ConfigureCase> {};

TEST_P(Configure, EncodesTheExactReport) {
    EXPECT_EQ(cmd::encodeConfigure(GetParam().in), GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(Commands, Configure, ::testing::ValuesIn(kConfigureCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(Commands, SetClearAndReadAllReports) {
    const struct {
        std::uint8_t set, clear;
        Report out;
    } cases[] = {
        {0x08, 0x00, {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00, 0, 0, 0}},
        {0x00, 0x80, {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x80, 0, 0, 0}},
        {0xA5, 0x5A, {0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xA5, 0x5A, 0, 0, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::encodeSetClear(c.set, c.clear), c.out) << int{c.set};
    EXPECT_EQ(cmd::encodeReadAll(), (Report{0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(Commands, BaudDivisorRoundsToNearest) {
    const struct {
        std::uint32_t baud;
        std::uint16_t divisor;
    } cases[] = {
        {300, 39999},  {1'000'000, 11}, {9600, 1249},
        {115200, 103}, {57600, 207},    {320000, 37},  // 37.5 steps: a half rounds up
        {38400, 312},                                  // 312.5 steps
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::baudDivisor(c.baud), c.divisor) << c.baud;
}

TEST(Commands, BaudRateOfEveryDivisorIsDefined) {
    EXPECT_EQ(cmd::baudRateOf(1249), 9600u);
    EXPECT_EQ(cmd::baudRateOf(103), 115385u);
    EXPECT_EQ(cmd::baudRateOf(0), 12'000'000u);
    EXPECT_EQ(cmd::baudRateOf(0xFFFF), 183u);
}

TEST(Commands, ArgumentRanges) {
    for (std::uint32_t baud : {0u, 299u, 1'000'001u, 0xFFFFFFFFu})
        EXPECT_FALSE(cmd::validBaudRate(baud)) << baud;
    for (std::uint32_t baud : {300u, 9600u, 1'000'000u})
        EXPECT_TRUE(cmd::validBaudRate(baud)) << baud;
    for (std::uint32_t code : {0u, 1u, 3u, 4u, 5u})
        EXPECT_TRUE(cmd::validLedMode(code)) << code;
    for (std::uint32_t code : {2u, 6u, 0xFFFFFFFFu})
        EXPECT_FALSE(cmd::validLedMode(code)) << code;
}

// A configuration with every field the library sets non-zero, so a reply that drops one is caught.
const Report kSent = cmd::encodeConfigure(settings(0x5A, 19200, 3, 4, true, true, true, true));

std::vector<std::uint8_t> matchingReply() {
    std::vector<std::uint8_t> reply(kSent.begin(), kSent.end());
    reply[0] = 0x80;
    reply[10] = 0x3C;  // the port value: not part of the check
    return reply;
}

TEST(Commands, ReplyCheck) {
    const struct {
        const char* name;
        void (*change)(std::vector<std::uint8_t>&);
        ReplyCheck expected;
    } cases[] = {
        {"matching", [](auto&) {}, ReplyCheck::Match},
        {"longer report", [](auto& r) { r.resize(17, 0x00); }, ReplyCheck::WrongLength},
        {"64 bytes", [](auto& r) { r.resize(64, 0xEE); }, ReplyCheck::WrongLength},
        {"other port value and tail", [](auto& r) { r[10] = 0xFF, r[15] = 0x77; }, ReplyCheck::Match},
        {"empty", [](auto& r) { r.clear(); }, ReplyCheck::WrongLength},
        {"1 byte", [](auto& r) { r.resize(1); }, ReplyCheck::WrongLength},
        {"8 bytes", [](auto& r) { r.resize(8); }, ReplyCheck::WrongLength},
        {"15 bytes", [](auto& r) { r.resize(15); }, ReplyCheck::WrongLength},
        {"echoes CONFIGURE", [](auto& r) { r[0] = 0x10; }, ReplyCheck::NotReadAll},
        {"byte 0 zero", [](auto& r) { r[0] = 0x00; }, ReplyCheck::NotReadAll},
        {"io map", [](auto& r) { r[4] ^= 0x01; }, ReplyCheck::IoMapDiffers},
        {"alternate pins", [](auto& r) { r[5] ^= 0x08; }, ReplyCheck::AltPinsDiffer},
        {"default outputs", [](auto& r) { r[6] = 0x01; }, ReplyCheck::DefaultOutputsDiffer},
        {"alternate options", [](auto& r) { r[7] ^= 0x20; }, ReplyCheck::AltOptionsDiffer},
        {"divisor high", [](auto& r) { r[8] ^= 0x01; }, ReplyCheck::DivisorDiffers},
        {"divisor low", [](auto& r) { r[9] ^= 0x01; }, ReplyCheck::DivisorDiffers},
    };
    for (const auto& c : cases) {
        auto reply = matchingReply();
        c.change(reply);
        EXPECT_EQ(cmd::checkReadAllReply(reply, kSent), c.expected) << c.name;
    }
}

// Whatever its length, an input report that echoes READ_ALL is its reply (a wrong one when the length
// is wrong); anything else is some other input to skip.
TEST(Commands, AnEchoOfReadAllIsItsReplyWhateverItsLength) {
    const struct {
        std::vector<std::uint8_t> report;
        bool reply;
    } cases[] = {
        {{0x80}, true},
        {std::vector<std::uint8_t>(8, 0x80), true},
        {std::vector<std::uint8_t>(16, 0x80), true},
        {std::vector<std::uint8_t>(64, 0x80), true},
        {{}, false},
        {{0x00, 0x80}, false},  // an acknowledgement of READ_ALL
        {std::vector<std::uint8_t>(16, 0xA5), false},
        {{0x10}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::isReadAllReply(c.report), c.reply) << c.report.size() << " bytes";
}

TEST(Commands, ReplyCheckDescriptionGivesTheValues) {
    auto reply = matchingReply();
    reply[9] = static_cast<std::uint8_t>(reply[9] + 1);  // divisor 625 where 624 was sent
    const auto text = cmd::describeReplyCheck(cmd::checkReadAllReply(reply, kSent), reply, kSent);
    EXPECT_NE(text.find("625"), std::string::npos) << text;
    EXPECT_NE(text.find("624"), std::string::npos) << text;
    reply.resize(8);
    EXPECT_NE(cmd::describeReplyCheck(ReplyCheck::WrongLength, reply, kSent).find("8 bytes long, not 16"),
              std::string::npos);
}

// READ_EE and WRITE_EE as docs/hid-reports.md lays them out, and which input report answers
// a READ_EE: the echo of the command and of the address asked for, whatever its length.
TEST(Commands, EepromReports) {
    EXPECT_EQ(cmd::encodeReadEeprom(0x7F), (Report{0x20, 0x7F}));
    EXPECT_EQ(cmd::encodeWriteEeprom(0xFF, 0x5A), (Report{0x40, 0xFF, 0x5A}));

    const std::vector<std::uint8_t> reply = {0x20, 0x11, 0x00, 0xC3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(cmd::eepromValueOf(reply), 0xC3);
    const struct {
        std::vector<std::uint8_t> report;
        std::uint8_t address;
        bool isReply;
    } cases[] = {
        {reply, 0x11, true},
        {reply, 0x12, false},                     // a late reply for another address
        {{0x80, 0x11, 0x00, 0xC3}, 0x11, false},  // READ_ALL's
        {{0x00, 0x20, 0x00, 0x00}, 0x20, false},  // an acknowledgement of READ_EE
        {{0x20, 0x11}, 0x11, true},               // an echo too short to carry a value: a wrong reply
        {{0x20}, 0x00, false},
        {{}, 0x00, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cmd::isReadEepromReply(c.report, c.address), c.isReply)
            << c.report.size() << " " << int{c.address};
}

// How a READ_ALL reply's LED bits read back, as the codes of simpleio.h.
TEST(Commands, LedCodesFromBits) {
    using cmd::Led;
    const struct {
        Led led;
        std::uint8_t altPins, altOptions;
        std::uint32_t code;
    } cases[] = {
        {Led::Rx, 0x00, 0xE0, SIMPLEIO_LED_OFF},  // without its function bit the pin is a GPIO, whatever else
        {Led::Rx, 0x08, 0x00, SIMPLEIO_LED_ON},         {Led::Tx, 0x04, 0x00, SIMPLEIO_LED_ON},
        {Led::Rx, 0x08, 0x80, SIMPLEIO_LED_TOGGLE},     {Led::Tx, 0x04, 0x40, SIMPLEIO_LED_TOGGLE},
        {Led::Rx, 0x08, 0x40, SIMPLEIO_LED_ON},  // the other LED's toggle bit
        {Led::Rx, 0x08, 0x20, SIMPLEIO_LED_BLINK_SLOW}, {Led::Tx, 0x04, 0x20, SIMPLEIO_LED_BLINK_SLOW},
        {Led::Tx, 0x08, 0x20, SIMPLEIO_LED_OFF},  // the other LED's function bit
        {Led::Rx, 0x08, 0xA0, SIMPLEIO_LED_TOGGLE},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cmd::ledModeOf(c.led, c.altPins, c.altOptions), c.code)
            << int{c.altPins} << " " << int{c.altOptions};
    }
}

}  // namespace
