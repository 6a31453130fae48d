// kelvaro-cli, the real binary, over the simulated bus: what each command does to the chip and prints,
// how it refuses a bad command line (2) and reports a failing device (1), and its JSON.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_runner.h"
#include "simchip.h"

namespace {

using namespace std::chrono_literals;
using clitest::Result;
using simchip::Config;
using Args = std::vector<std::string>;

// A chip far from the factory's settings, so a setting that is lost or rewritten shows: IO map 11110000,
// rx LED toggle (function bit and its TGL bit), flow control on, default outputs 10100101, and a baud
// divisor (39998) that stands for no whole baud rate in range.
constexpr Config kStart{
    .ioMap = 0xF0, .altPins = 0x08, .defaultOutputs = 0xA5, .altOptions = 0x81, .divisor = 39998};
constexpr std::uint8_t kStartLatch = 0x81;
constexpr std::uint8_t kStartInputs = 0x20;  // GP5 high, the other inputs low

// `text` with each {name} replaced by its value (device nodes are known only once the chips are plugged).
std::string fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

Args fill(Args args, const std::map<std::string, std::string>& values) {
    for (std::string& arg : args)
        arg = fill(arg, values);
    return args;
}

std::string describe(const Args& args, const Result& result) {
    std::string line = "kelvaro-cli";
    for (const std::string& arg : args)
        line += " " + arg;
    return line + "\n  status " + std::to_string(result.status) + "\n  stdout: " + result.out +
           "\n  stderr: " + result.err;
}

// A failure's report: exactly one line on standard error, in the tool's name, and nothing on stdout.
void expectOneErrorLine(const Result& result, const std::string& mentions) {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("kelvaro-cli: ", 0), 0U) << result.err;
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
    EXPECT_NE(result.err.find(mentions), std::string::npos) << "no \"" << mentions << "\" in: " << result.err;
}

simchip::Builder chipLike(const char* serial) {
    return simchip::Builder()
        .serialNumber(serial)
        .manufacturer("Bench Maker")
        .product("USB bridge")
        .config(kStart)
        .latch(kStartLatch)
        .inputLevels(kStartInputs);
}

class Cli : public ::testing::Test {
  protected:
    simchip::ScopedBus bus;
};

// ---- what each command does to the chip and prints

struct EffectCase {
    const char* name;
    Args args;
    std::string out;  // the whole of standard output; {node} is the chip's node
    Config config;
    std::optional<std::uint8_t> latch;  // unset: not the command's business (a configuration may reset it)
};

// Cases show by name in test output.
void PrintTo(const EffectCase& c, std::ostream* os) {
    *os << c.name;
}

class Effects : public Cli, public ::testing::WithParamInterface<EffectCase> {};

TEST_P(Effects, CommandChangesOnlyWhatItNames) {
    const EffectCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    // A device of another product of the same vendor, which must never receive a report.
    simchip::Attached other = simchip::Builder().kind(simchip::Kind::Keyboard).ids(0x04D8, 0x0001).plug();

    const Result result = clitest::run(c.args);

    ASSERT_EQ(result.status, 0) << describe(c.args, result);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.out, fill(c.out, {{"node", chip->path()}}));
    EXPECT_EQ(chip->config(), c.config);
    if (c.latch) {
        EXPECT_EQ(chip->latch(), *c.latch);
    }
    EXPECT_EQ(other->counters().reportsWritten, 0U);
}

constexpr const char* kShowStart =
    "chip             {node}  04D8:00DF  serial A1\n"
    "io map           11110000  (bit 7 first, 1 = input)\n"
    "baud rate        300  (divisor 39998)\n"
    "rx led           toggle\n"
    "tx led           off\n"
    "flow             rts-cts\n"
    "usbcfg           off\n"
    "sspnd            off\n"
    "invert           off\n"
    "default outputs  10100101  (bit 7 first)\n"
    "pin              GP7  GP6  GP5  GP4  GP3  GP2  GP1  GP0\n"
    "direction        in   in   in   in   out  out  out  out\n"
    "level            0    0    1    0    0    0    0    1\n";

