// kelvaro-cli watch, the real binary on the simulated bus, changed from outside while it runs: each change
// printed once, its ends (a count, a time, a signal), an unplugged chip waited for, and a failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <cctype>
#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_test.h"

namespace {

using namespace std::chrono_literals;
using namespace clitest;
using Json = nlohmann::json;

// The watch's lines, each without its time stamp.
std::vector<std::string> untimed(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line.substr(line.find("  ") + 2));
    return lines;
}

std::vector<std::string> events(const std::string& out) {
    std::vector<std::string> names;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        names.push_back(Json::parse(line).at("event"));
    return names;
}

constexpr auto kLineLimit = 5s;

TEST_F(Cli, WatchPrintsEachChangeAndEndsAfterTheCount) {
    simchip::Attached chip = chipLike("A1").plug();
    Child watch({"watch", "--interval", "0.02", "--count", "2"});
    watch.waitForLines(1, kLineLimit);
    chip->setInputLevel(5, false);
    watch.waitForLines(2, kLineLimit);
    chip->setInputLevel(4, true);
    const Result result = watch.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(untimed(result.out), (std::vector<std::string>{
                                       "0b00100001  watching " + chip->state().path + " (serial A1)",
                                       "0b00000001  GP5 1 -> 0",
                                       "0b00010001  GP4 0 -> 1",
                                       "0b00010001  end: 2 changes seen",
                                   }));
    EXPECT_EQ(result.out.rfind("0.000  ", 0), 0U) << result.out;
}

TEST_F(Cli, WatchReportsOnlyThePinsGiven) {
    simchip::Attached chip = chipLike("A1").plug();
    Child watch({"watch", "4", "--interval", "0.02", "--count", "1"});
    watch.waitForLines(1, kLineLimit);
    chip->setInputLevel(5, false);
    EXPECT_EQ(watch.waitForLines(2, 300ms).find("GP5"), std::string::npos);
    chip->setInputLevel(4, true);
    const Result result = watch.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(untimed(result.out).at(1), "0b00010001  GP4 0 -> 1");
    EXPECT_EQ(untimed(result.out).size(), 3U) << result.out;
}

TEST_F(Cli, WatchEndsWhenItsTimeIsUp) {
    simchip::Attached chip = chipLike("A1").plug();
    const auto start = std::chrono::steady_clock::now();
    const Result result = clitest::run({"watch", "--for", "0.3", "--interval", "0.05"});
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);
    ASSERT_EQ(untimed(result.out).size(), 2U) << result.out;
    EXPECT_EQ(untimed(result.out).back(), "0b00100001  end: time is up");
}

TEST_F(Cli, WatchEndsAsAskedOnASignal) {
    for (const int signal : {SIGINT, SIGTERM}) {
        simchip::Attached chip = chipLike("A1").plug();
        Child watch({"watch", "--json", "--interval", "0.05"});
        watch.waitForLines(1, kLineLimit);
        watch.signal(signal);
        const Result result = watch.finish();
        EXPECT_EQ(result.status, 0) << signal << ": " << result.err;
        EXPECT_EQ(events(result.out), (std::vector<std::string>{"start", "end"})) << result.out;
        std::istringstream lines(result.out);
        std::string last;
        for (std::string line; std::getline(lines, line);)
            last = line;
        EXPECT_EQ(Json::parse(last).at("reason"), "interrupted");
    }
}

// Unplugged, the chip is waited for; back, it is watched again, and what changed meanwhile is reported.
TEST_F(Cli, WatchWaitsForAnUnpluggedChipAndReportsItsReturn) {
    simchip::Attached chip = chipLike("A1").plug();
    Child watch({"watch", "--json", "--interval", "0.02", "--count", "1"});
    watch.waitForLines(1, kLineLimit);
    chip->unplug();
    watch.waitForLines(2, kLineLimit);
    chip->replug();  // its latch starts again from the default outputs, 10100101
    const Result result = watch.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(events(result.out), (std::vector<std::string>{"start", "unplugged", "back", "end"}))
        << result.out;
    std::istringstream lines(result.out);
    std::vector<Json> parsed;
    for (std::string line; std::getline(lines, line);)
        parsed.push_back(Json::parse(line));
    EXPECT_EQ(parsed[1].at("port"), nullptr);
    EXPECT_EQ(parsed[2].at("port"), "0b00100101");
    EXPECT_EQ(parsed[2].at("changes"),
              (Json::array({{{"pin", 2}, {"name", "GP2"}, {"from", 0}, {"to", 1}}})));
    EXPECT_EQ(parsed[2].at("device").at("serial_number"), "A1");
    EXPECT_EQ(parsed[3].at("reason"), "count");
}

