// kelvaro-cli doctor over the simulated bus: each step it explains, in text and in JSON.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_test.h"

namespace {

using namespace clitest;
using Json = nlohmann::json;

// ---- doctor

enum class Rule { NotInstalled, Installed };

// One run of doctor against one chip: `arrange` puts the plugged chip into the state under test,
// and the other fields say what the tool must then report. {node} and {rules} are filled in at run
// time, since both paths differ from run to run.
struct DoctorCase {
    const char* name;
    std::function<void(simchip::Chip&)> arrange;
    Rule rule;
    int status;
    std::vector<std::string>
        lines;               // lines the report holds; {node} is the chip's node, {rules} the rule dir
    // Compared for equality, so an empty string demands a silent stderr and a second error line
    // would fail the case.
    const char* stderrLine;  // the whole of stderr
};

// GoogleTest finds this by its name and the argument's namespace, and prints the case's name in
// failure messages instead of the raw bytes of the struct.
void PrintTo(const DoctorCase& c, std::ostream* os) {
    *os << c.name;
}

// Gives each case a rule directory of its own, empty at the start, so the outcome does not depend
// on which udev rules the machine running the tests has installed.
class Doctor : public Cli, public ::testing::WithParamInterface<DoctorCase> {
  protected:
    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so this has to be a writable array; a pointer to
        // the literal would not do.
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
    // The node's path is copied before `arrange` runs, because the Absent case unplugs the chip
    // there.
    const std::map<std::string, std::string> values{{"node", chip->state().path}, {"rules", rules}};
    c.arrange(*chip);
    // The stream is a temporary that closes at the end of the statement, so the rule is on disk
    // before the tool starts. Without this step the directory stays empty, which is the
    // NotInstalled case.
    if (c.rule == Rule::Installed)
        std::ofstream(rules + "/60-kelvaro.rules") << "# the rule\n";
    clitest::Options options;
    options.environment = {"KELVARO_UDEV_RULES_PATH=" + rules};

    const Result result = clitest::run({"doctor"}, options);

