// The five operations against the simulated chip, judged by the chip's own state.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "simchip.h"
#include "simpleio.h"

namespace {

using simchip::Config;
using simchip::Counters;

// Not the factory configuration, so a Configure that wrote nothing cannot pass for one that did.
constexpr Config kPowerOn{
    .ioMap = 0x0F, .altPins = 0xCC, .defaultOutputs = 0x00, .altOptions = 0xE3, .divisor = 0x1234};

// Copies the library's C string into a std::string, so the tests can compare it by content, search
// it, and keep it past the next library call.
std::string lastError() {
    return SimpleIOLastError();
}

// Each test gets its own instance. The chip member is built, and so plugged, before SetUp selects
// the ids. Selecting them opens nothing: tests that only make refused calls still find every
// counter at zero, and the first operation that needs the chip does the opening.
class Operations : public ::testing::Test {
  protected:
    // Selecting the factory ids also drops the handle an earlier test left open.
    void SetUp() override { ASSERT_TRUE(InitMCP2200(0x04D8, 0x00DF)); }

    // Starts from kPowerOn, so a test can tell "left alone" (still kPowerOn) from "written" by
    // looking at the chip alone.
    simchip::Attached chip = simchip::Builder().config(kPowerOn).plug();
};

// One ConfigureMCP2200 call and the five values the chip must hold after it. The expected values
// are io map, alternate pins, default outputs, alternate options and divisor, in Config's own
// order.
struct ConfigureCase {
    const char* name;
    std::uint8_t ioMap;
    std::uint32_t baud, rx, tx;
    bool flow, usbCfg, suspend, invert;
    Config expected;
};

// The expected bytes are worked out by hand. In the second row, rx toggle and tx blink-slow claim
// both LED pins (0x08 + 0x04 = 0x0C), while the options add rx toggle 0x80, slow blink 0x20 and
// flow control 0x01 to give 0xA1. Its divisor is 12,000,000 / 115200 = 104.17, rounded to 104,
// less 1 = 103. The third row adds USBCFG 0x40 and suspend 0x80 to the two LED bits for 0xCC, and
// only invert, 0x02, reaches the options.
const ConfigureCase kConfigureCases[] = {
    {"ProgramDefaults", 0x00, 9600, 0, 0, false, false, false, false, {0x00, 0x00, 0x00, 0x00, 1249}},
    {"ToggleAndSlowWithFlow", 0xA5, 115200, 3, 4, true, false, false, false, {0xA5, 0x0C, 0x00, 0xA1, 103}},
    {"OnAndFastWithAllFlags", 0xFF, 300, 1, 5, false, true, true, true, {0xFF, 0xCC, 0x00, 0x02, 39999}},
    {"SlowRxOnlyFastest", 0x3C, 1'000'000, 4, 0, false, false, false, false, {0x3C, 0x08, 0x00, 0x20, 11}},
};

class ConfigureOk : public Operations, public ::testing::WithParamInterface<ConfigureCase> {};

// Checks the chip's state as well as the return value, because a true result alone would not show
// that the bytes arrived.
TEST_P(ConfigureOk, WritesTheChipAndConfirms) {
    const auto& c = GetParam();
    EXPECT_TRUE(ConfigureMCP2200(c.ioMap, c.baud, c.rx, c.tx, c.flow, c.usbCfg, c.suspend, c.invert));
    EXPECT_EQ(lastError(), "");
    EXPECT_EQ(chip->state().config, c.expected);
    // Two reports go out, the configuration and then a READ_ALL, and one answer comes back. A
    // timeout or a second open would show here even if the call succeeded.
    EXPECT_EQ(chip->state().counters,
              (Counters{.opens = 1, .reportsWritten = 2, .reportsRead = 1, .readTimeouts = 0}));
}

// Names each case after its row, so a failure reads as ConfigureOk/ProgramDefaults rather than as
// an index. The names must stay unique and alphanumeric for GoogleTest to accept them.
INSTANTIATE_TEST_SUITE_P(Operations, ConfigureOk, ::testing::ValuesIn(kConfigureCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The values sit just outside what is accepted: 299 and 1,000,001 around the range 300 to
// 1,000,000, LED mode 2 in the gap between 1 and 3, and mode 6 just past the last one. The message
// must name the offending value.
TEST_F(Operations, RefusedConfigureArgumentsDoNoIo) {
    const struct {
        std::uint32_t baud, rx, tx;
        const char* mentions;
    } cases[] = {
        {299, 0, 0, "baud rate 299"},  {1'000'001, 0, 0, "baud rate 1000001"}, {0, 0, 0, "baud rate 0"},
        {9600, 2, 0, "rx LED mode 2"}, {9600, 6, 0, "rx LED mode 6"},          {9600, 0, 2, "tx LED mode 2"},
        {9600, 0, 6, "tx LED mode 6"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(ConfigureMCP2200(0x00, c.baud, c.rx, c.tx, false, false, false, false)) << c.mentions;
        EXPECT_NE(lastError().find(c.mentions), std::string::npos) << lastError();
    }
    // Even opens is zero, so the arguments are checked before the device is looked for.
    EXPECT_EQ(chip->state().counters, Counters{});
    EXPECT_EQ(chip->state().config, kPowerOn);
    EXPECT_TRUE(chip->log().empty());
}

// Covers pins that change, pins that already have the wanted level, and whole-port writes. From
// 0x01, setting pin 7 gives 0x01 | 0x80 = 0x81, so the other bits must survive. WritePort replaces
// all eight bits, and 0xA5 over 0x5A flips each of them.
TEST_F(Operations, PinOperationsDriveTheLatch) {
    const struct {
        std::uint8_t start;
        // SetPin, ClearPin and WritePort share one signature, so a plain function pointer lets one
        // table drive all three.
        bool (*op)(uint32_t);
        std::uint32_t arg;
        std::uint8_t latch;
    } cases[] = {
        {0x00, SetPin, 3, 0x08},       {0x01, SetPin, 7, 0x81},    {0x08, SetPin, 3, 0x08},
        {0xFF, ClearPin, 0, 0xFE},     {0x80, ClearPin, 7, 0x00},  {0x00, ClearPin, 4, 0x00},
        {0x5A, WritePort, 0xA5, 0xA5}, {0xFF, WritePort, 0, 0x00}, {0x00, WritePort, 255, 0xFF},
    };
    for (const auto& c : cases) {
        chip = simchip::Builder().config(kPowerOn).latch(c.start).plug();
        // The chip was just replaced, and the handle may still belong to the one before it.
        // Selecting the ids again drops that handle, so the next operation opens the new chip.
        ASSERT_TRUE(InitMCP2200(0x04D8, 0x00DF));
        EXPECT_TRUE(c.op(c.arg));
        EXPECT_EQ(lastError(), "");
        // The braces turn the byte into an int; streamed as it is, it would print as a character.
        EXPECT_EQ(chip->state().latch, c.latch) << int{c.start} << " " << c.arg;
        // One report is sent even when the latch already has the wanted value, as when pin 3 is
        // set on 0x08.
        EXPECT_EQ(chip->state().counters.reportsWritten, 1u);
    }
}

// 8 and 256 are the first values past the valid ranges, and the largest 32-bit number must appear
// whole in the message, not cut to a byte.
TEST_F(Operations, RefusedPinArgumentsDoNoIo) {
    const struct {
        bool (*op)(uint32_t);
        std::uint32_t arg;
        const char* mentions;
    } cases[] = {
        {SetPin, 8, "pin 8"},
        {ClearPin, 8, "pin 8"},
        {SetPin, 0xFFFFFFFF, "pin 4294967295"},
        {WritePort, 256, "port value 256"},
    };
    // The pattern 0x5A gives a wrapped argument something to disturb: pin 8 taken as pin 0 would
    // set a clear bit, and 256 cut to eight bits would write 0 to the port.
    chip = simchip::Builder().latch(0x5A).plug();
    for (const auto& c : cases) {
        EXPECT_FALSE(c.op(c.arg)) << c.mentions;
        EXPECT_NE(lastError().find(c.mentions), std::string::npos) << lastError();
    }
    EXPECT_EQ(chip->state().counters, Counters{});
    EXPECT_EQ(chip->state().latch, 0x5A);
}

// Selecting ids succeeds although no such chip is plugged in; the absence only comes out when an
// operation tries to open it. The plugged chip must stay untouched until its own ids are selected
// again.
TEST_F(Operations, OtherIdsMissTheChipUntilSelectedBack) {
    ASSERT_TRUE(InitMCP2200(0x1234, 0x5678));
    EXPECT_FALSE(SetPin(1));
    EXPECT_NE(lastError().find("1234:5678"), std::string::npos) << lastError();
    EXPECT_FALSE(ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false));
    EXPECT_NE(lastError().find("no MCP2200 with id 1234:5678 found"), std::string::npos) << lastError();
    EXPECT_EQ(chip->state().counters, Counters{});
    EXPECT_EQ(chip->state().config, kPowerOn);

    ASSERT_TRUE(InitMCP2200(0x04D8, 0x00DF));
    EXPECT_TRUE(SetPin(1));
    EXPECT_EQ(chip->state().latch, 0x02);
}

// The mirror case: the factory ids are selected, but the chip on the bus carries others. The error
// prints the ids that were looked for, as four upper-case hex digits each.
TEST_F(Operations, ChipWithOtherIdsIsFoundOnceSelected) {
    chip = simchip::Builder().ids(0x1234, 0x5678).plug();
    EXPECT_FALSE(SetPin(0));
    EXPECT_NE(lastError().find("04D8:00DF"), std::string::npos) << lastError();
    ASSERT_TRUE(InitMCP2200(0x1234, 0x5678));
    EXPECT_TRUE(SetPin(0));
    // Comparing the whole log also shows that the failed SetPin before the selection left no line
    // on this chip.
    EXPECT_EQ(chip->log(), std::vector<std::string>{"chip 1234:5678: pins set=0b00000001 clear=0b00000000 "
                                                    "port=0b00000001"});
}

// Each id is tried too wide in turn, the second time next to a valid vendor id, so a half-applied
// selection would show. The SetPin at the end still reaches the chip at 04D8:00DF, which proves
// that the earlier selection stands.
TEST_F(Operations, IdsWiderThan16BitsAreRefusedAndTheSelectionKept) {
    EXPECT_FALSE(InitMCP2200(0x10000, 0x00DF));
    EXPECT_NE(lastError().find("vendor id 0x10000"), std::string::npos) << lastError();
    EXPECT_FALSE(InitMCP2200(0x04D8, 0xFFFFFFFF));
    EXPECT_NE(lastError().find("product id 0xFFFFFFFF"), std::string::npos) << lastError();
    EXPECT_TRUE(SetPin(2));
    EXPECT_EQ(chip->state().latch, 0x04);
}

// The handle is opened once and reused. The loop writes 8 x 2 = 16 reports, Configure adds 2 (its
// own and the READ_ALL) and WritePort 1, which makes 19; only Configure reads.
TEST_F(Operations, OneOpenServesManyCallsUntilInit) {
    for (std::uint32_t pin = 0; pin < 8; ++pin) {
        ASSERT_TRUE(SetPin(pin));
        ASSERT_TRUE(ClearPin(pin));
    }
    ASSERT_TRUE(ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false));
    ASSERT_TRUE(WritePort(0x3C));
    EXPECT_EQ(chip->state().counters,
              (Counters{.opens = 1, .reportsWritten = 19, .reportsRead = 1, .readTimeouts = 0}));

    // Selecting ids closes the handle, even the same ids.
    ASSERT_TRUE(InitMCP2200(0x04D8, 0x00DF));
    ASSERT_TRUE(SetPin(0));
    EXPECT_EQ(chip->state().counters.opens, 2u);
    // The latch lives in the chip, so it survives the reopening: 0x3C with pin 0 added is 0x3D.
    EXPECT_EQ(chip->state().latch, 0x3D);
}

// SetPin opens the handle before the old answers are queued, so they are already waiting when
// Configure asks for its confirmation. Two are queued, so that throwing away just one is not
// enough. Bytes 4 to 9 carry kPowerOn's values, which differ from the requested ones, and byte 10
// carries the latch as SetPin left it.
TEST_F(Operations, ConfigureIsNotFooledByStaleInput) {
    ASSERT_TRUE(SetPin(0));
    // A READ_ALL answer from before, showing the power-on configuration.
    chip->queueInputReport({0x80, 0, 0, 0, 0x0F, 0xCC, 0x00, 0xE3, 0x12, 0x34, 0x01, 0, 0, 0, 0, 0});
    chip->queueInputReport({0x80, 0, 0, 0, 0x0F, 0xCC, 0x00, 0xE3, 0x12, 0x34, 0x01, 0, 0, 0, 0, 0});
    EXPECT_TRUE(ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false)) << lastError();
    EXPECT_EQ(chip->state().config.divisor, 1249);
}

// Goes through failures and successes in turn, so a message from one call must not outlive the
// next call that succeeds. The STR macros compare the text and not the pointers.
TEST_F(Operations, LastErrorIsClearedBySuccess) {
    EXPECT_FALSE(SetPin(9));
    EXPECT_STRNE(SimpleIOLastError(), "");
    EXPECT_TRUE(SetPin(1));
    EXPECT_STREQ(SimpleIOLastError(), "");
    EXPECT_FALSE(ConfigureMCP2200(0x00, 9600, 2, 0, false, false, false, false));
    EXPECT_TRUE(ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false));
    EXPECT_STREQ(SimpleIOLastError(), "");
    EXPECT_TRUE(InitMCP2200(0x04D8, 0x00DF));
    EXPECT_STREQ(SimpleIOLastError(), "");
}

