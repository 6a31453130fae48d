// The real kelvaro-cli and make test-chip's self-test, as child processes over the emulated bus: their
// text checked against what Debian's hidapi really reports, and what the chip ended up with.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "bench_chip.h"
#include "bus_fixture.h"
#include "clients.h"
#include "emulated_bus.h"

namespace {

using umock::ChipState;
using umock::Kind;
using umock::Reply;

using Tools = umock::BusTest;

// Runs kelvaro-cli as a child process: the program's path goes first, then `arguments`.
// `environment` holds NAME=value entries for the child, and without it none are added. The outcome
// keeps exit code, standard output and standard error apart, so a case can check which stream a
// message went to.
ShellOutcome cli(const std::vector<std::string>& arguments, std::vector<std::string> environment = {}) {
    std::vector<std::string> command{KELVARO_CLI};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return umock::run({command, std::move(environment)});
}

// The text put behind a failed expectation. "stderr:" follows the captured output directly, so
// that label starts a line of its own only if the output ended in a newline or was empty.
std::string describe(const ShellOutcome& outcome) {
    return "exit " + std::to_string(outcome.exitCode) + "\nstdout:\n" + outcome.out + "stderr:\n" +
           outcome.err;
}

// Matches a whole line, not a part of one. The newline put before `text` lets its first line match
// as well; a last line without a closing newline does not match. Leading spaces count, so an
// indented line must be given with its indent.
bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

// A chip far from the factory's settings (bench_chip.h).
constexpr ChipState kBench{.ioMap = benchchip::kState.ioMap,
                           .altPins = benchchip::kState.altPins,
                           .defaultOutputs = benchchip::kState.defaultOutputs,
                           .altOptions = benchchip::kState.altOptions,
                           .divisor = benchchip::kState.divisor,
                           .latch = benchchip::kState.latch,
                           .inputs = benchchip::kState.inputs};

// ---- the stack under the programs

TEST(Programs, LoadTheSystemsHidapi) {
    namespace fs = std::filesystem;
    // With LD_TRACE_LOADED_OBJECTS set, the dynamic loader prints the libraries it resolved and
    // exits without running the program. LD_LIBRARY_PATH is taken out so that a path set by the
    // caller cannot decide which hidapi is found; the rest of the environment stays, the preload
    // included.
    for (const char* program : {KELVARO_CLI, CHIP_SELFTEST}) {
        // The loader's own account of what the program would map, in the environment the tests give it.
        const ShellOutcome loaded = runShell(
            std::string("env -u LD_LIBRARY_PATH LD_TRACE_LOADED_OBJECTS=1 ") + umock::quoted(program));
        ASSERT_EQ(loaded.exitCode, 0) << program << "\n" << loaded.err;
        // The loader prints "name => path (address)", so the path runs from behind the arrow to
        // the next space. The assertion has to stand before the sum below: npos plus a length
        // would wrap to a small, wrong offset.
        const std::size_t line = loaded.out.find("libhidapi-hidraw.so.0 => ");
        ASSERT_NE(line, std::string::npos) << loaded.out;
        const std::size_t from = line + std::string("libhidapi-hidraw.so.0 => ").size();
        const fs::path path = loaded.out.substr(from, loaded.out.find(' ', from) - from);
        // Both sides are made canonical because a library directory may be reached through a
        // symbolic link, and two spellings of one directory must compare equal.
        EXPECT_EQ(fs::canonical(path).parent_path(), fs::canonical(SYSTEM_HIDAPI_DIR))
            << program << ": " << path;
        // Without umockdev's preload the programs would look at the machine's real devices, so its
        // presence is checked along with hidapi's.
        EXPECT_NE(loaded.out.find("libumockdev-preload"), std::string::npos) << loaded.out;
    }
}

// ---- list

TEST_F(Tools, ListShowsWhatHidapiReadsFromSysfs) {
    // Plugged first, the keyboard takes /dev/hidraw0 and moves the chip to /dev/hidraw1. The list
    // must leave the keyboard out and still name the chip's true node, which a row counter could
    // not do.
    umock::Device& keyboard = plug({.kind = Kind::Keyboard, .productId = 0x0001, .interfaceNumber = 0});
    umock::Device& chip = plug({.serial = "A1"});
    const ShellOutcome listed = cli({"list"});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    // The whole text is compared, spacing included: a column is as wide as its widest cell or
    // heading, plus two spaces. "A1" under the six-letter SERIAL is therefore followed by six
    // spaces.
    EXPECT_EQ(listed.out,
              "NODE          IDS        SERIAL  MAKER        PRODUCT     PORT          DRIVER\n"
              "/dev/hidraw1  04D8:00DF  A1      Bench Maker  USB bridge  /dev/ttyACM0  hid-generic\n");
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(chip.node(), "/dev/hidraw1");
    for (const umock::Device* device : {&keyboard, &chip}) {
        EXPECT_EQ(device->opens(), 0) << device->node() << ": listing opens nothing";
        EXPECT_EQ(device->reports().size(), 0U) << device->node();
    }
}

TEST_F(Tools, ListJsonOfTwoChips) {
    plug({.serial = "A1", .manufacturer = "Bench Maker", .product = "USB bridge"});
    plug({.serial = "B2", .manufacturer = "Other Maker", .product = "Bridge 2"});
    const ShellOutcome listed = cli({"list", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    // parse() throws on anything but one whole JSON document, so a stray line on standard output
    // fails the case. at() throws on a missing key as well, where operator[] on a constant value
    // would have undefined behaviour.
    const auto json = nlohmann::json::parse(listed.out);
    EXPECT_EQ(json.at("ids"), "04D8:00DF");
    ASSERT_EQ(json.at("devices").size(), 2U);
    // The devices are taken by position, so the case also fixes their order: the chip plugged
    // first, at /dev/hidraw0, comes first.
    const auto& a = json.at("devices").at(0);
    const auto& b = json.at("devices").at(1);
    EXPECT_EQ(a.at("path"), "/dev/hidraw0");
    EXPECT_EQ(a.at("serial_number"), "A1");
    EXPECT_EQ(a.at("manufacturer"), "Bench Maker");
    EXPECT_EQ(a.at("product"), "USB bridge");
    EXPECT_EQ(b.at("path"), "/dev/hidraw1");
    EXPECT_EQ(b.at("serial_number"), "B2");
    EXPECT_EQ(b.at("manufacturer"), "Other Maker");
    EXPECT_EQ(b.at("product"), "Bridge 2");
}

// kelvaro-cli never sets a locale, so it runs in the C locale (made sure of here); the library still
// gives it the chip's non-ASCII strings whole, and such a serial number chooses its chip.
TEST_F(Tools, NonAsciiStringsListedAndChosenInTheCLocale) {
    // An I/O map of 0x00 makes all eight pins outputs, so the `set` further down acts on a pin
    // that the chip drives.
    umock::Device& other = plug({.state = {.ioMap = 0x00}, .serial = "A1"});
    umock::Device& chosen =
        plug({.state = {.ioMap = 0x00}, .serial = "Nº7", .manufacturer = "Bänk Mäker", .product = "Brücke"});
    const ShellOutcome listed = cli({"list"}, {"LC_ALL=C"});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    // The padding counts characters, not bytes. "Nº7" is three characters but four bytes in UTF-8,
    // and gets five spaces to fill the same eight columns as "A1" with six; padding by bytes would
    // shift the columns behind it.
    EXPECT_EQ(listed.out,
              "NODE          IDS        SERIAL  MAKER        PRODUCT     PORT          DRIVER\n"
              "/dev/hidraw0  04D8:00DF  A1      Bench Maker  USB bridge  /dev/ttyACM0  hid-generic\n"
              "/dev/hidraw1  04D8:00DF  Nº7     Bänk Mäker   Brücke      /dev/ttyACM1  hid-generic\n");

    const ShellOutcome set = cli({"set", "3", "--serial", "Nº7"}, {"LC_ALL=C"});
    ASSERT_EQ(set.exitCode, 0) << describe(set);
    // Pin 3 is bit 3, so the latch ends as 1 << 3 = 0x08. The other chip must not have been sent
    // even a READ_ALL while the choice was made.
    EXPECT_EQ(chosen.state().latch, 0x08);
    EXPECT_EQ(other.reports().size(), 0U);
}

// ---- show and configure

TEST_F(Tools, ShowReadsTheChipBack) {
    umock::Device& chip = plug({.state = kBench, .serial = benchchip::kSerial});
    const ShellOutcome shown = cli({"show"});
    ASSERT_EQ(shown.exitCode, 0) << describe(shown);
    EXPECT_EQ(shown.out, benchchip::showText("/dev/hidraw0", "/dev/ttyACM0", "hid-generic"));
    // One READ_ALL reply carries both the configuration and the pin levels, so showing them takes
    // a single report. A second one would mean needless traffic, or a write from a command that
    // should only read.
    ASSERT_EQ(chip.reports().size(), 1U);
    EXPECT_EQ(chip.reports()[0][0], umock::kReadAll);
    EXPECT_EQ(chip.state(), kBench);
}

// It prints what changed as the chip reads back: the rate that divisor 103 really gives, and the pin
// levels, since GP7 (latched high) becomes an output and GP5 (driven high from outside) an output latched
// low.
TEST_F(Tools, ConfigureChangesOnlyWhatItNames) {
    umock::Device& chip = plug({.state = kBench});
    const ShellOutcome configured = cli({"configure", "--io-map", "00001111", "--baud", "115200"});
    ASSERT_EQ(configured.exitCode, 0) << describe(configured);
    // The divisor for 115200 comes from 12000000 / 115200 = 104.17, rounded to 104, less 1 = 103;
    // back again, 12000000 / 104 = 115384.6, shown as 115385. Bit 0 of the pin levels falls too:
    // GP0 was an output latched high and becomes an input that nothing drives high.
    EXPECT_EQ(configured.out,
              "io map      0b11110000 -> 0b00001111\n"
              "baud rate   300 (divisor 39998) -> 115385 (divisor 103)\n"
              "pin levels  0b00100001 -> 0b10000000\n"
              "configured /dev/hidraw0; the chip's read-back confirms it\n");
    // A note, as every note, on standard error.
    EXPECT_EQ(configured.err,
              "kelvaro-cli: note: the chip runs at 115385 baud for the 115200 asked (0.16% fast): 12 MHz / "
              "(103 + 1) is the nearest rate its clock divides to\n");
    // The expected state starts as a copy of the bench state and differs in two fields, so
    // comparing it whole also catches a change to the latch, the alternate functions or the
    // EEPROM.
    ChipState expected = kBench;
    expected.ioMap = 0x0F;
    expected.divisor = 103;
    EXPECT_EQ(chip.state(), expected);
}

// Chosen on purpose by its ids, a keyboard still gets nothing.
TEST_F(Tools, ShowRefusesAKeyboardChosenByItsIds) {
    umock::Device& keyboard =
        plug({.kind = Kind::Keyboard, .vendorId = 0xFEED, .productId = 0x0001, .interfaceNumber = 0});
    const ShellOutcome shown = cli({"show", "--id", "FEED:0001"});
    // Exit code 1 stands for a command that was understood but could not be done. Arguments that
    // contradict each other give 2, as the case for `write` shows.
    EXPECT_EQ(shown.exitCode, 1) << describe(shown);
    EXPECT_EQ(shown.out, "");
    EXPECT_NE(shown.err.find("keyboard"), std::string::npos) << shown.err;
    EXPECT_EQ(keyboard.reports().size(), 0U);
}

// ---- doctor

class Doctor : public Tools {
  protected:
    // The base's SetUp() comes first, before the bus's root is used for the directory. The rules
    // directory starts empty, and a case that needs the udev rule installed writes the file
    // itself.
    void SetUp() override {
        Tools::SetUp();
        rules = std::filesystem::path(bus.root()) / "rules";
        std::filesystem::create_directories(rules);
    }
    // The environment entry that points the doctor at this case's directory, so that rules
    // installed on the machine running the tests do not change the result.
    std::vector<std::string> rulesPath() const { return {"KELVARO_UDEV_RULES_PATH=" + rules.string()}; }
    std::filesystem::path rules;
};

TEST_F(Doctor, AllIsWell) {
    plug({.state = kBench, .serial = benchchip::kSerial});
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the child process starts to look for it.
    std::ofstream(rules / "60-kelvaro.rules") << "# the rule\n";
    const ShellOutcome report = cli({"doctor"}, rulesPath());
    EXPECT_EQ(report.exitCode, 0) << describe(report);
    // These lines are looked for one by one, so the doctor may print other steps between them. The
    // values after READ_ALL are those of the bench state, which shows that they came from the
    // chip's reply.
    for (const char* line :
         {"[ok]   1 chip with ids 04D8:00DF: /dev/hidraw0 (serial A1)",
          "[ok]   /dev/hidraw0 opens for this user",
          "[ok]   /dev/hidraw0 answers READ_ALL: io map 0b11110000, baud rate 300, pins 0b00100001",
          "all is well: kelvaro-cli reaches /dev/hidraw0"})
        EXPECT_TRUE(hasLine(report.out, line)) << "no line \"" << line << "\" in:\n" << report.out;
    EXPECT_EQ(report.err, "");
}

// The kernel's GPIO driver holds the chip's HID interface: the doctor still reaches the chip, and warns.
TEST_F(Doctor, WarnsWhenAnotherDriverHoldsTheInterface) {
    plug({.serial = "A1", .hidDriver = "kelvaro-test-gpio"});
    std::ofstream(rules / "60-kelvaro.rules") << "# the rule\n";
    const ShellOutcome report = cli({"doctor"}, rulesPath());
    // A warning does not count as a failure: the exit code stays 0, and a script that tests it
    // goes on.
    EXPECT_EQ(report.exitCode, 0) << describe(report);
    EXPECT_TRUE(hasLine(report.out, "[ok]   /dev/hidraw0: its serial port is /dev/ttyACM0")) << report.out;
    EXPECT_TRUE(
        hasLine(report.out,
                "[warn] /dev/hidraw0: its HID interface is held by the kernel driver kelvaro-test-gpio, "
                "not hid-generic: that driver drives the same pins as this tool"))
        << report.out;

    const ShellOutcome json = cli({"doctor", "--json"}, rulesPath());
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const auto document = nlohmann::json::parse(json.out);
    EXPECT_EQ(document.at("devices").at(0).at("driver"), "kelvaro-test-gpio");
    EXPECT_EQ(document.at("devices").at(0).at("serial_port"), "/dev/ttyACM0");
    // The driver's step is expected at the end of the list, so a step added after it in the doctor
    // would need a change here.
    const auto& last = document.at("steps").back();
    EXPECT_EQ(last.at("warning"), true) << last;
    EXPECT_NE(last.at("what").get<std::string>().find("kelvaro-test-gpio"), std::string::npos) << last;
}

TEST_F(Doctor, SaysNothingOfTheDriverUnderHidGeneric) {
    plug({.serial = "A1"});
    std::ofstream(rules / "60-kelvaro.rules") << "# the rule\n";
    const ShellOutcome report = cli({"doctor"}, rulesPath());
    EXPECT_EQ(report.exitCode, 0) << describe(report);
    EXPECT_TRUE(hasLine(report.out, "[ok]   /dev/hidraw0: its HID interface is held by hid-generic"))
        << report.out;
    // The tag is searched for in the whole output, so a warning from any other step fails this
    // case as well.
    EXPECT_EQ(report.out.find("[warn]"), std::string::npos) << report.out;
}

TEST_F(Doctor, NoReply) {
    umock::Device& chip = plug({.serial = "A1"});
    // The node still opens and the report can be sent; what is missing is the answer. The
    // expectations therefore want the step for opening to pass and the next one to fail.
    chip.setReply(Reply::None);
    const ShellOutcome report = cli({"doctor"}, rulesPath());
    EXPECT_EQ(report.exitCode, 1) << describe(report);
    EXPECT_TRUE(hasLine(report.out, "[ok]   /dev/hidraw0 opens for this user")) << report.out;
    // A search for the beginning of the line, not hasLine(), because the reason follows the colon.
    // Standard error, checked below, has the same finding in one line without that reason.
    EXPECT_NE(report.out.find("[FAIL] /dev/hidraw0 does not answer READ_ALL: "), std::string::npos)
        << report.out;
    EXPECT_EQ(report.err, "kelvaro-cli: doctor: /dev/hidraw0 does not answer READ_ALL\n");
}

TEST_F(Doctor, RefusedToAnotherUserWithoutTheRule) {
    // Only root may start the client under another user id, so without root the case is skipped
    // and not reported as failed.
    if (geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    umock::Device& chip = plug({.serial = "A1"});
    // The other user must be able to pass through the emulated tree's directories. Otherwise the
    // refusal could come from a directory on the way and not from the device node, which is what
    // this case is about.
    bus.openTreeToAll();
    std::string libraryPath;
    // `libraryPath` is filled in by this call, so it can join the environment only afterwards. The
    // child needs it to find the copy of the library beside the copied tool.
    const std::string tool = umock::copyForAnotherUser(bus, KELVARO_CLI, SHIPPED_LIBRARY, libraryPath);
    std::vector<std::string> environment = rulesPath();
    environment.push_back(libraryPath);

    const ShellOutcome report = umock::run({{tool, "doctor"}, environment, umock::kNobody});
    EXPECT_EQ(report.exitCode, 1) << describe(report);
    EXPECT_TRUE(hasLine(report.out, "[ok]   1 chip with ids 04D8:00DF: /dev/hidraw0 (serial A1)"))
        << report.out;
    EXPECT_NE(report.out.find("[FAIL] /dev/hidraw0 cannot be opened by this user: cannot open /dev/hidraw0: "
                              "Permission denied."),
              std::string::npos)
        << report.out;
    // The seven leading spaces belong to the line: it continues the [FAIL] step above it, aligned
    // with the text behind the tag. No case file was written to the rules directory, so the rule
    // is reported as absent.
    EXPECT_TRUE(hasLine(report.out, "       the udev rule 60-kelvaro.rules is not installed (looked in " +
                                        rules.string() + ")"))
        << report.out;
    EXPECT_EQ(report.err, "kelvaro-cli: doctor: /dev/hidraw0 cannot be opened by this user\n");
    EXPECT_EQ(chip.reports().size(), 0U);
}

// ---- make test-chip's self-test, on its path over the real hidapi

TEST_F(Tools, SelfTestPassesAHealthyChipAndPutsItBack) {
    // The divisor 0x1234 (4660) matches no whole baud rate: 12000000 / 4661 = 2574.55. Put back by
    // way of the rounded 2575 baud it would become 12000000 / 2575 - 1 = 4659.19, so 0x1233. The
    // self-test passes here only if it restores the divisor itself.
    const ChipState own{.ioMap = 0xF0,
                        .altPins = 0x0C,
                        .defaultOutputs = 0x03,
                        .altOptions = 0x21,
                        .divisor = 0x1234,
                        .latch = 0x05,
                        .inputs = 0x90};
    umock::Device& chip = plug({.state = own});
    const ShellOutcome run = umock::run({{CHIP_SELFTEST}});
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_TRUE(hasLine(run.out, "PASSED: 0 checks failed")) << run.out;
    EXPECT_TRUE(hasLine(run.out, "  ok   GP7 cleared reads low")) << run.out;
    // A lower bound, not an exact count, so that checks can be added to the self-test freely while
    // a run that stops early and still claims success fails.
    EXPECT_GT(chip.reports().size(), 30U);

    // Its configuration back as it was, the odd divisor included, and every pin at the level it had.
    const ChipState after = chip.state();
    EXPECT_EQ(after.ioMap, own.ioMap);
    EXPECT_EQ(after.altPins, own.altPins);
    EXPECT_EQ(after.defaultOutputs, own.defaultOutputs);
    EXPECT_EQ(after.altOptions, own.altOptions);
    EXPECT_EQ(after.divisor, own.divisor);
    // Compares the levels on the pins, not the latch: an output shows its latch bit, an input what
    // drives it from outside. Here that is 0x05 from the outputs and 0x90 from the inputs, 0x95
    // together. Latch bits behind input pins have no effect on a level and may differ.
    const auto levels = [](const ChipState& s) { return (s.latch & ~s.ioMap & 0xFF) | (s.inputs & s.ioMap); };
    EXPECT_EQ(levels(after), levels(own));
}

// The chip's serial port and HID driver as sysfs has them, and one EEPROM cell written twice and put back.
TEST_F(Tools, SelfTestNamesTheChipsPortAndDriverAndPutsItsEepromBack) {
    ChipState board;
    // The pattern makes neighbouring cells differ, so a byte put back at the wrong address shows
    // up in the comparison of the whole EEPROM.
    for (unsigned a = 0; a < umock::kEepromSize; ++a)
        board.eeprom[a] = static_cast<std::uint8_t>(a ^ 0x3C);
    struct Case {
        const char* driver;
        bool warns;
        int tty;
    };
    // The tty numbers are neither 0 nor the same in both rounds, so a port name that was assumed
    // or kept from the round before cannot match.
    for (const Case& c : {Case{"hid-generic", false, 4}, Case{"gpio-bench", true, 5}}) {
        SCOPED_TRACE(c.driver);
        umock::Device& chip =
            plug({.state = board, .serial = "A1", .ttyNumber = c.tty, .hidDriver = c.driver});
        const ShellOutcome run = umock::run({{CHIP_SELFTEST}});
        EXPECT_EQ(run.exitCode, 0) << describe(run);
        EXPECT_TRUE(hasLine(run.out, "  its serial port: /dev/ttyACM" + std::to_string(c.tty))) << run.out;
        EXPECT_TRUE(hasLine(run.out, std::string("  its HID driver: ") + c.driver)) << run.out;
        // One comparison covers both rounds: the warning must be there for gpio-bench and must be
        // missing for hid-generic.
        EXPECT_EQ(run.out.find("WARNING: the kernel driver gpio-bench holds the HID interface") !=
                      std::string::npos,
                  c.warns)
            << run.out;
        EXPECT_EQ(chip.state().eeprom, board.eeprom);
        // The chip's own account of the cell's writes: the pattern, its complement, the byte found.
        std::vector<std::uint8_t> written;
        for (const umock::Report& report : chip.reports())
            if (report[0] == umock::kWriteEeprom) {
                EXPECT_EQ(report[1], 0xFF);
                written.push_back(report[2]);
            }
        // The order matters, since the last write is the one that stays. Cell 0xFF was filled with
        // 0xFF ^ 0x3C = 0xC3, which differs from both test bytes, so a forgotten restore would be
        // seen. 0xA5 and its complement 0x5A together put every bit at 1 and at 0.
        EXPECT_EQ(written, (std::vector<std::uint8_t>{0xA5, 0x5A, 0xFF ^ 0x3C}));
        // The next round plugs a chip with the same serial number, and the self-test is given none
        // to choose by, so this one has to leave the bus first.
        bus.unplug(chip);
    }
}

TEST_F(Tools, SelfTestOfTheChipChosenBySerialLeavesTheOtherAlone) {
    umock::Device& other = plug({.serial = "A1"});
    umock::Device& chosen = plug({.serial = "B2"});
    // The self-test takes its choice from the environment, not from an argument. The chosen chip
    // is the second one, so simply taking the first found would fail.
    const ShellOutcome run = umock::run({{CHIP_SELFTEST}, {"KELVARO_CHIP_SERIAL=B2"}});
    EXPECT_EQ(run.exitCode, 0) << describe(run);
    EXPECT_NE(run.out.find("at /dev/hidraw1 (serial number \"B2\")"), std::string::npos) << run.out;
    EXPECT_EQ(other.reports().size(), 0U);
    EXPECT_GT(chosen.reports().size(), 30U);
}

TEST_F(Tools, SelfTestFailsAChipThatDoesNotAnswer) {
    umock::Device& chip = plug({});
    chip.setReply(Reply::None);
    const ShellOutcome run = umock::run({{CHIP_SELFTEST}});
    // A silent chip must end the run with exit code 1 and a named reason, so that the make target
    // calling it fails too.
    EXPECT_EQ(run.exitCode, 1) << describe(run);
    EXPECT_NE(run.out.find("Cannot read the chip's configuration: no reply to READ_ALL"), std::string::npos)
        << run.out;
}

// ---- the chip's serial port, and pins at mixed levels

TEST_F(Tools, TtyPrintsTheChosenChipsOwnPort) {
    // The tty numbers run against the order of plugging: /dev/hidraw0 belongs with ttyACM1 and
    // /dev/hidraw1 with ttyACM0. Pairing the two lists by position would name the wrong port for
    // both chips.
    umock::Device& first = plug({.serial = "A1", .ttyNumber = 1});
    umock::Device& second = plug({.serial = "B2", .ttyNumber = 0});
    for (const umock::Device* chip : {&first, &second}) {
        const ShellOutcome tty = cli({"tty", "--serial", chip->setup().serial});
        ASSERT_EQ(tty.exitCode, 0) << describe(tty);
        // Nothing but the port and a newline, with standard error empty, so that a shell can take
        // the output straight as a device name.
        EXPECT_EQ(tty.out, chip->tty() + "\n");
        EXPECT_EQ(tty.err, "");
        EXPECT_EQ(chip->opens(), 0) << "the port is found in sysfs, without a word to the chip";
    }
    const ShellOutcome listed = cli({"list", "--json"});
    ASSERT_EQ(listed.exitCode, 0) << describe(listed);
    const auto devices = nlohmann::json::parse(listed.out).at("devices");
    EXPECT_EQ(devices.at(0).at("serial_port"), "/dev/ttyACM1");
    EXPECT_EQ(devices.at(1).at("serial_port"), "/dev/ttyACM0");
    EXPECT_EQ(devices.at(0).at("driver"), "hid-generic");
}

TEST_F(Tools, TtyFailsWithAReasonWhenTheChipHasNoPort) {
    bus.plugSerial(0x04D8, 0x00DF, "A1");  // another USB device's tty, with the chip's ids and serial
    plug({.serial = "A1", .serialPort = false});
    const ShellOutcome tty = cli({"tty"});
    EXPECT_EQ(tty.exitCode, 1) << describe(tty);
    // Standard output stays empty on failure, so a script that captures it does not get a message
    // in place of a port.
    EXPECT_EQ(tty.out, "");
    EXPECT_EQ(
        tty.err,
        "kelvaro-cli: no serial port belongs to /dev/hidraw0 (serial A1): no tty hangs under its USB device "
        "(is the cdc_acm module loaded? `dmesg` tells what the kernel made of the chip's serial "
        "interfaces)\n");
}

TEST_F(Tools, WriteDrivesPinsHighAndLowInOneReport) {
    umock::Device& chip = plug({.state = {.ioMap = 0x00, .latch = 0x11}, .serial = "A1"});
    // The two arguments use both accepted spellings of a pin, "GP3" and plain "4", and ask for
    // opposite levels.
    const ShellOutcome write = cli({"write", "GP3=1", "4=0"});
    ASSERT_EQ(write.exitCode, 0) << describe(write);
    // READ_ALL first, for the notes that set and clear print too, then the one report.
    const std::vector<umock::Report> reports = chip.reports();
    ASSERT_EQ(reports.size(), 2U);
    EXPECT_EQ(reports[0][0], umock::kReadAll);
    // The report starts as all zeros, so comparing it whole also requires the bytes not set below
    // to be zero.
    umock::Report expected{};
    expected[0] = umock::kSetClearOutput;
    expected[11] = 0x08;  // set
    expected[12] = 0x10;  // clear
    EXPECT_EQ(reports[1], expected);
    // From 0x11 (GP0 and GP4 high), setting 0x08 gives 0x19 and clearing 0x10 gives 0x09. GP0,
    // which was not named, keeps its level.
    EXPECT_EQ(chip.state().latch, 0x09);

    const ShellOutcome conflict = cli({"write", "GP3=1", "3=0"});
    // Contradictory arguments are refused before the chip is opened. Both counters run on from the
    // first command, so two reports and one open mean that this one added nothing.
    EXPECT_EQ(conflict.exitCode, 2) << describe(conflict);
    EXPECT_EQ(chip.reports().size(), 2U);
    EXPECT_EQ(chip.opens(), 1);
}

// ---- the EEPROM

TEST_F(Tools, EepromSaveThenLoadOnAnotherChipAndAnUnchangedLoadWritesNothing) {
    ChipState board;
    // Every third cell gets a value and those between keep their default, so the image mixes bytes
    // that need writing with bytes that do not.
    for (unsigned a = 0; a < umock::kEepromSize; a += 3)
        board.eeprom[a] = static_cast<std::uint8_t>(a ^ 0x5A);
    umock::Device& source = plug({.state = board, .serial = "A1"});
    umock::Device& target = plug({.serial = "B2"});
    const std::string image = bus.root() + "/board.bin";

    const ShellOutcome saved = cli({"eeprom", "save", image, "--serial", "A1"});
    ASSERT_EQ(saved.exitCode, 0) << describe(saved);
    std::ifstream in(image, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // This must hold before the comparison below, which reads as many bytes from the EEPROM array
    // as the file has and would run past its end if the file were longer.
    ASSERT_EQ(bytes.size(), umock::kEepromSize);
    // The cast is needed where char is signed: a byte 0xA5 read from the file is then -91 and
    // would not equal 165.
    EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), board.eeprom.begin(),
                           [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; }));
    EXPECT_EQ(source.state(), board);

    const ShellOutcome loaded = cli({"eeprom", "load", image, "--serial", "B2"});
    ASSERT_EQ(loaded.exitCode, 0) << describe(loaded);
    EXPECT_EQ(target.state().eeprom, board.eeprom);
    // Counts afresh at each call over all the reports the target has received so far. The same
    // number after the second load therefore means that it added no write.
    const auto writes = [&] {
        const std::vector<umock::Report> reports = target.reports();
        return std::count_if(reports.begin(), reports.end(),
                             [](const umock::Report& r) { return r[0] == umock::kWriteEeprom; });
    };
    // Counted from the data and not from the loop's step, because a filled cell can hold 0xFF too:
    // cell 165 gets 0xA5 ^ 0x5A = 0xFF. The count relies on the target's EEPROM starting out as
    // all 0xFF.
    const auto differing =
        std::count_if(board.eeprom.begin(), board.eeprom.end(), [](std::uint8_t b) { return b != 0xFF; });
    EXPECT_EQ(writes(), differing) << "only the bytes that differ";

    const ShellOutcome again = cli({"eeprom", "load", image, "--serial", "B2"});
    ASSERT_EQ(again.exitCode, 0) << describe(again);
    EXPECT_EQ(writes(), differing) << "an unchanged load writes nothing";
    EXPECT_EQ(again.out, "0 bytes differ: the chip already holds the image\n");
}

}  // namespace
