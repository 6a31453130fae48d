// How the operations fail when the chip does, and how they recover once it is well again.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "simchip.h"
#include "simpleio.h"
#include "within_bound.h"

namespace {

using simchip::Counters;
using simchip::Fault;
// Copied into a std::string, so that the tests compare text rather than pointers and can search
// it.
std::string lastError() {
    return SimpleIOLastError();
}

bool configure() {
    return withinBound("configure",
                       [] { return ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false); });
}

bool setPin(std::uint32_t pin) {
    return withinBound("set pin", [pin] { return SetPin(pin); });
}

// The chip member is plugged in before SetUp selects it by its ids. It starts with an io map and
// divisor that configure() does not set, so a configuration that never arrived shows up in the
// chip's state.
class Faults : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(InitMCP2200(0x04D8, 0x00DF)); }

    simchip::Attached chip = simchip::Builder().config({.ioMap = 0xFF, .divisor = 0x1234}).plug();
};

// The functions are plain pointers, which the captureless lambdas in the table convert to.
// Recovery is separate because an unplugged chip must be replugged, not just cleared of a fault.
struct FaultCase {
    const char* name;
    void (*fault)(simchip::Chip&);
    void (*recover)(simchip::Chip&);
    bool pinGetsThrough;  // the fault only touches replies, so a pin report still arrives
    std::vector<const char*> configureErrorMentions;
};

void clear(simchip::Chip& c) {
    c.clearFault();
}

// The mentions also pin down the step that fails: WriteError stops at CONFIGURE, while
// unplugAfter(1) lets that one report through and fails at READ_ALL.
const FaultCase kFaultCases[] = {
    {"Absent",
     [](auto& c) { c.inject(Fault::Absent); },
     clear,
     false,
     {"no MCP2200 with id 04D8:00DF found"}},
    {"RefusedOpen",
     [](auto& c) { c.inject(Fault::RefuseOpen); },
     clear,
     false,
     {"/dev/hidraw0", "packaging/60-kelvaro.rules", "/etc/udev/rules.d", "udevadm control --reload-rules"}},
    {"WriteError", [](auto& c) { c.inject(Fault::WriteError); }, clear, false, {"CONFIGURE", "Broken pipe"}},
    {"NoReply", [](auto& c) { c.inject(Fault::NoReply); }, clear, true, {"no reply to READ_ALL"}},
    {"ShortReply",
     [](auto& c) { c.inject(Fault::ShortReply); },
     clear,
     true,
     {"the READ_ALL reply from 04D8:00DF (/dev/hidraw0) is 8 bytes long, not 16"}},
    {"GarbageReply",
     [](auto& c) { c.inject(Fault::GarbageReply); },
     clear,
     true,
     {"no reply to READ_ALL", "16 bytes starting a5"}},
    {"UnpluggedMidway",
     [](auto& c) { c.unplugAfter(1); },
     [](auto& c) { c.replug(); },
     false,
     {"READ_ALL", "No such device"}},
};

class EachFault : public Faults, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(EachFault, FailsWithinTheBoundAndRecoversOnTheNextCall) {
    const auto& c = GetParam();
    c.fault(*chip);

    EXPECT_FALSE(configure());
    // Checked before the pin call, which sets the last error anew.
    for (const char* mention : c.configureErrorMentions)
        EXPECT_NE(lastError().find(mention), std::string::npos) << lastError();
    EXPECT_EQ(setPin(5), c.pinGetsThrough) << lastError();
    if (!c.pinGetsThrough) {
        EXPECT_NE(lastError(), "");
    }

    // No new InitMCP2200 follows: the selection made in SetUp has to survive the fault.
    c.recover(*chip);
    EXPECT_TRUE(configure()) << lastError();
    EXPECT_EQ(lastError(), "");
    // 12,000,000 / 9600 - 1 = 1249.
    EXPECT_EQ(chip->state().config.divisor, 1249);
    EXPECT_EQ(chip->state().config.ioMap, 0x00);
    EXPECT_TRUE(setPin(6)) << lastError();
    // Pin 6 is bit 0x40; the mask leaves the other latch bits out of the check.
    EXPECT_EQ(chip->state().latch & 0x40, 0x40);
}

INSTANTIATE_TEST_SUITE_P(Faults, EachFault, ::testing::ValuesIn(kFaultCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Faults, StalledChipCostsOneWaitAndNoRetry) {
    // Opens the device beforehand, so that the counters, reset below, show no open during
    // configure(). Its two reports are CONFIGURE and READ_ALL; a retry would add to them.
    ASSERT_TRUE(setPin(0));
    chip->inject(Fault::NoReply);
    chip->resetCounters();
    EXPECT_FALSE(configure());
    // The read really waited, and a timeout is never retried: that would break the bound.
    EXPECT_EQ(chip->state().counters,
              (Counters{.opens = 0, .reportsWritten = 2, .reportsRead = 0, .readTimeouts = 1}));
}

TEST_F(Faults, ChipPulledWhileHandleKept) {
    ASSERT_TRUE(setPin(0));
    chip->unplug();
    EXPECT_FALSE(setPin(1));
    // The error is that of a fresh search for the chip, not of a write to the device kept open
    // since SetPin(0).
    EXPECT_NE(lastError().find("no MCP2200 with id 04D8:00DF found"), std::string::npos) << lastError();
    EXPECT_FALSE(configure());
    chip->replug();
    EXPECT_TRUE(setPin(1)) << lastError();
}

// The inner block takes the chip over and destroys it at its closing brace, so there is nothing to
// replug and chip must not be used afterwards.
TEST_F(Faults, EmptyBusAfterTheChipIsGone) {
    { simchip::Attached gone = std::move(chip); }
    EXPECT_FALSE(configure());
    EXPECT_NE(lastError().find("no MCP2200"), std::string::npos) << lastError();
    EXPECT_FALSE(setPin(0));
}

}  // namespace