// Pins the exact wording and order of the log. WritePort(0) travels as a set mask of 0 with its
// complement, 0b11111111, as the clear mask, while SetPin and ClearPin name a single bit; the port
// field shows the latch afterwards.
TEST_F(Operations, LogLinesOfAConnectAndAPinTick) {
    ASSERT_TRUE(ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false));
    ASSERT_TRUE(WritePort(0));
    ASSERT_TRUE(SetPin(3));
    ASSERT_TRUE(ClearPin(3));
    EXPECT_EQ(chip->log(),
              (std::vector<std::string>{
                  "chip 04D8:00DF: configure io_map=0b00000000 baud=9600 rx_led=off tx_led=off flow=off",
                  "chip 04D8:00DF: read_all",
                  "chip 04D8:00DF: pins set=0b00000000 clear=0b11111111 port=0b00000000",
                  "chip 04D8:00DF: pins set=0b00001000 clear=0b00000000 port=0b00001000",
                  "chip 04D8:00DF: pins set=0b00000000 clear=0b00001000 port=0b00000000",
              }));
}

TEST_F(Operations, LogNamesLedModesFlowAndFlags) {
    const struct {
        std::uint8_t ioMap;
        std::uint32_t baud, rx, tx;
        // The single flags value is passed for usbcfg, suspend and invert alike, so the three show
        // up in the log together or not at all.
        bool flow, flags;
        const char* line;
    } cases[] = {
        {0x01, 19200, 1, 1, false, false,
         "chip 04D8:00DF: configure io_map=0b00000001 baud=19200 rx_led=on tx_led=on flow=off"},
        // On and blink fast set the same bits, so the chip cannot tell them apart.
        {0x00, 9600, 3, 5, true, false,
         "chip 04D8:00DF: configure io_map=0b00000000 baud=9600 rx_led=toggle tx_led=on flow=on"},
        // Slow wins: both LEDs blink slowly.
        {0x00, 9600, 5, 4, false, false,
         "chip 04D8:00DF: configure io_map=0b00000000 baud=9600 rx_led=blink-slow tx_led=blink-slow "
         "flow=off"},
        {0x00, 9600, 3, 4, false, false,
         "chip 04D8:00DF: configure io_map=0b00000000 baud=9600 rx_led=toggle tx_led=blink-slow flow=off"},
        // The chip logs the rate its divisor really gives.
        {0xF0, 115200, 0, 3, false, true,
         "chip 04D8:00DF: configure io_map=0b11110000 baud=115385 rx_led=off tx_led=toggle flow=off "
         "usbcfg=on "
         "suspend=on invert=on"},
    };
    for (const auto& c : cases) {
        // Clearing first keeps each case to the two lines of its own call, the configure line at
        // index 0 and the read_all after it.
        chip->clearLog();
        ASSERT_TRUE(ConfigureMCP2200(c.ioMap, c.baud, c.rx, c.tx, c.flow, c.flags, c.flags, c.flags));
        ASSERT_EQ(chip->log().size(), 2u);
        EXPECT_EQ(chip->log()[0], c.line);
    }
}

