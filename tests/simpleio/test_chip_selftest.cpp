// The hardware self-test (make test-chip), run as a program on the simulated bus: it must pass a healthy
// chip, put the chip back as it found it (its EEPROM too, also after a write that failed), fail a chip
// that does not confirm, and pass with no chip at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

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

// A board's EEPROM: no cell at the factory's 0xFF, and each cell its own.
simchip::Eeprom boardEeprom() {
    simchip::Eeprom bytes{};
    for (unsigned a = 0; a < bytes.size(); ++a)
        bytes[a] = static_cast<std::uint8_t>(a * 7 + 3);
    return bytes;
}

// The chip's EEPROM writes, in the order it took them, as its log gives them.
std::vector<std::string> eepromWrites(const simchip::Chip& chip) {
    std::vector<std::string> writes;
    for (const std::string& line : chip.log())
        if (const std::size_t at = line.find("eeprom write"); at != std::string::npos)
            writes.push_back(line.substr(at));
    return writes;
}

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

TEST_F(SelfTest, WritesOneEepromByteAndItsComplementAndPutsTheByteBack) {
    const simchip::Eeprom own = boardEeprom();
    simchip::Attached chip = simchip::Builder().eeprom(own).plug();

    const ShellOutcome run = selfTest();
    EXPECT_EQ(run.exitCode, 0) << run.out;
    EXPECT_NE(run.out.find("ok   EEPROM 0xff restored to 0xfc"), std::string::npos) << run.out;
    EXPECT_EQ(chip->state().eeprom, own);
    EXPECT_EQ(eepromWrites(*chip), (std::vector<std::string>{"eeprom write addr=0xff value=0xa5",
                                                             "eeprom write addr=0xff value=0x5a",
                                                             "eeprom write addr=0xff value=0xfc"}));
}

// A cell that fails its first write: the self-test fails, skips the complement, and still writes the byte
// it found back, or says how to when that fails too.
TEST_F(SelfTest, PutsTheEepromByteBackAfterAWriteFails) {
    struct Case {
        simchip::EepromFault fault;
        const char* says;
    };
    for (const Case& c :
         {Case{simchip::EepromFault::Ignores, "ok   EEPROM 0xff restored to 0xfc"},
          Case{simchip::EepromFault::Corrupts, "restore it by hand: kelvaro-cli eeprom write 0xff 0xfc"}}) {
        SCOPED_TRACE(simchip::name(c.fault));
        const simchip::Eeprom own = boardEeprom();
        simchip::Attached chip = simchip::Builder().eeprom(own).plug();
        chip->inject(c.fault, 0xFF);

        const ShellOutcome run = selfTest();
        EXPECT_EQ(run.exitCode, 1) << run.out;
        EXPECT_NE(run.out.find("FAIL EEPROM 0xff holds 0xa5 once written"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("holds 0x5a"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(c.says), std::string::npos) << run.out;
        const std::vector<std::string> writes = eepromWrites(*chip);
        ASSERT_EQ(writes.size(), 2U) << run.out;  // the pattern, then the byte found
        EXPECT_EQ(writes.back().rfind("eeprom write addr=0xff value=0xfc", 0), 0U) << writes.back();
        simchip::Eeprom expected = own;
        if (c.fault == simchip::EepromFault::Corrupts)
            expected[0xFF] = 0xfc ^ 0x01;  // what the last write left: the byte with bit 0 flipped
        EXPECT_EQ(chip->state().eeprom, expected);
    }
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