Config with(Config config, const std::function<void(Config&)>& change) {
    change(config);
    return config;
}

const EffectCase kEffects[] = {
    {"ConfigureIoMapAndBaud",
     {"configure", "--io-map", "00001111", "--baud", "115200"},
     "io map     11110000 -> 00001111\n"
     "baud rate  300 (divisor 39998) -> 115200 (divisor 103)\n"
     "configured {node}; the chip's read-back confirms it\n",
     with(kStart, [](Config& c) { c.ioMap = 0x0F, c.divisor = 103; }),
     {}},
    {"ConfigureTxLedSharesTheBlinkBit",
     {"configure", "--tx-led", "blink-slow"},
     "tx led  off -> blink-slow\nconfigured {node}; the chip's read-back confirms it\n",
     with(kStart, [](Config& c) { c.altPins |= 0x04, c.altOptions |= 0x20; }),
     {}},
    {"ConfigureRxLedFlowInvert",
     {"configure", "--rx-led", "off", "--flow", "none", "--invert", "on"},
     "rx led  toggle -> off\nflow    rts-cts -> none\ninvert  off -> on\n"
     "configured {node}; the chip's read-back confirms it\n",
     with(kStart, [](Config& c) { c.altPins = 0x00, c.altOptions = 0x02; }),
     {}},
    {"ConfigureUsbcfgAndSspnd",
     {"configure", "--usbcfg", "on", "--sspnd", "on"},
     "usbcfg  off -> on\nsspnd   off -> on\nconfigured {node}; the chip's read-back confirms it\n",
     with(kStart, [](Config& c) { c.altPins |= 0xC0; }),
     {}},
    {"ConfigureToWhatItHolds",
     {"configure", "--flow", "rts-cts"},
     "flow  rts-cts (unchanged)\nconfigured {node}; the chip's read-back confirms it\n",
     kStart,
     {}},
    {"ConfigureMixedBlinkSaysSlowWins",
     {"configure", "--rx-led", "blink-fast", "--tx-led", "blink-slow"},
     "rx led  toggle -> blink-fast\ntx led  off -> blink-slow\n"
     "note: the chip has one blink speed for both LEDs, so both blink slow\n"
     "configured {node}; the chip's read-back confirms it\n",
     with(kStart, [](Config& c) { c.altPins = 0x0C, c.altOptions = 0x21; }),
     {}},
    {"SetOnePin", {"set", "3"}, "", kStart, 0x89},
    {"SetWithOptionsFirst", {"set", "--id", "04d8:00df", "6"}, "", kStart, 0xC1},
    {"ClearOnePin", {"clear", "0"}, "", kStart, 0x80},
    {"PortHex", {"port", "0x5A"}, "", kStart, 0x5A},
    {"PortDecimal", {"port", "165"}, "", kStart, 0xA5},
    {"PortZero", {"port", "0"}, "", kStart, 0x00},
    {"GetInputHigh", {"get", "5"}, "1\n", kStart, kStartLatch},
    {"GetInputReadsTheLevelNotTheLatch", {"get", "7"}, "0\n", kStart, kStartLatch},
    {"GetOutputReadsItsLatch", {"get", "0"}, "1\n", kStart, kStartLatch},
    {"GetOutputLow", {"get", "3"}, "0\n", kStart, kStartLatch},
    {"Show", {"show"}, kShowStart, kStart, kStartLatch},
    {"List",
     {"list"},
     "NODE          IDS        SERIAL  MAKER        PRODUCT\n"
     "{node}  04D8:00DF  A1      Bench Maker  USB bridge\n",
     kStart,
     kStartLatch},
    {"ListNothingIsNoFailure",
     {"list", "--id", "1234:5678"},
     "no chip with ids 1234:5678\n",
     kStart,
     kStartLatch},
};