// Set and clear masks travel together, and bits in neither keep their level. From 0x5A, setting
// 0x05 gives 0x5F, and clearing 0x50 then leaves 0x0F.
TEST_F(Operations, SetClearDrivesSeveralPinsInOneReport) {
    const struct {
        std::uint8_t start, set, clear, latch;
    } cases[] = {
        {0x00, 0x81, 0x00, 0x81},
        {0xFF, 0x00, 0x0F, 0xF0},
        {0x5A, 0x05, 0x50, 0x0F},
        {0x5A, 0x00, 0x00, 0x5A},  // nothing to change is no error: the report still goes out
    };
    for (const auto& c : cases) {
        chip = simchip::Builder().config(kPowerOn).latch(c.start).plug();
        ASSERT_TRUE(InitMCP2200(0x04D8, 0x00DF));
        EXPECT_TRUE(SimpleIOSetClear(c.set, c.clear)) << lastError();
        EXPECT_EQ(chip->state().latch, c.latch) << int{c.set} << " " << int{c.clear};
        EXPECT_EQ(chip->state().counters.reportsWritten, 1u);
    }
}

// The masks may not overlap, and the message lists just the shared bits: 0x3C and 0x0F have
// 0b00001100 in common. The encoder must refuse the same pairs as the call that sends.
TEST_F(Operations, APinBothToBeSetAndClearedIsRefusedWithNoIo) {
    std::uint8_t report[SIMPLEIO_REPORT_SIZE] = {0xEE};
    for (const auto& [set, clear, mentions] :
         {std::tuple{0x01, 0x01, "pins 0b00000001"}, std::tuple{0xFF, 0x80, "pins 0b10000000"},
          std::tuple{0x3C, 0x0F, "pins 0b00001100"}}) {
        const auto s = static_cast<std::uint8_t>(set);
        const auto c = static_cast<std::uint8_t>(clear);
        EXPECT_FALSE(SimpleIOSetClear(s, c));
        EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT);
        EXPECT_NE(lastError().find(std::string(mentions) + " are both to be set and to be cleared"),
                  std::string::npos)
            << lastError();
        EXPECT_FALSE(SimpleIOEncodeSetClear(s, c, report));
        EXPECT_EQ(report[0], 0xEE) << "a refused dry run wrote its report";
    }
    // These masks do not overlap, so it is the null report that gets this call refused.
    EXPECT_FALSE(SimpleIOEncodeSetClear(0x01, 0x02, nullptr));
    EXPECT_EQ(chip->state().counters, Counters{});
}

