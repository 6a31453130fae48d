// kelvaro-cli watch, the real binary on the simulated bus, changed from outside while it runs: each change
// printed once, its ends (a count, a time, a signal), an unplugged chip waited for, and a failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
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

}  // namespace
