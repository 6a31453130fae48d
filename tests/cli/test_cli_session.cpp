// kelvaro-cli session, the real binary driven as a coprocess over the simulated bus: a line written, its
// reply read, and the chip checked before the next line; what the chip received for each line (a pin line
// sends its report and nothing else), failed lines, --stop-on-error, --json and the end of input.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli_test.h"

namespace {

using namespace std::chrono_literals;
using namespace clitest;
using nlohmann::json;

// The simulated chip's log line for each pin line: its SET_CLEAR_OUTPUT, set, clear and the port after.
std::string pinsLine(std::uint8_t set, std::uint8_t clear, std::uint8_t port) {
    const auto bits = [](std::uint8_t v) {
        std::string text = "0b";
        for (int bit = 7; bit >= 0; --bit)
            text += ((v >> bit) & 1U) != 0 ? '1' : '0';
        return text;
    };
    return "pins set=" + bits(set) + " clear=" + bits(clear) + " port=" + bits(port);
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++n;
    return n;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

Options withInput() {
    Options options;
    options.input = true;
    return options;
}

// A running session: ask() writes one line and returns the one reply line it prints.
class Session {
  public:
    explicit Session(const Args& options) : child_(withSession(options), withInput()) {}

    std::string ask(const std::string& line) {
        child_.send(line + "\n");
        const std::vector<std::string> replies = linesOf(child_.waitForLines(++asked_, 10s));
        if (replies.size() < asked_)
            ADD_FAILURE() << "no reply to \"" << line << "\"";
        return replies.size() < asked_ ? std::string() : replies.back();
    }
    Result finish() { return child_.finish(); }

  private:
    static Args withSession(Args options) {
        options.insert(options.begin(), "session");
        return options;
    }
    Child child_;
    std::size_t asked_ = 0;
};

Result runSession(const Args& options, const std::string& input) {
    Args args{"session"};
    args.insert(args.end(), options.begin(), options.end());
    Child child(args, withInput());
    child.send(input);
    return child.finish();
}

class CliSession : public Cli {
  protected:
    // A session that ends early closes its input while a test may still be writing to it.
    void SetUp() override { signal(SIGPIPE, SIG_IGN); }
};

// kStart: GP0 to GP3 outputs (latch 10000001), GP4 to GP7 inputs, GP6 the rx LED.
TEST_F(CliSession, EachPinLineSendsItsReportAndNothingElse) {
    simchip::Attached chip = chipLike("A1").plug();
    Session session({});

    EXPECT_EQ(session.ask("set 3"), "ok");
    EXPECT_EQ(chip->state().latch, 0x89);
    // The one read of the session, for the notes of its pin lines, then the report.
    EXPECT_EQ(commandsSeen(*chip), (std::vector<std::string>{"read_all", pinsLine(0x08, 0x00, 0x89)}));

    chip->clearLog();
    EXPECT_EQ(session.ask("clear 3"), "ok");
    EXPECT_EQ(chip->state().latch, 0x81);
    EXPECT_EQ(commandsSeen(*chip), std::vector<std::string>{pinsLine(0x00, 0x08, 0x81)});

    chip->clearLog();
    EXPECT_EQ(session.ask("set \"2\" 'GP1'  # two pins, quoted"), "ok");
    EXPECT_EQ(chip->state().latch, 0x87);
    EXPECT_EQ(commandsSeen(*chip), std::vector<std::string>{pinsLine(0x06, 0x00, 0x87)});

    chip->clearLog();
    EXPECT_EQ(session.ask("port 0b00000100"), "ok");
    EXPECT_EQ(chip->state().latch, 0x04);
    EXPECT_EQ(commandsSeen(*chip), std::vector<std::string>{pinsLine(0x04, 0xFB, 0x04)});

    // get reads the levels every time: they change by themselves.
    chip->clearLog();
    EXPECT_EQ(session.ask("get 2 5"), "1 1");
    EXPECT_EQ(commandsSeen(*chip), std::vector<std::string>{"read_all"});
    EXPECT_EQ(session.ask("sleep 0"), "ok");

    // The device was opened once for the whole session.
    EXPECT_EQ(chip->state().counters.opens, 1U);
    const Result result = session.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");  // no pin of these lines needed a note
}

TEST_F(CliSession, NotesComeOnceAndFollowAConfigureLine) {
    simchip::Attached chip = chipLike("A1").plug();
    Session session({});
    for (const char* line : {"set 5", "clear 5", "set 5 6", "clear 6"})
        EXPECT_EQ(session.ask(line), "ok") << line;
    EXPECT_EQ(chip->state().latch, 0xA1);
    EXPECT_EQ(countOf(commandsSeen(*chip), "read_all"), 1U);

    // GP4 becomes an output: a note from the configuration read before would now be wrong.
    EXPECT_NE(session.ask("configure --io-map 00000000").rfind("error", 0), 0U);
    EXPECT_EQ(chip->state().config.ioMap, 0x00);
    chip->clearLog();
    EXPECT_EQ(session.ask("set 4"), "ok");
    EXPECT_EQ(chip->state().latch, 0xB1);
    EXPECT_EQ(commandsSeen(*chip), std::vector<std::string>{pinsLine(0x10, 0x00, 0xB1)});

    const Result result = session.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(occurrences(result.err, "note: GP5 is an input"), 1U) << result.err;
    EXPECT_EQ(occurrences(result.err, "note: GP6 is taken by the rx LED"), 1U) << result.err;
    EXPECT_EQ(occurrences(result.err, "GP4"), 0U) << result.err;
}

// A configuration changed from outside the session (here a one-shot configure) is taken up by the
// session's next read of the chip, and its next pin line's notes follow it.
TEST_F(CliSession, NotesFollowTheSessionsLatestRead) {
    simchip::Attached chip = chipLike("A1").plug();
    Session session({});
    EXPECT_EQ(session.ask("set 3"), "ok");
    const Result configured = clitest::run({"configure", "--io-map", "00010000"});
    ASSERT_EQ(configured.status, 0) << describe({"configure"}, configured);
    ASSERT_EQ(chip->state().config.ioMap, 0x10);

    EXPECT_EQ(session.ask("get 4"), "0");
    chip->clearLog();
    EXPECT_EQ(session.ask("set 4"), "ok");
    EXPECT_EQ(commandsSeen(*chip), std::vector<std::string>{pinsLine(0x10, 0x00, 0x99)});

    const Result result = session.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(occurrences(result.err, "note: GP4 is an input"), 1U) << result.err;
}

// Every command of the tool is a session line: write and the EEPROM's commands work on the session's open
// chip too, and send only their own reports.
TEST_F(CliSession, WriteAndEepromLinesWorkOnTheSessionsChip) {
    simchip::Attached chip = chipLike("A1").plug();
    Session session({});
    EXPECT_EQ(session.ask("set 3"), "ok");

    chip->clearLog();
    EXPECT_EQ(session.ask("write GP3=0 1=1"), "ok");
    EXPECT_EQ(chip->state().latch, 0x83);
    EXPECT_EQ(commandsSeen(*chip), std::vector<std::string>{pinsLine(0x02, 0x08, 0x83)});

    chip->clearLog();
    EXPECT_EQ(session.ask("eeprom write 0x10 0x4b 0x65"), "ok");
    EXPECT_EQ(chip->state().eeprom[0x10], 0x4B);
    EXPECT_EQ(chip->state().eeprom[0x11], 0x65);
    EXPECT_EQ(chip->state().eeprom[0x12], 0xFF);
    EXPECT_EQ(session.ask("eeprom read 0x0f 4"), "0000000f: ff4b 65ff                                .Ke.");
    EXPECT_EQ(countOf(commandsSeen(*chip), "read_all"), 0U);

    EXPECT_EQ(chip->state().counters.opens, 1U);
    const Result result = session.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
}

struct FailedLine {
    const char* line;
    int status;
    const char* reason;
    const char* mentions;  // in the message
};

void PrintTo(const FailedLine& c, std::ostream* os) {
    *os << c.line;
}

class FailedLines : public CliSession, public ::testing::WithParamInterface<FailedLine> {};

// The failed line is answered, on stdout as a reply and on stderr as the one-shot command says it, and the
// next line still reaches the chip.
TEST_P(FailedLines, AreAnsweredAndTheSessionGoesOn) {
    const FailedLine& c = GetParam();
    for (const bool asJson : {false, true}) {
        simchip::Attached chip = chipLike("A1").latch(0x00).plug();
        const Result result = runSession(asJson ? Args{"--json"} : Args{}, std::string(c.line) + "\nset 2\n");
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(chip->state().latch, 0x04);
        const std::vector<std::string> replies = linesOf(result.out);
        ASSERT_EQ(replies.size(), 2U) << result.out;
        EXPECT_NE(result.err.find("kelvaro-cli: "), std::string::npos) << result.err;
        EXPECT_NE(result.err.find(c.mentions), std::string::npos) << result.err;
        if (!asJson) {
            EXPECT_EQ(replies[0].rfind("error: ", 0), 0U) << replies[0];
            EXPECT_NE(replies[0].find(c.mentions), std::string::npos) << replies[0];
            EXPECT_EQ(replies[1], "ok");
            continue;
        }
        const json error = json::parse(replies[0]);
        EXPECT_EQ(error.at("error").at("status"), c.status) << replies[0];
        EXPECT_EQ(error.at("error").at("reason"), c.reason) << replies[0];
        EXPECT_NE(error.at("error").at("message").get<std::string>().find(c.mentions), std::string::npos);
        EXPECT_EQ(json::parse(replies[1]).at("set"), "0b00000100") << replies[1];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Session, FailedLines,
    ::testing::Values(FailedLine{"bogus 3", 2, "bad_argument", "unknown command 'bogus'"},
                      FailedLine{"set 9", 2, "bad_argument", "9"},
                      FailedLine{"set 3 --dry-run=0", 2, "bad_argument", "takes no value"},
                      FailedLine{"set 'GP3", 2, "bad_argument", "quote"},
                      FailedLine{"watch", 2, "bad_argument", "watch"},
                      FailedLine{"sleep 5000", 2, "bad_argument", "5000"},
                      FailedLine{"set --help", 2, "bad_argument", "help"},
                      FailedLine{"session", 2, "bad_argument", "session"},
                      FailedLine{"set 3 --serial NOPE", 1, "not_found", "NOPE"}));

TEST_F(CliSession, StopOnErrorEndsWithTheFailedLinesStatus) {
    for (const auto& [line, status] : {std::pair{"bogus", 2}, std::pair{"set 3 --serial NOPE", 1}}) {
        simchip::Attached chip = chipLike("A1").latch(0x00).plug();
        const Result result = runSession({"--stop-on-error"}, std::string("set 2\n") + line + "\nclear 2\n");
        EXPECT_EQ(result.status, status) << line << "\n" << result.err;
        ASSERT_EQ(linesOf(result.out).size(), 2U) << result.out;
        EXPECT_EQ(linesOf(result.out)[1].rfind("error: ", 0), 0U) << result.out;
        EXPECT_EQ(chip->state().latch, 0x04) << "the line after the failure ran";
    }
}

TEST_F(CliSession, JsonRepliesAreOneObjectALine) {
    simchip::Attached chip = chipLike("A1").plug();
    Session session({"--json"});
    const json set = json::parse(session.ask("set 3"));
    EXPECT_EQ(set.at("set"), "0b00001000");
    EXPECT_EQ(set.at("dry_run"), false);
    EXPECT_EQ(set.at("device").at("serial_number"), "A1");

    const json get = json::parse(session.ask("get 3 0"));
    ASSERT_EQ(get.at("pins").size(), 2U) << get;
    EXPECT_EQ(get.at("pins")[0].at("level"), 1);
    EXPECT_EQ(get.at("pins")[1].at("level"), 1);

    const json show = json::parse(session.ask("show"));
    EXPECT_TRUE(show.is_object());
    EXPECT_EQ(show.at("device").at("serial_number"), "A1");

    EXPECT_EQ(json::parse(session.ask("sleep 0.01")), (json{{"slept", 0.01}}));

    const json dry = json::parse(session.ask("port 1 --dry-run"));
    EXPECT_EQ(dry.at("dry_run"), true);
    EXPECT_EQ(chip->state().latch, 0x89);  // a dry run sends nothing

    const Result result = session.finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(linesOf(result.out).size(), 5U) << result.out;
}

// The end of input ends the session with 0, whatever it held; a last line without its newline is a line.
TEST_F(CliSession, EndOfInput) {
    struct Case {
        const char* input;
        const char* out;
        std::uint8_t latch;
    };
    for (const Case& c : {Case{"", "", 0x81}, Case{"\n# only a comment\n   \t\n", "", 0x81},
                          Case{"set 3", "ok\n", 0x89}, Case{"bogus\n", nullptr, 0x81}}) {
        simchip::Attached chip = chipLike("A1").plug();
        const Result result = runSession({}, c.input);
        EXPECT_EQ(result.status, 0) << c.input;
        if (c.out != nullptr) {
            EXPECT_EQ(result.out, c.out) << c.input;
        }
        EXPECT_EQ(linesOf(result.out).size(), c.out == nullptr ? 1U : linesOf(c.out).size());
        EXPECT_EQ(chip->state().latch, c.latch) << c.input;
        if (std::string(c.input).find("set") == std::string::npos) {
            EXPECT_EQ(chip->state().counters.opens, 0U) << "no command, no device opened: " << c.input;
        }
    }
}

TEST_F(CliSession, APinLineAfterAnUnplugFailsAndTheNextFindsTheChipAgain) {
    simchip::Attached chip = chipLike("A1").plug();
    Session session({});
    EXPECT_EQ(session.ask("set 3"), "ok");
    chip->unplug();
    EXPECT_EQ(session.ask("set 2").rfind("error: ", 0), 0U);
    chip->replug();  // its latch starts from the default outputs, 10100101
    EXPECT_EQ(session.ask("set 1"), "ok");
    EXPECT_EQ(chip->state().latch, 0xA7);
    EXPECT_EQ(session.finish().status, 0);
}

TEST_F(CliSession, EachLineTalksToTheChipItsOptionsChoose) {
    simchip::Attached a = chipLike("A1").plug();
    simchip::Attached b = chipLike("B2").plug();
    Session session({"--serial", "A1"});
    EXPECT_EQ(session.ask("set 3"), "ok");
    EXPECT_EQ(session.ask("set 2 --serial B2"), "ok");
    EXPECT_EQ(session.ask("set 1"), "ok");
    EXPECT_EQ(a->state().latch, 0x8B);
    EXPECT_EQ(b->state().latch, 0x85);
    EXPECT_EQ(session.finish().status, 0);
}

}  // namespace