TEST_F(Cli, WatchFailsWhenTheChipStopsAnswering) {
    simchip::Attached chip = chipLike("A1").plug();
    Child watch({"watch", "--interval", "0.02"});
    watch.waitForLines(1, kLineLimit);
    chip->inject(simchip::Fault::NoReply);
    const Result result = watch.finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(untimed(result.out).size(), 1U) << result.out;
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_NE(result.err.find("no reply to READ_ALL"), std::string::npos) << result.err;
}

TEST_F(Cli, WatchWithoutAChipFailsAtOnce) {
    const Result result = clitest::run({"watch", "--json"});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(Json::parse(result.out).at("error").at("reason"), "not_found");
    EXPECT_NE(result.err.find("no MCP2200 with id 04D8:00DF"), std::string::npos) << result.err;
}

// ---- times, edges, the chip it follows, signals from the start

std::vector<Json> documents(const std::string& out) {
    std::vector<Json> parsed;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        parsed.push_back(Json::parse(line));
    return parsed;
}

// Whether `text` starts with an ISO 8601 time to the millisecond with its offset: each 'd' of the pattern
// is a digit, '+' is + or -, the rest stands for itself.
bool startsWithIsoTime(const std::string& text) {
    const std::string pattern = "dddd-dd-ddTdd:dd:dd.ddd+dd:dd";
    if (text.size() < pattern.size())
        return false;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = text[i];
        const bool ok = pattern[i] == 'd'   ? std::isdigit(static_cast<unsigned char>(c)) != 0
                        : pattern[i] == '+' ? c == '+' || c == '-'
                                            : c == pattern[i];
        if (!ok)
            return false;
    }
    return true;
}

double epochNow() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Each line tells the wall clock as well as the seconds since the start: under --json all three, in
// text the one --time asks for.
TEST_F(Cli, WatchTellsTheTimeAsAsked) {
    simchip::Attached chip = chipLike("A1").plug();
    const double before = epochNow();
    const Result json = clitest::run({"watch", "--json", "--for", "0.05", "--interval", "0.02"});
    const double after = epochNow();
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<Json> lines = documents(json.out);
    ASSERT_EQ(lines.size(), 2U) << json.out;
    EXPECT_EQ(lines[0].at("time"), 0.0);
    for (const Json& line : lines) {
        EXPECT_GE(line.at("epoch").get<double>(), before - 0.001) << line;
        EXPECT_LE(line.at("epoch").get<double>(), after + 0.001) << line;
        const std::string wall = line.at("wall_time");
        EXPECT_TRUE(startsWithIsoTime(wall) && wall.size() == 29) << wall;
    }
    // The end line's wall time is its start's plus its seconds since the start.
    EXPECT_NEAR(lines[1].at("epoch").get<double>() - lines[0].at("epoch").get<double>(),
                lines[1].at("time").get<double>(), 0.0015);

    const Result epoch = clitest::run({"watch", "--time", "epoch", "--for", "0.05"});
    ASSERT_EQ(epoch.status, 0) << epoch.err;
    const double stamp = std::stod(epoch.out.substr(0, epoch.out.find("  ")));
    EXPECT_GE(stamp, before - 0.001) << epoch.out;
    EXPECT_LE(stamp, epochNow()) << epoch.out;

    const Result iso = clitest::run({"watch", "--time", "iso", "--for", "0.05"});
    ASSERT_EQ(iso.status, 0) << iso.err;
    EXPECT_TRUE(startsWithIsoTime(iso.out) && iso.out.compare(29, 4, "  0b") == 0) << iso.out;

    const Result wrong = clitest::run({"watch", "--time", "local"});
    EXPECT_EQ(wrong.status, 2);
    EXPECT_NE(wrong.err.find("--time: 'local' is not a time format (relative, epoch or iso)"),
              std::string::npos)
        << wrong.err;
}