// Both LEDs share one speed bit, 0x20, so what is read back can differ from what was asked. Rx on
// with the slow flag reads as blink-slow, and a fast rx beside a slow tx reads as slow too. Toggle
// has a bit of its own and stays toggle: 0x40 + 0x20 = 0x60.
TEST_F(Operations, TheSharedBlinkSpeedBitIsWrittenAndReadBack) {
    const struct {
        std::uint32_t rx, tx;
        bool slow;
        std::uint8_t altOptions;
        std::uint32_t rxRead, txRead;
    } cases[] = {
        {SIMPLEIO_LED_ON, SIMPLEIO_LED_OFF, true, 0x20, SIMPLEIO_LED_BLINK_SLOW, SIMPLEIO_LED_OFF},
        {SIMPLEIO_LED_ON, SIMPLEIO_LED_OFF, false, 0x00, SIMPLEIO_LED_ON, SIMPLEIO_LED_OFF},
        {SIMPLEIO_LED_BLINK_FAST, SIMPLEIO_LED_BLINK_SLOW, false, 0x20, SIMPLEIO_LED_BLINK_SLOW,
         SIMPLEIO_LED_BLINK_SLOW},
        {SIMPLEIO_LED_OFF, SIMPLEIO_LED_TOGGLE, true, 0x60, SIMPLEIO_LED_OFF, SIMPLEIO_LED_TOGGLE},
    };
    for (const auto& c : cases) {
        SimpleIOConfiguration wanted{};
        wanted.baudRate = 9600;
        wanted.rxLedMode = c.rx;
        wanted.txLedMode = c.tx;
        wanted.ledBlinkSlow = c.slow;
        ASSERT_TRUE(SimpleIOConfigure(&wanted)) << lastError();
        EXPECT_EQ(chip->state().config.altOptions, c.altOptions) << c.rx << " " << c.tx << " " << c.slow;
        SimpleIOConfiguration read{};
        // The port value is not wanted here, and a null pointer leaves it out.
        ASSERT_TRUE(SimpleIOReadAll(&read, nullptr)) << lastError();
        EXPECT_EQ(read.ledBlinkSlow, (c.altOptions & 0x20) != 0) << c.rx << " " << c.tx << " " << c.slow;
        EXPECT_EQ(read.rxLedMode, c.rxRead);
        EXPECT_EQ(read.txLedMode, c.txRead);
    }
}

