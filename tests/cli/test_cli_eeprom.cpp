// kelvaro-cli eeprom, over the simulated bus: what each command leaves in the chip's EEPROM and sends to
// it (from the chip's own state and log), and that a bad address, byte or file is refused before
// anything is sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli_test.h"

namespace {

using namespace clitest;
using Json = nlohmann::json;

// A board's EEPROM: its name at 0x10, a revision at 0x20, a calibration word at 0xFE, 0xFF elsewhere.
simchip::Eeprom boardEeprom() {
    simchip::Eeprom bytes{};
    bytes.fill(0xFF);
    // The 15 characters fill 0x10 to 0x1E, leaving 0x1F at 0xFF. With the revision and the two
    // calibration bytes, 18 bytes differ from a blank EEPROM, the count the load test relies on.
    const std::string name = "Kelvaro bench 7";
    std::copy(name.begin(), name.end(), bytes.begin() + 0x10);
    bytes[0x20] = 0x03;
    bytes[0xFE] = 0x12;
    bytes[0xFF] = 0x34;
    return bytes;
}

// Picks the EEPROM writes out of the chip's command log, in the order they were sent. rfind with
// position 0 tests the start of the string alone, so it acts as a prefix check.
std::vector<std::string> eepromWrites(const simchip::Chip& chip) {
    std::vector<std::string> writes;
    for (const std::string& command : commandsSeen(chip))
        if (command.rfind("eeprom write", 0) == 0)
            writes.push_back(command);
    return writes;
}

// Adds a scratch directory for image files to the command-line fixture, with helpers that take
// bare file names and resolve them inside it.
class CliEeprom : public Cli {
  protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time apart. Tests within one
        // process reuse the same path, which is why TearDown removes it with its contents.
        directory = std::filesystem::temp_directory_path() / ("kelvaro-eeprom-" + std::to_string(getpid()));
        std::filesystem::create_directories(directory);
    }
    void TearDown() override { std::filesystem::remove_all(directory); }
    std::string file(const std::string& name) const { return (directory / name).string(); }
    void writeFile(const std::string& name, const std::vector<std::uint8_t>& bytes) const {
        // The temporary stream closes at the end of the statement, so the bytes are on disk before
        // the tool opens the file.
        std::ofstream(file(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
    // A file that is missing yields an empty vector, so a command that wrote nothing shows up as a
    // failed comparison.
    std::vector<std::uint8_t> readFile(const std::string& name) const {
        std::ifstream in(file(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    std::filesystem::path directory;
};

TEST_F(CliEeprom, SaveThenLoadOnAnotherChipCopiesAll256BytesAndAnUnchangedLoadWritesNothing) {
    simchip::Attached source = chipLike("A1").eeprom(boardEeprom()).plug();
    simchip::Attached target = chipLike("B2").plug();  // 0xFF throughout, from the factory

    const Result saved = clitest::run({"eeprom", "save", file("board.bin"), "--serial", "A1"});
    ASSERT_EQ(saved.status, 0) << describe({"eeprom", "save"}, saved);
    const simchip::Eeprom board = boardEeprom();
    EXPECT_EQ(readFile("board.bin"), std::vector<std::uint8_t>(board.begin(), board.end()));
    // Saving must leave the source chip alone: reads may appear in its log, writes may not.
    EXPECT_EQ(eepromWrites(*source), std::vector<std::string>{});

    const Result loaded = clitest::run({"eeprom", "load", file("board.bin"), "--serial", "B2"});
    ASSERT_EQ(loaded.status, 0) << describe({"eeprom", "load"}, loaded);
    EXPECT_EQ(target->state().eeprom, board);
    // Only the bytes that differ are written: the name's 15, the revision and the calibration word.
    EXPECT_EQ(eepromWrites(*target).size(), 18U);
    EXPECT_NE(loaded.out.find("changed 0x20: ff -> 03\n"), std::string::npos) << loaded.out;
    EXPECT_NE(loaded.out.find("18 bytes differ, written and confirmed\n"), std::string::npos) << loaded.out;

    // Drops the 18 writes of the first load from the log, so that any write found below belongs to
    // the second.
    target->clearLog();
    const Result again = clitest::run({"eeprom", "load", file("board.bin"), "--serial", "B2"});
    ASSERT_EQ(again.status, 0) << describe({"eeprom", "load"}, again);
    EXPECT_EQ(eepromWrites(*target), std::vector<std::string>{});
    EXPECT_EQ(again.out, "0 bytes differ: the chip already holds the image\n");
    EXPECT_EQ(target->state().eeprom, board);
}

// The two changed bytes sit at the first and last address, so a comparison that missed either end
// of the EEPROM would show.
TEST_F(CliEeprom, LoadDryRunShowsTheChangesAndWritesNothing) {
    simchip::Attached chip = chipLike("A1").plug();
    std::vector<std::uint8_t> image(256, 0xFF);
    image[0x00] = 0x41;
    image[0xFF] = 0x00;
    writeFile("image.bin", image);
    const Result result = clitest::run({"eeprom", "load", file("image.bin"), "--dry-run"});
    ASSERT_EQ(result.status, 0) << describe({"eeprom", "load", "--dry-run"}, result);
    EXPECT_EQ(result.out,
              "would change 0x00: ff -> 41\nwould change 0xff: ff -> 00\n"
              "2 bytes would change; dry run: nothing sent to " +
                  chip->state().path + "\n");
    // Writes are what is checked, not all traffic: the old values in the output have to be read
    // from the chip.
    EXPECT_EQ(eepromWrites(*chip), std::vector<std::string>{});
    simchip::Eeprom factory{};
    factory.fill(0xFF);
    EXPECT_EQ(chip->state().eeprom, factory);
}

// Covers three forms of the read: a range as text, an address without a count, and the whole
// EEPROM into a file.
TEST_F(CliEeprom, ReadDumpsAsXxdDoes) {
    simchip::Attached chip = chipLike("A1").eeprom(boardEeprom()).plug();
    // 24 bytes from 0x0c make one full row and a half row. The first holds four blank bytes and
    // "Kelvaro benc"; the second starts at 0x1c with "h 7", the blank 0x1F and the revision 03.
    // The short row is padded so that its text column lines up.
    const Result all = clitest::run({"eeprom", "read", "0x0c", "24"});
    ASSERT_EQ(all.status, 0) << describe({"eeprom", "read"}, all);
    EXPECT_EQ(all.out,
              "0000000c: ffff ffff 4b65 6c76 6172 6f20 6265 6e63  ....Kelvaro benc\n"
              "0000001c: 6820 37ff 03ff ffff                      h 7.....\n");

    // Without a count the read runs to the last address, here two bytes. JSON carries them as
    // plain numbers, so 0xFE is 254.
    const Result json = clitest::run({"eeprom", "read", "0xFE", "--json"});
    ASSERT_EQ(json.status, 0) << describe({"eeprom", "read", "--json"}, json);
    const Json document = Json::parse(json.out);
    EXPECT_EQ(document.at("address"), 254);
    EXPECT_EQ(document.at("bytes"), Json::array({0x12, 0x34}));

    // With no address either, all 256 bytes are read, and they go to the file alone: standard
    // output stays empty.
    const Result raw = clitest::run({"eeprom", "read", "--output", file("all.bin")});
    ASSERT_EQ(raw.status, 0) << describe({"eeprom", "read", "--output"}, raw);
    EXPECT_EQ(raw.out, "");
    const simchip::Eeprom board = boardEeprom();
    EXPECT_EQ(readFile("all.bin"), std::vector<std::uint8_t>(board.begin(), board.end()));
}

TEST_F(CliEeprom, WriteStoresEachByteConfirmed) {
    simchip::Attached chip = chipLike("A1").plug();
    // The values mix decimal, hex and binary, and three bytes from 0xFD end exactly at 0xFF, the
    // last address that fits.
    const Result result = clitest::run({"eeprom", "write", "0xFD", "1", "0x02", "0b11"});
    ASSERT_EQ(result.status, 0) << describe({"eeprom", "write"}, result);
    EXPECT_EQ(result.out, "");
    const simchip::Eeprom held = chip->state().eeprom;
    // The slice starts one byte early, at 0xFC, to show that the neighbour below the range was
    // left alone.
    EXPECT_EQ(std::vector<std::uint8_t>(held.begin() + 0xFC, held.end()),
              (std::vector<std::uint8_t>{0xFF, 1, 2, 3}));
    EXPECT_EQ(eepromWrites(*chip).size(), 3U);
}

// A cell that does not take the byte: the write fails, naming the address, both values and how far it got.
TEST_F(CliEeprom, AByteThatDoesNotReadBackFailsTheWrite) {
    simchip::Attached chip = chipLike("A1").plug();
    // Four bytes go to 0x10 through 0x13. The first two are confirmed, the third meets the cell at
    // 0x12 that keeps its 0xFF, and the fourth must not be sent. Hence "2 of 4" in the error.
    chip->inject(simchip::EepromFault::Ignores, 0x12);
    const Result result = clitest::run({"eeprom", "write", "0x10", "1", "2", "3", "4"});
    EXPECT_EQ(result.status, 1) << describe({"eeprom", "write"}, result);
    expectOneErrorLine(result, "2 of 4 bytes from 0x10 were written and confirmed before");
    EXPECT_NE(result.err.find("0xFF"), std::string::npos) << result.err;
    EXPECT_EQ(chip->state().eeprom[0x11], 2);
    EXPECT_EQ(chip->state().eeprom[0x13], 0xFF) << "no byte is written after the one that failed";
}

// A command line that must be turned down on its arguments or its file, with a fragment its error
// message has to contain.
struct RefusedCase {
    const char* name;
    Args args;  // {dir}: the test's directory
    const char* mentions;
    // The default lets the rows that need no image leave the field out.
    std::vector<std::uint8_t> file{};  // written to {dir}/image.bin first, when not empty
};

void PrintTo(const RefusedCase& c, std::ostream* os) {
    *os << c.name;
}

class EepromRefused : public CliEeprom, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(EepromRefused, BeforeAnythingIsSent) {
    const RefusedCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    if (!c.file.empty())
        writeFile("image.bin", c.file);
    const Args args = fill(c.args, {{"dir", directory.string()}});
    const Result result = clitest::run(args);
    // Status 2 marks a refused request, as opposed to the 1 of a write that failed on the chip.
    EXPECT_EQ(result.status, 2) << describe(args, result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("kelvaro-cli: ", 0), 0U) << result.err;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << describe(args, result);
    for (const char* phrase : kParserPhrases)
        EXPECT_EQ(result.err.find(phrase), std::string::npos) << "the parser's own words: " << result.err;
    // Stricter than looking for writes: the counters must all equal those of a chip that was never
    // spoken to, so even a read before the refusal would fail.
    EXPECT_EQ(chip->state().counters, simchip::Counters{});
}

// The limits are tried one step beyond: 17 bytes from 0xF0 would end at 0x100 where 16 would fit,
// and the images hold 255 and 257 bytes around the 256 that are accepted.
const RefusedCase kRefused[] = {
    {"AddressAbove255", {"eeprom", "read", "256"}, "'256' is not an EEPROM address (0 to 255"},
    {"ReadPastTheEnd",
     {"eeprom", "read", "0xF0", "17"},
     "17 bytes from 0xf0 run past the EEPROM's last address"},
    {"ByteAbove255", {"eeprom", "write", "0", "1", "0x100"}, "'0x100' is not a byte (0 to 255"},
    {"WritePastTheEnd", {"eeprom", "write", "0xFE", "1", "2", "3"}, "3 bytes from 0xfe run past"},
    {"WriteWithoutBytes", {"eeprom", "write", "0x10"}, "eeprom write: give an ADDR and one or more BYTEs"},
    {"ImageOneByteShort",
     {"eeprom", "load", "{dir}/image.bin"},
     "is not an EEPROM image: it holds 255 bytes",
     std::vector<std::uint8_t>(255, 0)},
    {"ImageOneByteLong",
     {"eeprom", "load", "{dir}/image.bin"},
     "it holds more than 256 bytes",
     std::vector<std::uint8_t>(257, 0)},
    {"ImageMissing", {"eeprom", "load", "{dir}/none.bin"}, "cannot read"},
    {"NoEepromCommand", {"eeprom"}, "eeprom: read, write, save or load?"},
};

// Each row's name becomes the test's suffix, so it has to be unique in the table and free of
// spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Cli, EepromRefused, ::testing::ValuesIn(kRefused),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