INSTANTIATE_TEST_SUITE_P(Cli, Effects, ::testing::ValuesIn(kEffects),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Cli, InputLevelSetThroughTheSimulatorIsWhatGetPrints) {
    simchip::Attached chip = chipLike("A1").plug();
    for (const bool high : {true, false, true}) {
        chip->setInputLevel(4, high);
        const Result result = clitest::run({"get", "4"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, high ? "1\n" : "0\n");
    }
}

// The chip keeps what one process wrote for the next, as a plugged-in chip does.
TEST_F(Cli, ShowAgreesWithTheConfigurationWrittenBefore) {
    simchip::Attached chip = chipLike("A1").plug();
    ASSERT_EQ(
        clitest::run({"configure", "--io-map", "00000011", "--baud", "115200", "--tx-led", "toggle"}).status,
        0);
    const Result shown = clitest::run({"show"});
    ASSERT_EQ(shown.status, 0) << shown.err;
    EXPECT_NE(shown.out.find("io map           00000011  "), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("baud rate        115385  (divisor 103)"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("tx led           toggle\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("rx led           toggle\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("\ndirection        out  out  out  out  out  out  in   in\n"), std::string::npos)
        << shown.out;
}

// A device's own strings are its maker's to choose: none may put an escape sequence on the terminal.
TEST_F(Cli, DeviceTextsReachTheTerminalWithoutControlCharacters) {
    simchip::Attached chip = chipLike("A\x1b]0;x\x07").manufacturer("Evil\x1b[2J\xc2\x9b").plug();
    const Result listed = clitest::run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("A?]0;x?"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Evil?[2J?"), std::string::npos) << listed.out;
    const Result json = clitest::run({"list", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(nlohmann::json::parse(json.out).at("devices").at(0).at("manufacturer"), "Evil\x1b[2J\xc2\x9b");
}

// ---- which chip, with several on the bus

struct SelectionCase {
    const char* name;
    Args args;            // {A1} and {B2} stand for the chips' nodes
    const char* written;  // the serial number of the one chip that gets the report; nullptr: none
    int status;
    std::vector<std::string> stderrMentions;
};

void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class Selecting : public Cli, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selecting, OnlyTheChosenChipIsWritten) {
    const SelectionCase& c = GetParam();
    std::map<std::string, simchip::Attached> chips;
    chips.emplace("A1", chipLike("A1").latch(0).plug());
    chips.emplace("B2", chipLike("B2").latch(0).plug());
    chips.emplace("C3", chipLike("C3").ids(0x04D8, 0x00E0).latch(0).plug());
    const std::map<std::string, std::string> nodes{{"A1", chips.at("A1")->path()},
                                                   {"B2", chips.at("B2")->path()}};

    const Args args = fill(c.args, nodes);
    const Result result = clitest::run(args);

    ASSERT_EQ(result.status, c.status) << describe(args, result);
    for (auto& [serial, chip] : chips)
        EXPECT_EQ(chip->latch(), c.written != nullptr && serial == c.written ? 0x08 : 0x00) << serial;
    if (c.status == 0) {
        EXPECT_EQ(result.err, "");
    } else {
        for (const std::string& mention : c.stderrMentions)
            expectOneErrorLine(result, fill(mention, nodes));
    }
}

const SelectionCase kSelections[] = {
    {"BySerial", {"set", "3", "--serial", "B2"}, "B2", 0, {}},
    {"ByNode", {"set", "3", "--path", "{A1}"}, "A1", 0, {}},
    {"BySerialAndNode", {"set", "--serial", "A1", "--path", "{A1}", "3"}, "A1", 0, {}},
    {"ByOtherIds", {"set", "3", "--id", "04D8:00E0"}, "C3", 0, {}},
    {"TwoChipsWithoutAChoice",
     {"set", "3"},
     nullptr,
     1,
     {"2 chips with ids 04D8:00DF; choose one with --serial or --path:", "{A1} (serial A1)",
      "{B2} (serial B2)"}},
    {"SerialAndNodeOfDifferentChips", {"set", "3", "--serial", "A1", "--path", "{B2}"}, nullptr, 1, {"{B2}"}},
    {"UnknownSerial", {"set", "3", "--serial", "Z9"}, nullptr, 1, {"Z9"}},
};

INSTANTIATE_TEST_SUITE_P(Cli, Selecting, ::testing::ValuesIn(kSelections),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Cli, ChipsThatShareASerialNumberAreToldApartByNode) {
    simchip::Attached first = chipLike("SAME").latch(0).plug();
    simchip::Attached second = chipLike("SAME").latch(0).plug();
    const Result result = clitest::run({"clear", "1", "--serial", "SAME"});
    EXPECT_EQ(result.status, 1);
    expectOneErrorLine(result, "and serial SAME; choose one with --path: " + first->path());
    EXPECT_EQ(first->counters().reportsWritten + second->counters().reportsWritten, 0U);
}

// ---- usage errors: exit 2, the bad argument named, nothing sent

struct UsageCase {
    const char* name;
    Args args;
    const char* mentions;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class Usage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(Usage, IsRefusedBeforeTheChipIsTouched) {
    const UsageCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    const Result result = clitest::run(c.args);
    EXPECT_EQ(result.status, 2) << describe(c.args, result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("kelvaro-cli: ", 0), 0U) << result.err;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << describe(c.args, result);
    EXPECT_EQ(chip->counters(), simchip::Counters{});
}

const UsageCase kUsageErrors[] = {
    {"NoCommand", {}, "a command is required"},
    {"UnknownCommand", {"frob"}, "unknown command 'frob'"},
    {"PinAboveSeven", {"set", "8"}, "N: '8' is not a pin number (0 to 7)"},
    {"PinNotANumber", {"clear", "x"}, "N: 'x' is not a pin number"},
    {"PinNegative", {"get", "-1"}, "N: '-1'"},
    {"PinMissing", {"set"}, "N is required"},
    {"PinTwice", {"set", "3", "4"}, "not expected: 4"},
    {"PortAbove255", {"port", "256"}, "VALUE: '256' is not a port value"},
    {"PortHexTooWide", {"port", "0x100"}, "VALUE: '0x100'"},
    {"PortHexWithoutDigits", {"port", "0x"}, "VALUE: '0x'"},
    {"PortTrailingText", {"port", "12abc"}, "VALUE: '12abc'"},
    {"PortMissing", {"port"}, "VALUE is required"},
    {"IdWithoutColon", {"set", "3", "--id", "04D8"}, "--id: '04D8' is not VID:PID"},
    {"IdOfZero", {"set", "3", "--id", "04D8:0"}, "--id: '0' is not a product id"},
    {"IdTooWide", {"set", "3", "--id", "104D8:00DF"}, "--id: '104D8' is not a vendor id"},
    {"IdNotHex", {"show", "--id", "04D8:00DG"}, "--id: '00DG'"},
    {"EmptySerial", {"set", "3", "--serial", ""}, "--serial: empty"},
    {"IoMapShort", {"configure", "--io-map", "0000111"}, "--io-map: '0000111' is not an IO map"},
    {"IoMapNotBinary", {"configure", "--io-map", "00001112"}, "--io-map: '00001112'"},
    {"BaudTooLow", {"configure", "--baud", "299"}, "--baud: '299' is not a baud rate"},
    {"BaudTooHigh", {"configure", "--baud", "1000001"}, "--baud: '1000001'"},
    {"BaudFraction", {"configure", "--baud", "9600.5"}, "--baud: '9600.5'"},
    {"BaudMissingValue", {"configure", "--baud"}, "--baud"},
    {"LedUnknown", {"configure", "--rx-led", "blink"}, "--rx-led: 'blink' is not an LED mode"},
    {"FlowUnknown", {"configure", "--flow", "xon"}, "--flow: 'xon' is not a flow control"},
    {"SwitchUnknown", {"configure", "--invert", "yes"}, "--invert: 'yes' is neither on nor off"},
    {"ConfigureWithNothing", {"configure"}, "configure: give at least one setting"},
    {"JsonOnSet", {"set", "3", "--json"}, "--json"},
    {"UnknownOption", {"show", "--bogus"}, "--bogus"},
};

INSTANTIATE_TEST_SUITE_P(Cli, Usage, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- device failures: exit 1, one line with the reason

struct FailureCase {
    const char* name;
    std::function<void(simchip::Chip&)> arrange;
    Args args;
    const char* mentions;  // {node} is the chip's node
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceFailure : public Cli, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DeviceFailure, ExitsOneWithTheReasonOnOneLine) {
    const FailureCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    const std::string node = chip->path();
    c.arrange(*chip);

    const Result result = clitest::run(c.args);

    EXPECT_EQ(result.status, 1) << describe(c.args, result);
    expectOneErrorLine(result, fill(c.mentions, {{"node", node}}));
    EXPECT_EQ(chip->config(), kStart) << "a failed command changed the configuration";
}

const FailureCase kFailures[] = {
    {"AbsentShow",
     [](simchip::Chip& c) { c.inject(simchip::Fault::Absent); },
     {"show"},
     "no MCP2200 with id 04D8:00DF"},
    {"AbsentSet", [](simchip::Chip& c) { c.unplug(); }, {"set", "3"}, "no MCP2200 with id 04D8:00DF"},
    {"RefusedOpen",
     [](simchip::Chip& c) { c.inject(simchip::Fault::RefuseOpen); },
     {"set", "3"},
     "cannot open {node}"},
    {"RefusedOpenNamesTheRule",
     [](simchip::Chip& c) { c.inject(simchip::Fault::RefuseOpen); },
     {"get", "2"},
     "60-kelvaro.rules"},
    {"NoReplyShow",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     {"show"},
     "no reply to READ_ALL"},
    {"NoReplyGet",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     {"get", "5"},
     "no reply to READ_ALL"},
    {"NoReplyConfigureSendsNothing",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     {"configure", "--baud", "9600"},
     "no reply to READ_ALL"},
    {"GarbageReply", [](simchip::Chip& c) { c.inject(simchip::Fault::GarbageReply); }, {"show"}, "READ_ALL"},
    {"WriteError",
     [](simchip::Chip& c) { c.inject(simchip::Fault::WriteError); },
     {"port", "1"},
     "sending SET_CLEAR_OUTPUT"},
    {"StalledWrite",
     [](simchip::Chip& c) { c.stallWrites(4s); },
     {"set", "3"},
     "did not take the SET_CLEAR_OUTPUT report"},
};

INSTANTIATE_TEST_SUITE_P(Cli, DeviceFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Cli, OutputThatCannotBeWrittenIsAFailure) {
    simchip::Attached chip = chipLike("A1").plug();
    clitest::Options options;
    options.stdoutFile = "/dev/full";
    const Result result = clitest::run({"show"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kelvaro-cli: cannot write to standard output\n");
}

// ---- JSON, parsed

TEST_F(Cli, ListJson) {
    simchip::Attached a1 = chipLike("A1").plug();
    simchip::Attached b2 = chipLike("B2").plug();
    const Result result = clitest::run({"list", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json.at("ids"), "04D8:00DF");
    ASSERT_EQ(json.at("devices").size(), 2U);
    std::set<std::string> serials;
    for (const auto& device : json.at("devices")) {
        serials.insert(device.at("serial_number").get<std::string>());
        EXPECT_EQ(device.at("vendor_id"), "04D8");
        EXPECT_EQ(device.at("product_id"), "00DF");
        EXPECT_EQ(device.at("manufacturer"), "Bench Maker");
        EXPECT_EQ(device.at("product"), "USB bridge");
        const std::string path = device.at("path");
        EXPECT_EQ(path, device.at("serial_number") == "A1" ? a1->path() : b2->path());
    }
    EXPECT_EQ(serials, (std::set<std::string>{"A1", "B2"}));

    const Result none = clitest::run({"list", "--json", "--id", "1234:5678"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(nlohmann::json::parse(none.out).at("devices"), nlohmann::json::array());
}

TEST_F(Cli, ShowJson) {
    simchip::Attached chip = chipLike("A1").plug();
    const Result result = clitest::run({"show", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto json = nlohmann::json::parse(result.out);
    EXPECT_EQ(json.at("device").at("path"), chip->path());
    EXPECT_EQ(json.at("device").at("serial_number"), "A1");
    EXPECT_EQ(json.at("io_map"), "11110000");
    EXPECT_EQ(json.at("baud_rate"), 300);
    EXPECT_EQ(json.at("baud_divisor"), 39998);
    EXPECT_EQ(json.at("rx_led"), "toggle");
    EXPECT_EQ(json.at("tx_led"), "off");
    EXPECT_EQ(json.at("flow"), "rts-cts");
    EXPECT_EQ(json.at("usbcfg"), false);
    EXPECT_EQ(json.at("sspnd"), false);
    EXPECT_EQ(json.at("invert"), false);
    EXPECT_EQ(json.at("default_outputs"), "10100101");
    EXPECT_EQ(json.at("port"), "00100001");
    ASSERT_EQ(json.at("pins").size(), 8U);
    for (unsigned pin = 0; pin < 8; ++pin) {
        const auto& entry = json.at("pins").at(pin);
        EXPECT_EQ(entry.at("pin"), pin);
        EXPECT_EQ(entry.at("name"), "GP" + std::to_string(pin));
        EXPECT_EQ(entry.at("direction"), pin >= 4 ? "input" : "output");
        EXPECT_EQ(entry.at("level"), (chip->pinLevels() >> pin) & 1U);
        EXPECT_EQ(entry.at("default_output"), (kStart.defaultOutputs >> pin) & 1U);
    }
}

TEST_F(Cli, GetJson) {
    simchip::Attached chip = chipLike("A1").plug();
    const Result result = clitest::run({"get", "5", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out),
              (nlohmann::json{{"pin", 5}, {"name", "GP5"}, {"direction", "input"}, {"level", 1}}));
}

// ---- doctor

enum class Rule { NotInstalled, Installed };

struct DoctorCase {
    const char* name;
    std::function<void(simchip::Chip&)> arrange;
    Rule rule;
    int status;
    std::vector<std::string>
        lines;               // lines the report holds; {node} is the chip's node, {rules} the rule dir
    const char* stderrLine;  // the whole of stderr
};

void PrintTo(const DoctorCase& c, std::ostream* os) {
    *os << c.name;
}

class Doctor : public Cli, public ::testing::WithParamInterface<DoctorCase> {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvaro-cli-rules-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        rules = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(rules); }
    std::string rules;
};

TEST_P(Doctor, ExplainsEachStep) {
    const DoctorCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    const std::map<std::string, std::string> values{{"node", chip->path()}, {"rules", rules}};
    c.arrange(*chip);
    if (c.rule == Rule::Installed)
        std::ofstream(rules + "/60-kelvaro.rules") << "# the rule\n";
    clitest::Options options;
    options.environment = {"KELVARO_UDEV_RULES_PATH=" + rules};

    const Result result = clitest::run({"doctor"}, options);

    EXPECT_EQ(result.status, c.status) << describe({"doctor"}, result);
    for (const std::string& line : c.lines)
        EXPECT_NE(("\n" + result.out).find("\n" + fill(line, values) + "\n"), std::string::npos)
            << "no line \"" << fill(line, values) << "\" in:\n"
            << result.out;
    EXPECT_EQ(result.err, fill(c.stderrLine, values));
}

const auto kHealthy = [](simchip::Chip&) {};

const DoctorCase kDoctorCases[] = {
    {"AllIsWell",
     kHealthy,
     Rule::Installed,
     0,
     {"[ok]   1 chip with ids 04D8:00DF: {node} (serial A1)", "[ok]   {node} opens for this user",
      "[ok]   {node} answers READ_ALL: io map 11110000, baud rate 300, pins 00100001",
      "all is well: kelvaro-cli reaches {node}"},
     ""},
    {"Absent",
     [](simchip::Chip& c) { c.unplug(); },
     Rule::Installed,
     1,
     {"[FAIL] no HID interface with ids 04D8:00DF is present"},
     "kelvaro-cli: doctor: no chip with ids 04D8:00DF is present\n"},
    {"RefusedWithoutTheRule",
     [](simchip::Chip& c) { c.inject(simchip::Fault::RefuseOpen); },
     Rule::NotInstalled,
     1,
     {"       the udev rule 60-kelvaro.rules is not installed (looked in {rules})",
      "         sudo cp packaging/60-kelvaro.rules /etc/udev/rules.d/"},
     "kelvaro-cli: doctor: {node} cannot be opened by this user\n"},
    {"RefusedWithTheRule",
     [](simchip::Chip& c) { c.inject(simchip::Fault::RefuseOpen); },
     Rule::Installed,
     1,
     {"       the udev rule is installed ({rules}/60-kelvaro.rules), yet the node was refused:",
      "       - udev applies it when the chip appears: unplug and replug the chip, or run"},
     "kelvaro-cli: doctor: {node} cannot be opened by this user\n"},
    {"NoReply",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     Rule::Installed,
     1,
     {"[ok]   {node} opens for this user"},
     "kelvaro-cli: doctor: {node} does not answer READ_ALL\n"},
};

INSTANTIATE_TEST_SUITE_P(Cli, Doctor, ::testing::ValuesIn(kDoctorCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Cli, DoctorChecksEveryMatchingChipAndAsksForAChoice) {
    simchip::Attached good = chipLike("A1").plug();
    simchip::Attached mute = chipLike("B2").plug();
    mute->inject(simchip::Fault::NoReply);
    const Result result = clitest::run({"doctor"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("[ok]   " + good->path() + " answers READ_ALL"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("[FAIL] " + mute->path() + " does not answer READ_ALL"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("[FAIL] 2 chips match: the other commands need --serial or --path"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "kelvaro-cli: doctor: " + mute->path() + " does not answer READ_ALL\n");

    const Result chosen = clitest::run({"doctor", "--serial", "A1"});
    EXPECT_EQ(chosen.status, 0) << chosen.out << chosen.err;
}

// ---- help and the man page say the same

std::string manPage() {
    std::ifstream file(KELVARO_CLI_MAN_PAGE);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(CliHelp, EveryCommandAndOptionOfTheHelpIsInTheManPage) {
    const std::string man = manPage();
    ASSERT_FALSE(man.empty());
    for (const std::string command :
         {"", "list", "show", "configure", "set", "clear", "port", "get", "doctor"}) {
        const Args args = command.empty() ? Args{"--help"} : Args{command, "--help"};
        const Result result = clitest::run(args);
        ASSERT_EQ(result.status, 0) << describe(args, result);
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("Usage: kelvaro-cli " + command), std::string::npos) << result.out;
        if (!command.empty()) {
            EXPECT_NE(man.find("\n.B kelvaro-cli " + command), std::string::npos) << command;
        }
        // Each long option the help names, as the man page spells it in roff (\- for each dash).
        for (std::size_t at = result.out.find("--"); at != std::string::npos;
             at = result.out.find("--", at + 2)) {
            std::size_t end = at + 2;
            while (end < result.out.size() && (std::islower(static_cast<unsigned char>(result.out[end])) ||
                                               (result.out[end] == '-' && end > at + 2)))
                ++end;
            if (end == at + 2)
                continue;
            const std::string option = result.out.substr(at, end - at);
            std::string roff;
            for (const char ch : option)
                roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(man.find(roff), std::string::npos) << option << " (from " << command << " --help)";
        }
    }
}

}  // namespace