// Runs through four refusals, two by value and two by null pointer, and the marker 0xEE must
// survive them all.
TEST_F(Operations, ARefusedDryRunLeavesItsReport) {
    SimpleIOConfiguration config{};
    config.baudRate = 299;
    std::uint8_t report[SIMPLEIO_REPORT_SIZE] = {0xEE};
    EXPECT_FALSE(SimpleIOEncodeConfigure(&config, report));
    EXPECT_NE(lastError().find("baud rate 299"), std::string::npos) << lastError();
    config.baudRate = 9600;
    config.txLedMode = 2;
    EXPECT_FALSE(SimpleIOEncodeConfigure(&config, report));
    EXPECT_NE(lastError().find("tx LED mode 2"), std::string::npos) << lastError();
    EXPECT_FALSE(SimpleIOEncodeConfigure(nullptr, report));
    // Makes the configuration valid again, so that only the null report is left to refuse.
    config.txLedMode = 0;
    EXPECT_FALSE(SimpleIOEncodeConfigure(&config, nullptr));
    EXPECT_EQ(report[0], 0xEE);
    ASSERT_TRUE(SimpleIOEncodeConfigure(&config, report)) << lastError();
    // The accepted call does overwrite the marker, so the check before it was a real one.
    EXPECT_EQ(report[0], 0x10);
    EXPECT_EQ(chip->state().counters, Counters{});
}