// GP5 falls and GP4 rises (in one read or two): each edge option reports its own only.
TEST_F(Cli, WatchReportsOnlyTheEdgesAsked) {
    struct EdgeCase {
        Args edges;
        std::string reported;
    };
    const EdgeCase cases[] = {
        {{"--rising"}, "0b00010001  GP4 0 -> 1"},
        {{"--falling"}, "0b00000001  GP5 1 -> 0"},
    };
    for (const EdgeCase& c : cases) {
        simchip::Attached chip = chipLike("A1").plug();
        Args args{"watch", "--interval", "0.02", "--count", "1"};
        args.insert(args.end(), c.edges.begin(), c.edges.end());
        Child watch(args);
        watch.waitForLines(1, kLineLimit);
        chip->setInputLevel(5, false);
        chip->setInputLevel(4, true);
        const Result result = watch.finish();
        ASSERT_EQ(result.status, 0) << result.err;
        ASSERT_EQ(untimed(result.out).size(), 3U) << result.out;
        // The line shows the port as read; of its changes, only the edge asked for.
        const std::string line = untimed(result.out).at(1);
        EXPECT_EQ(line.substr(line.find("GP")), c.reported.substr(c.reported.find("GP"))) << result.out;
        EXPECT_EQ(line.find(c.edges[0] == "--rising" ? "GP5" : "GP4"), std::string::npos) << result.out;
    }
}

// A chip that goes in the middle of a READ_ALL is unplugged, as one that goes between reads.
TEST_F(Cli, WatchTakesADisconnectDuringAReadForAnUnplug) {
    simchip::Attached chip = chipLike("A1").plug();
    Child watch({"watch", "--json", "--interval", "0.02", "--count", "1"});
    watch.waitForLines(1, kLineLimit);
    chip->unplugAfter(1);  // it takes the next READ_ALL and leaves before it answers
    watch.waitForLines(2, kLineLimit);
    chip->replug();
    const Result result = watch.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(events(result.out), (std::vector<std::string>{"start", "unplugged", "back", "end"}))
        << result.out;
}

// Its own chip gone, another that appears is told of and waited past; --any follows it instead.
TEST_F(Cli, WatchFollowsTheChipItStartedWith) {
    for (const bool any : {false, true}) {
        simchip::Attached own = chipLike("A1").plug();
        Args args{"watch", "--json", "--interval", "0.02", "--count", "1"};
        if (any)
            args.push_back("--any");
        Child watch(args);
        watch.waitForLines(1, kLineLimit);
        own->unplug();
        watch.waitForLines(2, kLineLimit);
        simchip::Attached other = chipLike("B2").inputLevels(0x30).plug();
        if (!any) {
            watch.waitForLines(3, kLineLimit);
            own->replug();
        }
        const Result result = watch.finish();
        ASSERT_EQ(result.status, 0) << result.err;
        const std::vector<Json> lines = documents(result.out);
        const std::vector<std::string> expected =
            any ? std::vector<std::string>{"start", "unplugged", "back", "end"}
                : std::vector<std::string>{"start", "unplugged", "other", "back", "end"};
        ASSERT_EQ(events(result.out), expected) << result.out;
        const Json& back = lines[lines.size() - 2];
        EXPECT_EQ(back.at("device").at("serial_number"), any ? "B2" : "A1") << result.out;
        if (!any) {
            EXPECT_EQ(lines[2].at("device").at("serial_number"), "B2");
            EXPECT_EQ(other->state().counters.reportsWritten, 0U) << "the other chip was read";
        }
    }
}

// A signal during the first read, of a chip that does not answer, ends the watch as asked.
TEST_F(Cli, WatchEndsAsAskedOnASignalDuringTheFirstRead) {
    simchip::Attached chip = chipLike("A1").plug();
    chip->inject(simchip::Fault::NoReply);
    Child watch({"watch", "--json"});
    // The READ_ALL reaching the chip says the watch holds its signals: they are held before it opens.
    const auto until = std::chrono::steady_clock::now() + kLineLimit;
    while (chip->state().counters.reportsWritten == 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
    ASSERT_GT(chip->state().counters.reportsWritten, 0U);
    watch.signal(SIGINT);
    const Result result = watch.finish();
    EXPECT_EQ(result.status, 0) << result.err;
    ASSERT_EQ(events(result.out), (std::vector<std::string>{"end"})) << result.out;
    EXPECT_EQ(documents(result.out).at(0).at("reason"), "interrupted");
    EXPECT_EQ(documents(result.out).at(0).at("port"), nullptr);
}

}  // namespace
