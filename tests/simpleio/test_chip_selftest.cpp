// The hardware self-test (make test-chip), run as a program on the simulated bus: it must pass a healthy
// chip, put the chip back as it found it, fail a chip that does not confirm, and pass with no chip at all.
#include <gtest/gtest.h>

#include <string>

#include "shell_command.h"
#include "simchip.h"

namespace {

ShellOutcome selfTest() {
    return runShell("env LD_LIBRARY_PATH=" SIMCHIP_DIR " " CHIP_SELFTEST, true);
}

class SelfTest : public ::testing::Test {
  protected:
    simchip::ScopedBus bus;
};

TEST_F(SelfTest, PassesAHealthyChipAndPutsItBack) {
    const simchip::Config own{
        .ioMap = 0xF0, .altPins = 0x0C, .defaultOutputs = 0x03, .altOptions = 0x21, .divisor = 0x1234};
    simchip::Attached chip = simchip::Builder().config(own).latch(0x05).inputLevels(0x90).plug();
    const std::uint8_t levels = chip->state().pinLevels;

    const ShellOutcome run = selfTest();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("PASSED: 0 checks failed"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("GP7 cleared reads low"), std::string::npos) << run.out;
    EXPECT_EQ(chip->state().config, own) << "the chip's own configuration, its odd divisor included, is back";
    EXPECT_EQ(chip->state().pinLevels, levels);
}

TEST_F(SelfTest, FailsAChipThatDoesNotConfirm) {
    simchip::Attached chip = simchip::Builder().plug();
    chip->inject(simchip::Fault::NoReply);
    const ShellOutcome run = selfTest();
    EXPECT_EQ(run.exitCode, 1) << run.out;
    EXPECT_NE(run.out.find("no reply to READ_ALL"), std::string::npos) << run.out;
}

TEST_F(SelfTest, SaysSoWhenNoChipIsPluggedIn) {
    simchip::Attached other = simchip::Builder().kind(simchip::Kind::Keyboard).ids(0x046D, 0xC31C).plug();
    const ShellOutcome run = selfTest();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("No MCP2200 with id 04D8:00DF is plugged in"), std::string::npos) << run.out;
    EXPECT_EQ(other->state().counters.reportsWritten, 0U);
}

}  // namespace