// The chip's rate facts, written out from the divisor rule round(12,000,000 / baud) - 1.
TEST(OperationsFacts, TheBaudRateADivisorGives) {
    // A divisor of 0 in this table means the rate was refused. For 57600, 12,000,000 / 57600 =
    // 208.33 rounds to 208, so the divisor is 207 and the real rate 12,000,000 / 208 = 57692.
    const struct {
        std::uint32_t asked;
        std::uint16_t divisor;
        std::uint32_t actual;
    } cases[] = {
        {300, 39999, 300},          {9600, 1249, 9600}, {115200, 103, 115385}, {57600, 207, 57692},
        {1'000'000, 11, 1'000'000}, {299, 0, 0},        {1'000'001, 0, 0},     {0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SimpleIOBaudDivisor(c.asked), c.divisor) << c.asked;
        EXPECT_EQ(SimpleIOActualBaudRate(c.asked), c.actual) << c.asked;
        // Refused rows are skipped because divisor 0 by itself is a valid input to the reverse
        // function and gives 12,000,000, not 0.
        if (c.divisor != 0) {
            EXPECT_EQ(SimpleIOBaudRateOfDivisor(c.divisor), c.actual) << c.divisor;
        }
    }
    EXPECT_EQ(SimpleIOBaudRateOfDivisor(0), 12'000'000u);
    // The slowest rate a 16-bit divisor can give: 12,000,000 / 65536 = 183.1.
    EXPECT_EQ(SimpleIOBaudRateOfDivisor(0xFFFF), 183u);
}

// What runs here is the shipped library, and below it the simulated chip's hidapi, nothing else.
TEST(OperationsLoading, TheShippedLibraryRunsOverTheStandInHidapi) {
    // The kernel lists every mapped file here with its path at the end of the line. A library
    // takes several lines, one per segment, which the set folds into one.
    std::ifstream maps("/proc/self/maps");
    std::set<std::string> mapped;
    for (std::string line; std::getline(maps, line);) {
        const auto at = line.find('/');
        // The match covers the whole path and is case-sensitive, so any mapped file in a directory
        // with "SimpleIO" in its name would count as well.
        if (at != std::string::npos && (line.find("libhidapi", at) != std::string::npos ||
                                        line.find("SimpleIO", at) != std::string::npos))
            mapped.insert(line.substr(at));
    }
    // The kernel shows resolved paths, so the expected ones are made canonical too. Equality, not
    // mere inclusion, also catches a second hidapi loaded beside the simulated one.
    EXPECT_EQ(mapped, (std::set<std::string>{std::filesystem::canonical(SHIPPED_LIBRARY).string(),
                                             std::filesystem::canonical(SIMULATED_HIDAPI).string()}));
}

}  // namespace