    EXPECT_EQ(result.status, c.status) << describe({"doctor"}, result);
    // Whole lines are matched: the newline on both sides rejects a line that merely contains the
    // expected text, and the one put before the output lets its first line match too. Lines not
    // listed in the case are allowed.
    for (const std::string& line : c.lines)
        EXPECT_NE(("\n" + result.out).find("\n" + fill(line, values) + "\n"), std::string::npos)
            << "no line \"" << fill(line, values) << "\" in:\n"
            << result.out;
    EXPECT_EQ(result.err, fill(c.stderrLine, values));
}

const auto kHealthy = [](simchip::Chip&) {};

// From a chip that works to one that fails at a later step each time: not present, refused at
// open, silent after open. The refused chip comes twice, as the hints depend on whether the rule
// file is there.
const DoctorCase kDoctorCases[] = {
    {"AllIsWell",
     kHealthy,
     Rule::Installed,
     0,
     {"[ok]   1 chip with ids 04D8:00DF: {node} (serial A1)", "[ok]   {node} opens for this user",
      "[ok]   {node} answers READ_ALL: io map 0b11110000, baud rate 300, pins 0b00100001",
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

// The case's name becomes the test's suffix, as in Cli/Doctor.ExplainsEachStep/NoReply, so names
// must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cli, Doctor, ::testing::ValuesIn(kDoctorCases),
                         [](const auto& p) { return std::string(p.param.name); });

// One chip answers and one does not. The report must cover both and also fail for the ambiguity,
// while stderr names just the first failure, the silent chip.
TEST_F(Cli, DoctorChecksEveryMatchingChipAndAsksForAChoice) {
    simchip::Attached good = chipLike("A1").plug();
    simchip::Attached mute = chipLike("B2").plug();
    mute->inject(simchip::Fault::NoReply);
    const Result result = clitest::run({"doctor"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("[ok]   " + good->state().path + " answers READ_ALL"), std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("[FAIL] " + mute->state().path + " does not answer READ_ALL"),
              std::string::npos)
        << result.out;
    EXPECT_NE(result.out.find("[FAIL] 2 chips match: the other commands need --serial or --path"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "kelvaro-cli: doctor: " + mute->state().path + " does not answer READ_ALL\n");

    const Json json = Json::parse(clitest::run({"doctor", "--json"}).out);
    std::vector<std::string> ids;
    // Joins the id and the outcome into one string, so a single comparison checks the order of the
    // steps and which of them failed.
    for (const Json& step : json.at("steps"))
        ids.push_back(step.at("id").get<std::string>() + (step.at("ok") == true ? "" : " failed"));
    // After "present" come the steps of A1, then those of B2, which stop at the failed answer:
    // there is no second "serial_port". "unique" closes the list, as it concerns both chips
    // together.
    EXPECT_EQ(ids, (std::vector<std::string>{"present", "open", "answer", "serial_port", "open",
                                             "answer failed", "unique failed"}));
    EXPECT_EQ(json.at("error").at("reason"), "timeout");

    // Naming A1 settles the choice and leaves B2 out, so the fault still set on B2 no longer fails
    // the run.
    const Result chosen = clitest::run({"doctor", "--serial", "A1"});
    EXPECT_EQ(chosen.status, 0) << chosen.out << chosen.err;
}

// Both chips are healthy, so the failure can come only from the serial number asked for.
TEST_F(Cli, DoctorListsTheSerialNumbersPresentWhenNoneMatches) {
    simchip::Attached a1 = chipLike("A1").plug();
    simchip::Attached b2 = chipLike("B2").plug();
    const Result result = clitest::run({"doctor", "--serial", "nope"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("[FAIL] none of them has serial nope (serial numbers present: A1, B2)\n"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(
        result.err,
        "kelvaro-cli: doctor: no chip with ids 04D8:00DF has serial nope; serial numbers present: A1, B2\n");
}

// Follows one chip through a good run and then a refused one, to show which keys of the document
// change: "reaches" turns null and "error" appears.
TEST_F(Cli, DoctorJson) {
    simchip::Attached chip = chipLike("A1").plug();
    const Result well = clitest::run({"doctor", "--json"});
    ASSERT_EQ(well.status, 0) << well.err;
    const Json json = Json::parse(well.out);
    EXPECT_EQ(json.at("ids"), "04D8:00DF");
    EXPECT_EQ(json.at("reaches"), chip->state().path);
    // Asserted rather than expected, because the checks below index steps 2 and 3.
    ASSERT_EQ(json.at("steps").size(), 4U) << well.out;
    // Each step is named for scripts, whatever its prose says.
    std::vector<std::string> ids;
    for (const Json& step : json.at("steps")) {
        EXPECT_EQ(step.at("ok"), true) << step;
        ids.push_back(step.at("id"));
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"present", "open", "answer", "serial_port"}));
    EXPECT_EQ(json.at("steps").at(2).at("what"),
              chip->state().path + " answers READ_ALL: io map 0b11110000, baud rate 300, pins 0b00100001");
    // The simulated chip has no sysfs, so no tty of its own: a warning, not a failure; and no driver can
    // be told, of which the doctor says nothing.
    EXPECT_EQ(json.at("steps").at(3).at("what"),
              chip->state().path + ": no serial port of its own was found (no tty under its USB device)");
    // value() falls back to false when the key is absent, so this line requires the warning to be
    // present and true, while the next accepts a step without the key.
    EXPECT_EQ(json.at("steps").at(3).value("warning", false), true);
    EXPECT_EQ(json.at("steps").at(2).value("warning", false), false);
    ASSERT_EQ(json.at("devices").size(), 1U);
    // at() throws on a missing key, so these two lines require the keys to be there with null as
    // their value.
    EXPECT_EQ(json.at("devices").at(0).at("serial_port"), nullptr);
    EXPECT_EQ(json.at("devices").at(0).at("driver"), nullptr);
    EXPECT_FALSE(json.contains("error"));

    // The chip stays plugged in and from here on refuses to be opened.
    chip->inject(simchip::Fault::RefuseOpen);
    clitest::Options options;
    options.environment = {"KELVARO_UDEV_RULES_PATH=/nonexistent"};
    // The flag stands before the command here and after it above; both orders must work.
    const Result refused = clitest::run({"--json", "doctor"}, options);
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "kelvaro-cli: doctor: " + chip->state().path + " cannot be opened by this user\n");
    const Json failed = Json::parse(refused.out);  // one document: the steps, and the error beside them
    EXPECT_EQ(failed.at("reaches"), nullptr);
    EXPECT_EQ(failed.at("error").at("status"), 1);
    EXPECT_EQ(failed.at("error").at("message"),
              "doctor: " + chip->state().path + " cannot be opened by this user");
    EXPECT_EQ(failed.at("error").at("reason"), "access");
    // Being last, the failed "open" shows that no READ_ALL was tried on a node that could not be
    // opened.
    const Json& last = failed.at("steps").back();
    EXPECT_EQ(last.at("id"), "open");
    EXPECT_EQ(last.at("ok"), false);
    EXPECT_EQ(last.at("hints").at(0),
              "the udev rule 60-kelvaro.rules is not installed (looked in /nonexistent)");
}

// A keyboard that carries the chip's ids is no chip: the library refuses to write to it, and the doctor
// says why instead of waiting for an answer that never comes.
TEST_F(Cli, DoctorExplainsAStandardInputDeviceWithTheChipsIds) {
    simchip::Attached keyboard =
        simchip::Builder().kind(simchip::Kind::Keyboard).ids(0x04D8, 0x00DF).serialNumber("KB1").plug();
    const Result listed = clitest::run({"list", "--json"});
    // The list command still shows the device, with its usage page as four hex digits; it is
    // doctor that turns it down.
    EXPECT_EQ(Json::parse(listed.out).at("devices").at(0).at("usage_page"), "0001");
    const Result result = clitest::run({"doctor"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.out.find("[FAIL] " + keyboard->state().path +
                              " is a standard input device (HID usage page 0x0001"),
              std::string::npos)
        << result.out;
    EXPECT_EQ(result.err, "kelvaro-cli: doctor: " + keyboard->state().path +
                              " is a standard input device, not an MCP2200\n");
    // The device's own counter proves the refusal came before any report was written to it.
    EXPECT_EQ(keyboard->state().counters.reportsWritten, 0U);
}

}  // namespace
