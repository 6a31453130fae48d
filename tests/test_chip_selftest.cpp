// The hardware self-test (make test-chip), run as a program on the simulated bus: it must pass a healthy
// chip, put the chip back as it found it, fail a chip that does not confirm, and pass with no chip at all.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <string>

#include "simchip.h"

namespace {

// The -1 stays when the program could not be started, and so matches neither 0 nor 1, the codes
// the tests expect.
struct SelfTestRun {
    int exitCode = -1;
    std::string output;
};

SelfTestRun selfTest() {
    SelfTestRun run;
    // Both macros are string literals joined at compile time. The library path makes the child
    // load the simulated hidapi, and standard error is merged in so failures show in one text.
    const std::string command = "env LD_LIBRARY_PATH=" SIMCHIP_DIR " " CHIP_SELFTEST " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    std::array<char, 512> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr)
        run.output += chunk.data();
    const int status = pclose(pipe);
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

class SelfTest : public ::testing::Test {
  protected:
    simchip::ScopedBus bus;
};

// The divisor 0x1234 (4660) gives about 2574.6 baud. Restoring it by way of the rounded rate,
// 2575, would give 4659, so the comparison fails unless the raw divisor is put back.
TEST_F(SelfTest, PassesAHealthyChipAndPutsItBack) {
    const simchip::Config own{
        .ioMap = 0xF0, .altPins = 0x0C, .defaultOutputs = 0x03, .altOptions = 0x21, .divisor = 0x1234};
    simchip::Attached chip = simchip::Builder().config(own).latch(0x05).inputLevels(0x90).plug();
    // Taken before the run, because the self-test drives the pins itself.
    const std::uint8_t levels = chip->pinLevels();

    const SelfTestRun run = selfTest();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("PASSED: 0 checks failed"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find("GP7 cleared reads low"), std::string::npos) << run.output;
    EXPECT_EQ(chip->config(), own) << "the chip's own configuration, its odd divisor included, is back";
    EXPECT_EQ(chip->pinLevels(), levels);
}

TEST_F(SelfTest, FailsAChipThatDoesNotConfirm) {
    simchip::Attached chip = simchip::Builder().plug();
    chip->inject(simchip::Fault::NoReply);
    const SelfTestRun run = selfTest();
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("no reply to READ_ALL"), std::string::npos) << run.output;
}

// A keyboard keeps the bus from being empty, so the program must pass over a foreign device
// without writing to it.
TEST_F(SelfTest, SaysSoWhenNoChipIsPluggedIn) {
    simchip::Attached other = simchip::Builder().kind(simchip::Kind::Keyboard).ids(0x046D, 0xC31C).plug();
    const SelfTestRun run = selfTest();
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_NE(run.output.find("No MCP2200 with id 04D8:00DF is plugged in"), std::string::npos) << run.output;
    EXPECT_EQ(other->counters().reportsWritten, 0U);
}

}  // namespace
