// kelvaro-cli's JSON, parsed: each command's document, the one convention for failures under --json, and
// a chip saved with show --json and restored with configure --from.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "cli_test.h"

namespace {

using namespace clitest;
using Json = nlohmann::json;

// Runs kelvaro-cli against simulated chips and checks the JSON it prints, or takes from a file,
// against the state those chips hold. A test plugs its chip first, runs a command, checks the exit
// status, and passes the output through the helper below. That helper records a failure for text
// that is not JSON and returns null, on which a later at() throws, so the test still ends as
// failed. Two tables drive the parameterised tests, one for failures under --json and one for
// files that --from refuses. The restore tests close the loop by feeding saved output back to
// configure and comparing whole configurations.
Json parsed(const Result& result) {
    try {
        return Json::parse(result.out);
    } catch (const Json::parse_error& error) {
        ADD_FAILURE() << "not JSON: " << result.out << "\n" << error.what();
        return Json();
    }
}

TEST_F(Cli, ListJson) {
    simchip::Attached a1 = chipLike("A1").plug();
    simchip::Attached b2 = chipLike("B2").plug();
    const Result result = clitest::run({"list", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json json = parsed(result);
    EXPECT_EQ(json.at("ids"), "04D8:00DF");
    ASSERT_EQ(json.at("devices").size(), 2U);
    // A set, because the order in which the devices are listed is not part of what is checked.
    // Together with the size of 2 above, finding both serials also rules out one chip listed
    // twice.
    std::set<std::string> serials;
    for (const auto& device : json.at("devices")) {
        serials.insert(device.at("serial_number").get<std::string>());
        EXPECT_EQ(device.at("vendor_id"), "04D8");
        EXPECT_EQ(device.at("product_id"), "00DF");
        EXPECT_EQ(device.at("manufacturer"), "Bench Maker");
        EXPECT_EQ(device.at("product"), "USB bridge");
        const std::string path = device.at("path");
        // The path is matched through the serial number, so a list that paired one chip's serial
        // with the other's path would fail.
        EXPECT_EQ(path, device.at("serial_number") == "A1" ? a1->state().path : b2->state().path);
    }
    EXPECT_EQ(serials, (std::set<std::string>{"A1", "B2"}));

    // Here --json comes before the command, to show that both places work. An id that matches
    // nothing is a success with an empty list, not a failure.
    const Result none = clitest::run({"--json", "list", "--id", "1234:5678"});
    ASSERT_EQ(none.status, 0) << none.err;
    EXPECT_EQ(parsed(none).at("devices"), Json::array());
}

// A device string that is not UTF-8, or holds escapes, reaches the JSON intact or replaced, never raw.
TEST_F(Cli, ListJsonKeepsTheDevicesOwnStrings) {
    // The string holds ESC, a control byte, and U+009B as its two UTF-8 bytes. A JSON string may
    // not hold a raw ESC, so the parse below succeeds only if the tool wrote it as an escape.
    simchip::Attached chip = chipLike("A1").manufacturer("Evil\x1b[2J\xc2\x9b").plug();
    const Result json = clitest::run({"list", "--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(parsed(json).at("devices").at(0).at("manufacturer"), "Evil\x1b[2J\xc2\x9b");
}

TEST_F(Cli, ShowJson) {
    simchip::Attached chip = chipLike("A1").plug();
    const Result result = clitest::run({"show", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json json = parsed(result);
    EXPECT_EQ(json.at("device").at("path"), chip->state().path);
    EXPECT_EQ(json.at("device").at("serial_number"), "A1");
    EXPECT_EQ(json.at("io_map"), "0b11110000");
    // The rate is rounded from the divisor: 12,000,000 / (39998 + 1) is 300.0075, shown as 300.
    // The rate 300 itself would give divisor 39999, so only baud_divisor tells the exact setting.
    EXPECT_EQ(json.at("baud_rate"), 300);
    EXPECT_EQ(json.at("baud_divisor"), 39998);
    EXPECT_EQ(json.at("rx_led"), "toggle");
    EXPECT_EQ(json.at("tx_led"), "off");
    EXPECT_EQ(json.at("blink_speed"), "fast");
    EXPECT_EQ(json.at("flow"), "rts-cts");
    EXPECT_EQ(json.at("usbcfg"), false);
    EXPECT_EQ(json.at("sspnd"), false);
    EXPECT_EQ(json.at("invert"), false);
    EXPECT_EQ(json.at("default_outputs"), "0b10100101");
    // Outputs show the latch and inputs show their own level. With latch 10000001 and io map
    // 11110000, the low half is 0001 from the latch; the high half is 0010 because GP5 is driven
    // high. The latch's bit 7 does not appear, since GP7 is an input.
    EXPECT_EQ(json.at("port"), "0b00100001");
    ASSERT_EQ(json.at("pins").size(), 8U);
    // The list runs from GP0 up, so an entry's index is its pin number, while the bit strings
    // above have GP7 leftmost.
    for (unsigned pin = 0; pin < 8; ++pin) {
        const auto& entry = json.at("pins").at(pin);
        EXPECT_EQ(entry.at("pin"), pin);
        EXPECT_EQ(entry.at("name"), "GP" + std::to_string(pin));
        // A set bit in the io map means input, and 0b11110000 sets the bits of GP4 to GP7.
        EXPECT_EQ(entry.at("direction"), pin >= 4 ? "input" : "output");
        EXPECT_EQ(entry.at("function"), pin == 6 ? Json("rx-led") : Json(nullptr));
        // Levels are the numbers 0 and 1, not booleans: the JSON library does not count true as
        // equal to 1.
        EXPECT_EQ(entry.at("level"), (chip->state().pinLevels >> pin) & 1U);
        EXPECT_EQ(entry.at("default_output"), (kStart.defaultOutputs >> pin) & 1U);
    }
}

// Each function on its own pin: SSPND GP0, USBCFG GP1, the rx LED GP6, the tx LED GP7.
TEST_F(Cli, ShowNamesThePinsThatFunctionsTake) {
    simchip::Attached chip = chipLike("A1").config(with(kStart, [](Config& c) { c.altPins = 0xCC; })).plug();
    const Json json = parsed(clitest::run({"show", "--json"}));
    const char* const expected[] = {"sspnd", nullptr, nullptr, nullptr, nullptr, nullptr, "rx-led", "tx-led"};
    for (unsigned pin = 0; pin < 8; ++pin) {
        const char* function = pin == 1 ? "usbcfg" : expected[pin];
        // The null pointer is turned into a JSON null by hand, because building a Json from a null
        // const char* would try to read a string through it.
        EXPECT_EQ(json.at("pins").at(pin).at("function"),
                  function != nullptr ? Json(function) : Json(nullptr))
            << "GP" << pin;
    }
    const Result text = clitest::run({"show"});
    // The text table has GP7 on the left, the reverse of the JSON list. The newline at each end of
    // the searched text makes it match a whole row, not part of one.
    EXPECT_NE(text.out.find("\nfunction         tx-led  rx-led  -    -    -    -    usbcfg  sspnd\n"),
              std::string::npos)
        << text.out;
}

TEST_F(Cli, GetJson) {
    simchip::Attached chip = chipLike("A1").plug();
    // One shape for one pin and for several: the chip, and a list of pins in the order asked.
    const Result one = clitest::run({"get", "5", "--json"});
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(parsed(one).at("device").at("path"), chip->state().path);
    // Json::array keeps the outer list a list even with one pin in it. Each inner list of key and
    // value pairs becomes an object, because all its elements are two-item lists that begin with a
    // string. The extra parentheses keep the macro from splitting its arguments at the commas in
    // braces.
    EXPECT_EQ(
        parsed(one).at("pins"),
        (Json::array(
            {{{"pin", 5}, {"name", "GP5"}, {"direction", "input"}, {"function", nullptr}, {"level", 1}}})));
    const Result several = clitest::run({"get", "6", "0", "--json"});
    ASSERT_EQ(several.status, 0) << several.err;
    EXPECT_EQ(parsed(several).at("device"), parsed(one).at("device"));
    // GP6 comes before GP0, as asked, so sorting the pins would fail here.
    EXPECT_EQ(
        parsed(several).at("pins"),
        (Json::array(
            {{{"pin", 6}, {"name", "GP6"}, {"direction", "input"}, {"function", "rx-led"}, {"level", 0}},
             {{"pin", 0}, {"name", "GP0"}, {"direction", "output"}, {"function", nullptr}, {"level", 1}}})));
}

// Changes two settings with one command and follows them through before, after, the list of
// changed keys, the note and the bytes sent.
TEST_F(Cli, ConfigureJsonHoldsBeforeAfterAndTheReport) {
    simchip::Attached chip = chipLike("A1").plug();
    const Result result = clitest::run({"configure", "--baud", "115200", "--rx-led", "blink-slow", "--json"});
    ASSERT_EQ(result.status, 0) << result.err;
    const Json json = parsed(result);
    EXPECT_EQ(json.at("dry_run"), false);
    EXPECT_EQ(json.at("confirmed"), true);
    EXPECT_EQ(json.at("before").at("baud_rate"), 300);
    // The divisor is a whole number, so 115200 cannot be met: 12,000,000 / 115200 is about 104.17,
    // which gives divisor 103, and 12,000,000 / 104 is 115385 after rounding.
    EXPECT_EQ(json.at("after").at("baud_rate"), 115385);
    EXPECT_EQ(json.at("after").at("baud_divisor"), 103);
    EXPECT_EQ(json.at("before").at("rx_led"), "toggle");
    // A blink option sets two keys: the LED becomes "on", and the pace goes to blink_speed, which
    // the two LEDs share.
    EXPECT_EQ(json.at("after").at("rx_led"), "on");
    EXPECT_EQ(json.at("after").at("blink_speed"), "slow");
    // Holds the keys whose values differ, in this order. One option can account for two of them,
    // as --baud does with the rate and the divisor.
    EXPECT_EQ(json.at("changed"), (Json{"baud_rate", "baud_divisor", "rx_led", "blink_speed"}));
    ASSERT_EQ(json.at("notes").size(), 1U);
    EXPECT_NE(json.at("notes").at(0).get<std::string>().find("115385 baud for the 115200 asked"),
              std::string::npos);
    // The report as docs/hid-reports.md lays it out: rx LED function bit, no toggle, LEDX set, flow kept; divisor 103.
    EXPECT_EQ(json.at("reports"),
              (Json::array({{{"command", "CONFIGURE"},
                             {"bytes", "10 00 00 00 f0 08 a5 21 00 67 00 00 00 00 00 00"}}})));
    // The JSON's "after" is the chip's, and show --json agrees with it.
    Json shown = parsed(clitest::run({"show", "--json"}));
    // Walks the keys of "after" only, since show --json also prints the device, the port and the
    // pins, which are not settings.
    for (const auto& [key, value] : json.at("after").items())
        EXPECT_EQ(shown.at(key), value) << key;
}

TEST_F(Cli, SetJsonHoldsTheNotesAndTheReport) {
    simchip::Attached chip = chipLike("A1").plug();
    const Result result = clitest::run({"set", "7", "3", "--json", "--dry-run"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The note is in the document, and on standard error as every note is.
    EXPECT_EQ(result.err.rfind("kelvaro-cli: note: GP7 is an input", 0), 0U) << result.err;
    const Json json = parsed(result);
    EXPECT_EQ(json.at("dry_run"), true);
    // Pins 7 and 3 give 0x80 | 0x08 = 0x88, the same value that stands in the report's twelfth
    // byte below. The clear mask follows it and stays 0.
    EXPECT_EQ(json.at("set"), "0b10001000");
    EXPECT_EQ(json.at("clear"), "0b00000000");
    // One note for two pins: GP3 is an output and needs none.
    ASSERT_EQ(json.at("notes").size(), 1U);
    EXPECT_EQ(json.at("notes").at(0).get<std::string>().rfind("GP7 is an input", 0), 0U);
    EXPECT_EQ(json.at("reports").at(0).at("bytes"), "08 00 00 00 00 00 00 00 00 00 00 88 00 00 00 00");
    // The dry run shows the report but does not send it, so the latch keeps its starting value.
    EXPECT_EQ(chip->state().latch, kStartLatch);
}

// ---- failures under --json: one document on standard output, the usual line on standard error

struct JsonFailureCase {
    // Also the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    // Called once the chip is plugged in and before the command runs, to unplug it or give it a
    // fault.
    std::function<void(simchip::Chip&)> arrange;
    Args args;
    // 2 for a mistake in the command line or the file, 1 for trouble with the chip. The expected
    // "kind" is derived from it.
    int status;
    const char* reason;  // never null: every failure names its reason
    // Text looked for anywhere in standard error, so a case need not spell out the whole line.
    const char* mentions;
};

// GoogleTest finds this by argument type and prints the case's name in its messages. Without it
// the struct would be shown as raw bytes.
void PrintTo(const JsonFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class JsonFailure : public Cli, public ::testing::WithParamInterface<JsonFailureCase> {};

TEST_P(JsonFailure, IsOneDocumentBesidesTheLine) {
    const JsonFailureCase& c = GetParam();
    // A working chip is there for the usage cases too, so their failure cannot come from a missing
    // device.
    simchip::Attached chip = chipLike("A1").plug();
    c.arrange(*chip);
    const Result result = clitest::run(c.args);
    EXPECT_EQ(result.status, c.status) << describe(c.args, result);
    EXPECT_EQ(result.err.rfind("kelvaro-cli: ", 0), 0U) << result.err;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
    // The first newline must also be the last character, which means exactly one line. Empty
    // output gets past this check, since npos equals 0 - 1 in size_t, but then fails to parse
    // below.
    EXPECT_EQ(result.out.find('\n'), result.out.size() - 1) << "not one line: " << result.out;
    const Json error = parsed(result).at("error");
    EXPECT_EQ(error.at("status"), c.status);
    EXPECT_EQ(error.at("kind"), c.status == 2 ? "usage" : "device");
    EXPECT_EQ(error.at("reason"), c.reason);
    // The message is the error line, without the tool's name.
    EXPECT_EQ("kelvaro-cli: " + error.at("message").get<std::string>(),
              result.err.substr(0, result.err.find('\n')));
}

const auto kAsItIs = [](simchip::Chip&) {};

// The bad pin appears both before and after --json, because the failure must be a document even
// when the wrong argument comes first on the command line.
const JsonFailureCase kJsonFailures[] = {
    {"UnknownCommand", kAsItIs, {"--json", "frob"}, 2, "bad_argument", "unknown command 'frob'"},
    {"BadPinAfterTheJson", {kAsItIs}, {"--json", "set", "9"}, 2, "bad_argument", "'9' is not a pin"},
    {"BadPinBeforeTheJson", {kAsItIs}, {"set", "9", "--json"}, 2, "bad_argument", "'9' is not a pin"},
    {"FlagGivenAValue",
     {kAsItIs},
     {"set", "3", "--dry-run=0", "--json"},
     2,
     "bad_argument",
     "takes no value"},
    {"TwoBlinkSpeeds",
     kAsItIs,
     {"configure", "--json", "--rx-led", "blink-slow", "--tx-led", "blink-fast"},
     2,
     "conflict",
     "one blink speed"},
    {"BadFile", kAsItIs, {"configure", "--from", "/nonexistent", "--json"}, 2, "bad_file", "no such file"},
    {"Absent", [](simchip::Chip& c) { c.unplug(); }, {"show", "--json"}, 1, "not_found", "no MCP2200"},
    {"NoReply",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     {"get", "1", "--json"},
     1,
     "timeout",
     "no reply to READ_ALL"},
    {"RefusedOpen",
     [](simchip::Chip& c) { c.inject(simchip::Fault::RefuseOpen); },
     {"--json", "set", "1"},
     1,
     "access",
     "60-kelvaro.rules"},
};

// Two chips and no choice: the tool's own reason, not null.
TEST_F(Cli, TwoChipsWithoutAChoiceIsAmbiguousUnderJson) {
    simchip::Attached a1 = chipLike("A1").plug();
    simchip::Attached b2 = chipLike("B2").plug();
    const Result result = clitest::run({"show", "--json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(parsed(result).at("error").at("reason"), "ambiguous") << result.out;
}

INSTANTIATE_TEST_SUITE_P(Cli, JsonFailure, ::testing::ValuesIn(kJsonFailures),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- save and restore

using SaveRestore = WithFiles;

TEST_F(SaveRestore, ShowJsonRestoresOnAnotherChipExactly) {
    // A chip with every setting away from the factory's, and a divisor that stands for no whole rate.
    const Config saved = with(kStart, [](Config& c) { c.altPins = 0xCC, c.altOptions = 0x63; });
    simchip::Attached source = chipLike("A1").config(saved).plug();
    simchip::Attached target = simchip::Builder().serialNumber("B2").plug();
    const std::string file = dir + "/chip.json";
    clitest::Options toFile;
    toFile.stdoutFile = file;
    // Two chips are plugged in, so --serial is needed here; without a choice the command fails as
    // ambiguous. The file receives the whole document, device, port and pins included, and --from
    // has to accept those keys although it refuses unknown ones.
    ASSERT_EQ(clitest::run({"show", "--json", "--serial", "A1"}, toFile).status, 0);

    const Result restored = clitest::run({"configure", "--from", file, "--serial", "B2"});
    ASSERT_EQ(restored.status, 0) << restored.err;
    // Compares every setting at once. A restore that went by the rounded rate of 300 would leave
    // divisor 39999 and fail here.
    EXPECT_EQ(target->state().config, saved);
    EXPECT_NE(restored.out.find("baud rate        9600 (divisor 1249) -> 300 (divisor 39998)"),
              std::string::npos)
        << restored.out;
    // The restore went to B2 alone; the chip that was saved is as it was.
    EXPECT_EQ(source->state().config, saved);

    // Restored again onto itself, nothing changes, and each setting says so.
    const Result again = clitest::run({"configure", "--from", file, "--serial", "B2"});
    ASSERT_EQ(again.status, 0) << again.err;
    // An arrow marks a changed setting, so none may appear anywhere in the output.
    EXPECT_EQ(again.out.find("->"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("io map           0b11110000 (unchanged)"), std::string::npos) << again.out;
}

TEST_F(SaveRestore, PartOfTheSettingsKeepsTheRestAndOptionsWin) {
    simchip::Attached chip = chipLike("A1").plug();
    const std::string file = write("part.json", R"({"baud_rate": 9600, "tx_led": "toggle", "invert": true})");
    // The rate is given twice, and the option beats the file: 12,000,000 / 19200 - 1 is 624, where
    // the file's 9600 would give 1249.
    const Result result = clitest::run({"configure", "--from", file, "--baud", "19200"});
    ASSERT_EQ(result.status, 0) << result.err;
    // The expected value starts from kStart and adds bits with |=, so a setting that the file
    // leaves out must survive, such as the rx LED and the flow control.
    EXPECT_EQ(chip->state().config, with(kStart, [](Config& c) {
                  c.divisor = 624, c.altPins |= bits::kTxLed, c.altOptions |= bits::kTxToggle | bits::kInvert;
              }));
}

TEST_F(SaveRestore, DryRunFromAFileSendsNothing) {
    simchip::Attached chip = chipLike("A1").plug();
    const std::string file = write("io.json", R"({"io_map": "0b00000000"})");
    const Result result = clitest::run({"configure", "--from", file, "--dry-run"});
    ASSERT_EQ(result.status, 0) << result.err;
    // CONFIGURE carries all the settings together, so those missing from the file are filled in
    // from the chip. Only the io map byte, the fifth, becomes 00; the last two bytes shown, 9c 3e,
    // are the old divisor 39998.
    EXPECT_NE(result.out.find("dry run: would send CONFIGURE 10 00 00 00 00 08 a5 81 9c 3e"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(chip->state().config, kStart);
}

// One file that configure --from must refuse: its text, and the part of the error message that
// tells what is wrong in it.
struct BadFileCase {
    const char* name;
    const char* text;
    const char* mentions;
};

void PrintTo(const BadFileCase& c, std::ostream* os) {
    *os << c.name;
}

// Takes write() for the temporary file from the fixture, and the case from the parameter
// interface.
class BadFile : public SaveRestore, public ::testing::WithParamInterface<BadFileCase> {};

TEST_P(BadFile, IsRefusedByNameAndNothingIsSent) {
    const BadFileCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    const std::string file = write("bad.json", c.text);
    const Result result = clitest::run({"configure", "--from", file});
    EXPECT_EQ(result.status, 2) << result.err;
    EXPECT_EQ(result.out, "");
    // The message must name the option together with the file's path, besides the fault found in
    // it.
    EXPECT_NE(result.err.find("--from " + file), std::string::npos) << result.err;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
    // The counters include opens as well as reports, so the file has to be refused before the
    // device is even opened.
    EXPECT_EQ(chip->state().counters, simchip::Counters{});
}

// The divisor limits follow from 12,000,000 / (divisor + 1): 11 gives 1,000,000 baud and 39999
// gives 300. One step outside, 10 gives about 1,090,909 and 40000 just under 300. A rate and a
// divisor may stand together only if they agree, and 103 means 115385, not 9600.
const BadFileCase kBadFiles[] = {
    {"UnknownKey", R"({"io_map": "0b11110000", "colour": "red"})", "unknown key 'colour'"},
    {"MistypedKey", R"({"flwo": "none"})", "unknown key 'flwo'; did you mean 'flow'?"},
    {"NotJson", "io_map=0b1", "not JSON"},
    {"NotAnObject", R"(["io_map"])", "not a JSON object"},
    {"BadValue", R"({"io_map": "0b2"})", "io_map: '0b2' is not 8 binary digits"},
    {"NumberForBits", R"({"default_outputs": 255})", "default_outputs: '255'"},
    {"ObjectForAValue", R"({"flow": {"on": true}})", "flow: {\"on\":true} is not a value for it"},
    {"RateOutOfRange", R"({"baud_rate": 2000000})", "baud_rate: '2000000' is not a baud rate"},
    // Only the divisors of the rates that --baud takes: what --from writes, show --json prints and --from
    // takes back.
    {"DivisorOfZero", R"({"baud_divisor": 0})", "baud_divisor: '0' is not a baud divisor (11 to 39999"},
    {"DivisorAboveTheLeastRate", R"({"baud_divisor": 40000})", "baud_divisor: '40000' is not a baud divisor"},
    {"DivisorBelowTheMostRate", R"({"baud_divisor": 10})", "baud_divisor: '10' is not a baud divisor"},
    {"RateAndDivisorDisagree", R"({"baud_rate": 9600, "baud_divisor": 103})",
     "baud_divisor 103 disagree (baud_divisor 103 is baud_rate 115385); keep one of them"},
    {"TwoBlinkSpeeds", R"({"rx_led": "blink-slow", "blink_speed": "fast"})", "ask for two"},
};

INSTANTIATE_TEST_SUITE_P(Cli, BadFile, ::testing::ValuesIn(kBadFiles),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
