// The simchip command, run as a real process on this test's bus: what each command does to the bus (seen
// through the simulator's API in this process), what it prints, and its exit status.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "shell_command.h"
#include "simchip.h"

namespace {

namespace fs = std::filesystem;
using simchip::Builder;
using simchip::Bus;
using simchip::Chip;
using simchip::Fault;

// The arguments go into a shell command line as they are, so the shell splits them and a value
// with spaces would need its own quotes.
ShellOutcome simchipCommand(const std::string& arguments) {
    return runShell(std::string(SIMCHIP_TOOL) + " " + arguments);
}

// Finds the device by serial number, unplugged ones included, or throws, which fails the test. The
// result refers to the device on the bus, so each state() shows what the command has done since.
Chip only(const std::string& serial) {
    const std::optional<Chip> chip = Bus::find(serial);
    if (!chip)
        throw std::runtime_error("no device " + serial + " on the bus");
    return *chip;
}

class SimchipCommand : public ::testing::Test {
  protected:
    // The bus is shared with other processes and devices given up with release() are not taken off
    // by the tests, so each test begins by emptying it, and the log with it.
    void SetUp() override {
        Bus::clear();
        Bus::clearLog();
    }
};

// One run of the command and what must be true of the bus once it has ended.
struct EffectCase {
    const char* name;
    const char* arguments;
    // Runs in this process after the command's has exited, so what it sees has to have come
    // through the shared bus.
    std::function<bool()> holds;  // checked on the bus afterwards
    // An empty text compares nothing, so a case that leaves it out makes no claim about the
    // output.
    const char* prints = "";      // the start of what it prints, if anything
};

TEST_F(SimchipCommand, EachCommandActsOnTheSharedBus) {
    // One chip "S" and a keyboard "K" for the commands to act on; each case runs on a fresh copy.
    const EffectCase cases[] = {
        {"plug a chip",
         "plug --serial X --id 1234:5678 --io-map 00001111 --baud 115200 --latch 0x03 --inputs 0b1010",
         [] {
             // The new device is third on the bus, hence hidraw2, but second with a serial port,
             // since the keyboard has none, hence ttyACM1. 115200 baud needs 12,000,000 / 115200 -
             // 1 = 103.2, held as divisor 103. The map is given in binary, the latch in
             // hexadecimal and the inputs as 0b1010, which is 0x0A.
             const simchip::State x = only("X").state();
             return x.vendorId == 0x1234 && x.productId == 0x5678 &&
                    x.config == simchip::Config{.ioMap = 0x0F, .divisor = 103} && x.latch == 0x03 &&
                    x.inputLevels == 0x0A && !x.logsToStderr && x.kind == simchip::Kind::Mcp2200 &&
                    x.tty == "/dev/ttyACM1";
         },
         "/dev/hidraw2 1234:5678 mcp2200 serial X\n"},
        {"plug a logging chip", "plug --serial L --log", [] { return only("L").state().logsToStderr; }},
        {"plug a keyboard", "plug --keyboard --serial K2",
         [] {
             // Without --id a keyboard gets a vendor id other than the chip's.
             return only("K2").state().kind == simchip::Kind::Keyboard &&
                    only("K2").state().vendorId == 0xFEED;
         }},
        {"input pin", "input 3 high -d S", [] { return only("S").state().inputLevels == 0x08; }},
        {"input pin by node", "input 0 1 --device /dev/hidraw0",
         [] { return only("S").state().inputLevels == 0x01; }},
        {"input levels", "input --levels 0xF0 -d S", [] { return only("S").state().inputLevels == 0xF0; }},
        {"fault", "fault acknowledge -d S", [] { return only("S").state().fault == Fault::Acknowledge; }},
        {"stall", "fault stall 1500ms --writes 3 -d S", [] { return only("S").state().pendingStalls == 3; }},
        {"unplug after", "fault unplug-after 4 -d S", [] { return only("S").state().unplugsAfter == 4U; }},
        {"replug after", "fault replug-after 3 -d S", [] { return only("S").state().replugsAfter == 3U; }},
        {"short reply", "fault short-reply -d S",
         [] {
             // Without a length the fault uses its own, 8 bytes.
             return only("S").state().fault == Fault::ShortReply && only("S").state().shortReplyLength == 8;
         }},
        {"short reply of a length", "fault short-reply 3 -d S",
         [] {
             return only("S").state().fault == Fault::ShortReply && only("S").state().shortReplyLength == 3;
         }},
        {"plug a mouse", "plug --keyboard --usage 0001:0002 --serial M",
         [] { return only("M").state().usage == simchip::kMouseUsage; }},
        {"fault none", "fault none -d S",
         [] { return only("S").state().fault == Fault::None && only("S").state().pendingStalls == 0; }},
        {"unplug", "unplug -d S", [] { return !only("S").plugged(); }},
        {"usb time", "usb-time on -d S", [] { return only("S").state().usbTime; }},
        {"plug keeping usb time", "plug --usb-time --serial U",
         [] { return only("U").state().usbTime && !only("S").state().usbTime; }},
        {"plug naming a serial port", "plug --serial P --tty /dev/ttyUSB3",
         [] { return only("P").state().tty == "/dev/ttyUSB3"; }},
        {"plug without a serial port", "plug --serial Q --no-tty",
         [] { return only("Q").state().tty.empty(); }},
        {"eeprom set", "eeprom set 0x10 0x5a 7 0b1 -d S",
         [] {
             // Three bytes are written from 0x10 on, each in another notation. The bytes on either
             // side, 0x0F and 0x13, must still be 0xFF, so the write neither starts early nor runs
             // on.
             const simchip::Eeprom e = only("S").state().eeprom;
             return e[0x0F] == 0xFF && e[0x10] == 0x5A && e[0x11] == 7 && e[0x12] == 1 && e[0x13] == 0xFF;
         }},
        {"eeprom set up to the last byte", "eeprom -d S set 254 1 2",
         [] { return only("S").state().eeprom[0xFE] == 1 && only("S").state().eeprom[0xFF] == 2; }},
        {"eeprom fill", "eeprom fill 0 -d S",
         [] {
             const simchip::Eeprom e = only("S").state().eeprom;
             return std::all_of(e.begin(), e.end(), [](std::uint8_t b) { return b == 0; });
         }},
        {"eeprom fault everywhere", "fault eeprom-ignores -d S",
         [] {
             // No address given means that the fault holds for the whole EEPROM, which the empty
             // optional stands for.
             const simchip::State s = only("S").state();
             return s.eepromFault == simchip::EepromFault::Ignores && !s.eepromFaultAddress;
         }},
        {"eeprom fault at one address", "fault eeprom-corrupts 0x10 -d S",
         [] {
             const simchip::State s = only("S").state();
             return s.eepromFault == simchip::EepromFault::Corrupts && s.eepromFaultAddress == 0x10;
         }},
        {"remove", "remove -d K", [] { return !Bus::find("K") && Bus::devices().size() == 1; }},
        {"clear", "clear", [] { return Bus::devices().empty(); }},
        {"reset", "reset",
         [] {
             // A reset removes both devices and the log and leaves a single chip with the default
             // ids, which logs unless --quiet is given.
             const auto all = Bus::devices();
             return all.size() == 1 && all[0].state().vendorId == 0x04D8 &&
                    all[0].state().productId == 0x00DF && all[0].state().logsToStderr && Bus::log().empty();
         }},
        {"reset quietly", "reset --quiet",
         [] { return Bus::devices().size() == 1 && !Bus::devices()[0].state().logsToStderr; }},
        {"path", "path", [] { return true; }, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starting each case from an empty bus puts "S" back on hidraw0 and "K" on hidraw1; the
        // cases that name a node or expect the next one depend on it.
        Bus::clear();
        // release() gives up the scoped owner, so the device stays on the bus after this statement
        // for the command to find.
        Builder().serialNumber("S").plug().release();
        Builder().kind(simchip::Kind::Keyboard).serialNumber("K").plug().release();
        const ShellOutcome outcome = simchipCommand(c.arguments);
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        // A command that succeeds writes nothing to the error stream, not even when it plugs a
        // chip that logs.
        EXPECT_EQ(outcome.err, "");
        EXPECT_TRUE(c.holds());
        // Only as many characters as the case names are compared, so the rest of the output may be
        // anything.
        EXPECT_EQ(outcome.out.substr(0, std::string(c.prints).size()), c.prints);
    }
    // The path is known only at run time, so it is checked here and not in the table.
    EXPECT_EQ(simchipCommand("path").out, Bus::path() + "\n");
}

TEST_F(SimchipCommand, ReplugComesBackFromTheDefaultOutputs) {
    // The latch is set to 0xFF, unlike the default outputs 0x21, so a latch that survived the
    // replug would be noticed.
    Chip chip = Builder().serialNumber("S").config({.defaultOutputs = 0x21}).latch(0xFF).plug().release();
    chip.unplug();
    // No device is named: with only one on the bus the command takes that one.
    ASSERT_EQ(simchipCommand("replug").exitCode, 0);
    EXPECT_TRUE(chip.plugged());
    EXPECT_EQ(chip.state().latch, 0x21);
}

TEST_F(SimchipCommand, LogPrintsWhatTheChipsReceived) {
    simchip::Attached chip = Builder().serialNumber("S").plug();
    // A different product id, because the log lines name a device by its ids and not by its serial
    // number.
    simchip::Attached other = Builder().ids(0x04D8, 0x00DE).serialNumber("T").plug();
    // Reports sent by this process through hidapi, read back by another.
    const unsigned char readAll[17] = {0x00, 0x80};
    unsigned char pins[17] = {0x00, 0x08};
    // With the report id in front, 12 is the report's byte 11, the set mask, so this sets GP3.
    pins[12] = 0x08;
    hid_device* s = hid_open_path(chip->state().path.c_str());
    hid_device* t = hid_open_path(other->state().path.c_str());
    ASSERT_TRUE(s != nullptr && t != nullptr);
    ASSERT_EQ(hid_write(s, pins, sizeof pins), 17);
    ASSERT_EQ(hid_write(t, readAll, sizeof readAll), 17);
    hid_close(s);
    hid_close(t);
    const std::string pinLine = "chip 04D8:00DF: pins set=0b00001000 clear=0b00000000 port=0b00001000\n";
    const std::string readLine = "chip 04D8:00DE: read_all\n";

    // Without a device the log holds the lines of both chips in the order the reports arrived.
    EXPECT_EQ(simchipCommand("log").out, pinLine + readLine);
    EXPECT_EQ(simchipCommand("log -d T").out, readLine);
    // Clearing for one device takes out its lines only: T's line must still be there.
    ASSERT_EQ(simchipCommand("log --clear -d S").exitCode, 0);
    EXPECT_EQ(simchipCommand("log -d S").out, "");
    EXPECT_EQ(other->log().size(), 1U);
    // Without a device the same option empties the log for all of them.
    ASSERT_EQ(simchipCommand("log --clear").exitCode, 0);
    EXPECT_TRUE(Bus::log().empty());
    EXPECT_TRUE(other->log().empty());
}

TEST_F(SimchipCommand, ShowJsonDescribesEveryDevice) {
    // The values are chosen so that each field shown below can be told from its default, and the
    // IO map 0xF0 mixes outputs and inputs in the pin levels.
    Chip chip = Builder()
                    .serialNumber("S")
                    .manufacturer("M")
                    .product("P")
                    .config({.ioMap = 0xF0, .altPins = 0x0C, .altOptions = 0x21, .divisor = 103})
                    .latch(0x05)
                    .inputLevels(0x30)
                    .plug()
                    .release();
    chip.inject(Fault::NoReply);
    // The EEPROM's fault is held beside the one for replies and does not replace it, so both must
    // be shown.
    chip.inject(simchip::EepromFault::Corrupts, 0x21);
    // Exactly one byte differs from 0xFF, which is the "1 of 256" in the text. It lies just below
    // the faulty address 0x21.
    chip.setEeprom(0x20, {0x00});
    // A second device of the other kind, to show what a device without a serial port looks like.
    Builder().kind(simchip::Kind::Keyboard).plug().release();

    const std::string text = simchipCommand("show").out;
    // The text form is searched for two fragments only; the fields are checked one by one in the
    // JSON below.
    EXPECT_NE(text.find(", fault no-reply, eeprom-corrupts at 0x21"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  tty /dev/ttyACM0, eeprom 1 of 256 bytes other than 0xFF\n"), std::string::npos)
        << text;

    const ShellOutcome outcome = simchipCommand("show --json");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const nlohmann::json shown = nlohmann::json::parse(outcome.out);
    EXPECT_EQ(shown["bus"], Bus::path());
    // Stops before the elements are read, since indexing a const JSON array past its end is not
    // allowed.
    ASSERT_EQ(shown["devices"].size(), 2U);
    const nlohmann::json& d = shown["devices"][0];
    EXPECT_EQ(d["path"], "/dev/hidraw0");
    EXPECT_EQ(d["kind"], "mcp2200");
    EXPECT_EQ(d["id"], "04D8:00DF");
    EXPECT_EQ(d["vendor_id"], 0x04D8);
    EXPECT_EQ(d["serial_number"], "S");
    EXPECT_EQ(d["manufacturer"], "M");
    EXPECT_EQ(d["product"], "P");
    EXPECT_EQ(d["plugged"], true);
    EXPECT_EQ(d["fault"], "no-reply");
    EXPECT_EQ(d["config"]["io_map"], 0xF0);
    EXPECT_EQ(d["config"]["alt_pins"], 0x0C);
    EXPECT_EQ(d["config"]["alt_options"], 0x21);
    EXPECT_EQ(d["config"]["divisor"], 103);
    // Worked out from the divisor, 12,000,000 / 104 rounded, so it is not the round 115200.
    EXPECT_EQ(d["config"]["baud_rate"], 115385);
    EXPECT_EQ(d["latch"], 0x05);
    // The outputs GP0 to GP3 show the latch's 0x05 and the inputs GP4 to GP7 their 0x30, together
    // 0x35.
    EXPECT_EQ(d["pin_levels"], 0x35);
    // Faults and EEPROM bytes set through the simulator's API are not reports and do not count.
    EXPECT_EQ(d["counters"]["reports_written"], 0);
    // A count that was not set is null, which keeps it apart from a count of zero.
    EXPECT_TRUE(d["unplugs_after"].is_null());
    EXPECT_TRUE(d["replugs_after"].is_null());
    EXPECT_EQ(d["usage_page"], 0xFF00);
    EXPECT_EQ(d["usage"], 0x01);
    EXPECT_EQ(d["input_queue_limit"], 64);
    EXPECT_EQ(d["usb_time"], false);
    EXPECT_EQ(d["tty"], "/dev/ttyACM0");
    EXPECT_EQ(d["eeprom"].size(), 256U);
    EXPECT_EQ(d["eeprom"][0x20], 0x00);
    EXPECT_EQ(d["eeprom"][0x21], 0xFF);
    // The name is the same word that the fault command takes.
    EXPECT_EQ(d["eeprom_fault"], "eeprom-corrupts");
    EXPECT_EQ(d["eeprom_fault_address"], 0x21);
    EXPECT_TRUE(shown["devices"][1]["tty"].is_null());
    EXPECT_EQ(shown["devices"][1]["kind"], "keyboard");
}

TEST_F(SimchipCommand, UsageErrorsExitTwoAndNameTheArgument) {
    // One chip is on the bus, so the commands without -d have a device to act on and "plug
    // --serial S" meets a serial number already taken.
    Builder().serialNumber("S").plug().release();
    // Each error must quote the argument as it was typed or say what is lacking. The limits are
    // tried just past their ends: 8 for the pins 0 to 7, 256 for a byte, 0 and 16 for a short
    // reply. A rate of 299 is refused although its divisor, about 40133, would fit in 16 bits.
    const struct {
        const char* arguments;
        const char* mentions;
    } cases[] = {
        {"", "a command is required"},
        {"frobnicate", "frobnicate"},
        {"plug --id 4D8", "--id '4D8'"},
        {"plug --id 04D8:100DF", "--id '04D8:100DF'"},
        {"plug --io-map 0101", "--io-map '0101'"},
        {"plug --baud 299", "--baud 299"},
        {"plug --latch 256", "--latch 256"},
        {"plug --serial S", "serial number S is already on the bus"},
        {"input 8 1", "pin"},
        {"input 2", "PIN LEVEL or --levels"},
        {"input 2 up", "level"},
        {"fault bogus", "bogus"},
        {"fault stall 0s", "duration '0s'"},
        {"fault stall soon", "duration 'soon'"},
        {"fault unplug-after", "needs the number of reports"},
        {"fault replug-after", "needs the number of reports"},
        {"fault short-reply 0", "short-reply 0 is out of range 1 to 15"},
        {"fault short-reply 16", "short-reply 16 is out of range 1 to 15"},
        {"plug --usage 1:2:3", "--usage '1:2:3'"},
        {"fault absent 3", "takes no value"},
        {"eeprom", "subcommand is required"},
        {"eeprom set 0x100 1", "address 0x100 is out of range 0 to 255"},
        {"eeprom set 255 1 2", "run past the last address, 255"},
        {"eeprom set 0 256", "byte 256 is out of range 0 to 255"},
        {"eeprom set 0", "bytes"},
        {"eeprom fill 0x1FF", "byte 0x1FF is out of range"},
        {"fault eeprom-ignores 256", "address 256 is out of range"},
        {"plug --tty /dev/ttyS0 --no-tty", "--no-tty"},
        {"usb-time maybe", "maybe"},
    };
    for (const auto& c : cases) {
        const ShellOutcome outcome = simchipCommand(c.arguments);
        // 2 is the status for a wrong command line; a failure with a device or the bus gives 1.
        EXPECT_EQ(outcome.exitCode, 2) << c.arguments << "\n" << outcome.err;
        EXPECT_NE(outcome.err.find(c.mentions), std::string::npos) << c.arguments << "\n" << outcome.err;
    }
    // Every case ran on the same bus, so these last checks show that none of the refused commands
    // took effect in part. For "eeprom set 255 1 2" the first byte would have fitted, yet address
    // 255 must still hold 0xFF.
    EXPECT_EQ(Bus::devices().size(), 1U) << "nothing was plugged";
    EXPECT_EQ(only("S").state().fault, Fault::None);
    const simchip::Eeprom eeprom = only("S").state().eeprom;
    EXPECT_TRUE(std::all_of(eeprom.begin(), eeprom.end(), [](std::uint8_t b) { return b == 0xFF; }))
        << "no EEPROM byte was set";
}

// The dump a user reads: sixteen lines of sixteen bytes, each led by its address, as the chip holds them.
TEST_F(SimchipCommand, EepromShowPrintsEveryByteByAddress) {
    Chip chip = Builder().serialNumber("S").plug().release();
    // Bytes at the very start and the very end, so that a dump shifted by one or cut short would
    // not match.
    chip.setEeprom(0x00, {0x4B, 0x31});
    chip.setEeprom(0xFF, {0x00});
    const ShellOutcome outcome = simchipCommand("eeprom show");
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    // Begins with a space, so it can follow a row's colon directly.
    const std::string ff = " ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n";
    std::string expected = "00: 4b 31 ff ff ff ff ff ff ff ff ff ff ff ff ff ff\n";
    // The fourteen rows between the first and the last are all 0xFF. The colon is joined to the
    // string first, since two plain character pointers cannot be added.
    for (const char* row :
         {"10", "20", "30", "40", "50", "60", "70", "80", "90", "a0", "b0", "c0", "d0", "e0"})
        expected += row + (":" + ff);
    expected += "f0: ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff 00\n";
    EXPECT_EQ(outcome.out, expected);

    // The JSON form holds the bytes as numbers by address, without the rows of the text.
    const nlohmann::json shown = nlohmann::json::parse(simchipCommand("eeprom show --json -d S").out);
    ASSERT_EQ(shown["eeprom"].size(), 256U);
    EXPECT_EQ(shown["eeprom"][0], 0x4B);
    EXPECT_EQ(shown["eeprom"][1], 0x31);
    EXPECT_EQ(shown["eeprom"][2], 0xFF);
    EXPECT_EQ(shown["eeprom"][255], 0x00);
}

TEST_F(SimchipCommand, ADeviceChoiceIsNeededWhenSeveralAreOnTheBus) {
    Builder().serialNumber("S").plug().release();
    Builder().serialNumber("T").plug().release();
    // With two devices and no -d the command must not pick one itself.
    const ShellOutcome outcome = simchipCommand("unplug");
    // Leaving out the choice counts as a usage error, hence 2 and not 1.
    EXPECT_EQ(outcome.exitCode, 2);
    // The message lists each candidate with its node and serial number, either of which -d
    // accepts.
    EXPECT_NE(outcome.err.find("/dev/hidraw0 04D8:00DF mcp2200 serial S"), std::string::npos) << outcome.err;
    EXPECT_NE(outcome.err.find("/dev/hidraw1 04D8:00DF mcp2200 serial T"), std::string::npos) << outcome.err;
    EXPECT_TRUE(only("S").plugged() && only("T").plugged());
}

TEST_F(SimchipCommand, DeviceFailuresExitOne) {
    // The missing directory is what makes this fail: a bus file that is merely missing would be
    // created. The process id keeps the name apart from that of another run.
    const fs::path noDir = fs::temp_directory_path() / ("no-such-dir-" + std::to_string(getpid())) / "x.bus";
    // The arguments are strings here, because one of them is put together from the path above.
    const struct {
        std::string arguments;
        const char* mentions;
    } cases[] = {
        {"unplug", "is empty"},
        {"fault no-reply -d NOPE", "no device with serial number or node 'NOPE'"},
        {"--bus " + noDir.string() + " show", "No such file or directory"},
    };
    for (const auto& c : cases) {
        // The first two cases use this test's own bus, which SetUp has left empty; the third goes
        // to another through --bus.
        const ShellOutcome outcome = simchipCommand(c.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << c.arguments;
        EXPECT_NE(outcome.err.find(c.mentions), std::string::npos) << c.arguments << "\n" << outcome.err;
    }
}

// A bus file that is missing starts with one factory chip that logs; one of another layout is laid anew.
TEST_F(SimchipCommand, ANewBusHoldsOneFactoryChip) {
    // The process id in the name keeps runs at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("kelvaro-simbus-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path missing = dir / "missing.bus";
    const fs::path foreign = dir / "foreign.bus";
    // The temporary stream is closed at the end of the statement, so the text is in the file
    // before the command opens it.
    std::ofstream(foreign) << "a file from some other version of the simulator";
    // Both files must lead to the same bus: the one that does not exist and the one whose content
    // is no bus.
    for (const fs::path& file : {missing, foreign}) {
        const ShellOutcome outcome = simchipCommand("--bus " + file.string() + " show --json");
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        const nlohmann::json shown = nlohmann::json::parse(outcome.out);
        // Exactly one device: reading the foreign file must not bring up devices from its text.
        ASSERT_EQ(shown["devices"].size(), 1U) << file;
        const nlohmann::json& d = shown["devices"][0];
        EXPECT_EQ(d["id"], "04D8:00DF");
        EXPECT_EQ(d["serial_number"], "SIM00001");
        EXPECT_EQ(d["logs_to_stderr"], true);
        // The defaults make every pin an input. The rate comes from divisor 1249: 12,000,000 /
        // 1250 = 9600.
        EXPECT_EQ(d["config"]["io_map"], 0xFF);
        EXPECT_EQ(d["config"]["baud_rate"], 9600);
    }
    fs::remove_all(dir);
    // With --bus the command worked on the files named there, so the bus that SetUp emptied must
    // still be empty.
    EXPECT_TRUE(Bus::devices().empty()) << "this test's own bus was left alone";
}

}  // namespace
