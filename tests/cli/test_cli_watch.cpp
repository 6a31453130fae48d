// kelvaro-cli watch, the real binary on the simulated bus, changed from outside while it runs: each change
// printed once, its times, the edges it reports, its ends (a count, a time, a signal, during a read too),
// an unplugged chip waited for (gone between reads or during one), the chip it follows, and a failure.
#include <gtest/gtest.h>
#include <signal.h>

#include <time.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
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

// Waits until the chip has taken `more` reports beyond `from`, or `limit` passes; true when it has. The
// watch sends one READ_ALL a read, so this is "the watch has read the chip again".
bool waitForReports(const simchip::Chip& chip, unsigned from, unsigned more,
                    std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (chip.state().counters.reportsWritten < from + more) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// An edge not asked for, seen first in a read of its own, is passed over, yet counts as the pin's level:
// the edge asked for that follows is reported with the port as read.
TEST_F(Cli, WatchPassesOverTheEdgesNotAskedFor) {
    constexpr unsigned kNoPin = 8;
    struct EdgeCase {
        Args flags;
        unsigned firstPin;  // changed first, in a read of its own: an edge not reported (kNoPin: none)
        bool firstLevel;
        unsigned secondPin;  // then this one, which ends the watch (--count 1)
        bool secondLevel;
        std::string reported;
    };
    // The chip starts at 0b00100001: of its inputs GP7 to GP4, GP5 is high.
    const EdgeCase cases[] = {
        {{"--rising"}, 5, false, 4, true, "0b00010001  GP4 0 -> 1"},
        {{"--falling"}, 4, true, 5, false, "0b00010001  GP5 1 -> 0"},
        {{"--falling"}, 7, true, 7, false, "0b00100001  GP7 1 -> 0"},
        {{"--rising"}, 5, false, 5, true, "0b00100001  GP5 0 -> 1"},
        {{"--rising", "--falling"}, kNoPin, false, 5, false, "0b00000001  GP5 1 -> 0"},
        {{"--rising", "--falling"}, kNoPin, false, 4, true, "0b00110001  GP4 0 -> 1"},
    };
    for (const EdgeCase& c : cases) {
        simchip::Attached chip = chipLike("A1").plug();
        Args args{"watch", "--interval", "0.02", "--count", "1"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        Child watch(args);
        watch.waitForLines(1, kLineLimit);
        if (c.firstPin != kNoPin) {
            // Then two reads of the chip, so that the watch has surely seen the first change on its own.
            const unsigned reads = chip->state().counters.reportsWritten;
            chip->setInputLevel(c.firstPin, c.firstLevel);
            ASSERT_TRUE(waitForReports(*chip, reads, 2, kLineLimit));
        }
        chip->setInputLevel(c.secondPin, c.secondLevel);
        const Result result = watch.finish();
        const std::string name = describe(args, result);
        EXPECT_EQ(result.status, 0) << name;
        ASSERT_EQ(untimed(result.out).size(), 3U) << name;
        EXPECT_EQ(untimed(result.out)[1], c.reported) << name;
    }
}

// Seconds since 1970 of "YYYY-MM-DDTHH:MM:SS.mmm+HH:MM", read by the test itself; -1 when the text is not
// in that form.
double isoSeconds(const std::string& text) {
    int year, month, day, hour, minute, second, ms, offsetHours, offsetMinutes;
    char sign;
    int used = 0;
    if (text.size() != 29 || !startsWithIsoTime(text) ||
        std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3d%c%2d:%2d%n", &year, &month, &day, &hour,
                    &minute, &second, &ms, &sign, &offsetHours, &offsetMinutes, &used) != 10 ||
        used != static_cast<int>(text.size()))
        return -1;
    tm fields{};
    fields.tm_year = year - 1900;
    fields.tm_mon = month - 1;
    fields.tm_mday = day;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = second;
    const int offset = (sign == '-' ? -1 : 1) * (offsetHours * 3600 + offsetMinutes * 60);
    return static_cast<double>(timegm(&fields) - offset) + ms / 1000.0;
}

// The wall clock, text and JSON, against the test's own clock, in the watch's time zone (TZ): the date,
// the hour and the offset, a half-hour one and one west of Greenwich too.
TEST_F(Cli, WatchTellsTheWallClockTimeInItsZone) {
    struct TimeCase {
        const char* format;  // "": the default
        const char* zone;    // TZ for the watch
        const char* offset;  // the ISO time's offset in that zone
    };
    const TimeCase cases[] = {
        {"", "UTC0", "+00:00"},        {"relative", "IST-5:30", "+05:30"}, {"epoch", "EST5", "-05:00"},
        {"iso", "UTC0", "+00:00"},     {"iso", "IST-5:30", "+05:30"},      {"iso", "EST5", "-05:00"},
        {"iso", "NPT-5:45", "+05:45"}, {"iso", "NST3:30", "-03:30"},
    };
    simchip::Attached chip = chipLike("A1").plug();
    for (const TimeCase& c : cases) {
        const std::string format = *c.format == '\0' ? "relative" : c.format;
        Args args{"watch", "--for", "0.05", "--interval", "0.02"};
        if (*c.format != '\0')
            args.insert(args.end(), {"--time", c.format});
        clitest::Options options;
        options.environment = {std::string("TZ=") + c.zone};
        const double before = epochNow();
        const Result text = clitest::run(args, options);
        args.push_back("--json");
        const Result json = clitest::run(args, options);
        const double after = epochNow();
        const std::string name = format + " in " + c.zone;
        ASSERT_EQ(text.status, 0) << name << ": " << text.err;
        ASSERT_EQ(json.status, 0) << name << ": " << json.err;

        std::istringstream lines(text.out);
        unsigned count = 0;
        for (std::string line; std::getline(lines, line); ++count) {
            std::istringstream columns(line);
            std::string stamp, port;
            columns >> stamp >> port;
            EXPECT_EQ(port.rfind("0b", 0), 0U) << name << ": one time column, then the port: " << line;
            if (format == "relative") {
                EXPECT_TRUE(count == 0 ? stamp == "0.000" : std::stod(stamp) >= 0.05) << name << ": " << line;
                continue;
            }
            const double seen = format == "iso" ? isoSeconds(stamp) : std::stod(stamp);
            EXPECT_GE(seen, before - 0.001) << name << ": " << line;
            EXPECT_LE(seen, after) << name << ": " << line;
            if (format == "iso")
                EXPECT_EQ(stamp.substr(23), c.offset) << name << ": " << line;
            else
                EXPECT_EQ(stamp.size() - stamp.find('.'), 4U) << name << ": milliseconds: " << line;
        }
        EXPECT_EQ(count, 2U) << name << ": " << text.out;

        // Under --json every line holds all three, whatever --time says.
        for (const Json& line : documents(json.out)) {
            const double epoch = line.at("epoch").get<double>();
            EXPECT_GE(epoch, before - 0.001) << name << ": " << line;
            EXPECT_LE(epoch, after) << name << ": " << line;
            EXPECT_TRUE(line.at("time").is_number()) << name << ": " << line;
            const std::string wall = line.at("wall_time");
            EXPECT_NEAR(isoSeconds(wall), epoch, 0.0011) << name << ": " << line;
            EXPECT_EQ(wall.substr(23), c.offset) << name << ": " << line;
        }
    }
}

// hidapi's own words, which the tool never passes on.
const char* const kHidapiPhrases[] = {"hid_", "poll error", "device disconnected", "Failed to open a device"};

void expectNoHidapiText(const std::string& what, const Result& result) {
    for (const char* phrase : kHidapiPhrases)
        EXPECT_EQ((result.out + result.err).find(phrase), std::string::npos)
            << what << ": hidapi's own words reach the user:\n"
            << result.out << result.err;
}

// A chip that goes in the middle of a READ_ALL (it takes the report and leaves before it answers) is
// unplugged, as one that goes between reads, also when it comes straight back as from a quick replug.
TEST_F(Cli, WatchTakesADisconnectDuringAReadForAnUnplug) {
    struct GoneCase {
        const char* name;
        std::function<void(simchip::Chip&)> during;  // arranged once the watch has started
        bool backAtOnce;
    };
    const GoneCase cases[] = {
        {"gone", [](simchip::Chip& c) { c.unplugAfter(1); }, false},
        {"replugged", [](simchip::Chip& c) { c.replugAfter(1); }, true},
    };
    for (const GoneCase& c : cases) {
        simchip::Attached chip = chipLike("A1").plug();
        Child watch({"watch", "--json", "--interval", "0.02", "--count", "1"});
        watch.waitForLines(1, kLineLimit);
        c.during(*chip);
        watch.waitForLines(2, kLineLimit);
        if (!c.backAtOnce) {
            EXPECT_FALSE(chip->plugged()) << c.name;
            chip->replug();
        }
        const Result result = watch.finish();
        EXPECT_EQ(result.status, 0) << c.name << ": " << result.err;
        EXPECT_EQ(result.err, "") << c.name;
        ASSERT_EQ(events(result.out), (std::vector<std::string>{"start", "unplugged", "back", "end"}))
            << c.name << ": " << result.out;
        // Back, its latch starts again from the default outputs, 10100101: GP2 went high meanwhile.
        const std::vector<Json> lines = documents(result.out);
        EXPECT_EQ(lines[2].at("port"), "0b00100101") << c.name;
        EXPECT_EQ(lines[2].at("device").at("serial_number"), "A1") << c.name;
        expectNoHidapiText(c.name, result);
    }
}

// A command whose chip goes during its read fails, with one line in the tool's own words and the system's.
TEST_F(Cli, ACommandWhoseChipGoesDuringTheReadSaysSoInItsOwnWords) {
    const Args commands[] = {{"show"}, {"show", "--json"}, {"get", "3"}, {"watch"}, {"doctor"}};
    for (const Args& args : commands) {
        simchip::Attached chip = chipLike("A1").plug();
        const std::string node = chip->state().path;
        chip->unplugAfter(1);
        const Result result = clitest::run(args);
        EXPECT_EQ(result.status, 1) << describe(args, result);
        EXPECT_EQ(result.err.rfind("kelvaro-cli: ", 0), 0U) << describe(args, result);
        EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << describe(args, result);
        EXPECT_FALSE(chip->plugged()) << describe(args, result);
        // The reason is the system's: the node is gone.
        EXPECT_NE(result.err.find("READ_ALL reply from 04D8:00DF (" + node + ") failed: No such device"),
                  std::string::npos)
            << describe(args, result);
        expectNoHidapiText(describe(args, result), result);
    }
}

// Its own chip gone, another that appears is told of and left alone (never read), and the watch waits
// for its own: known by its serial number, or by its node when it has none. --any follows the other.
TEST_F(Cli, WatchFollowsTheChipItStartedWith) {
    struct FollowCase {
        const char* name;
        const char* watched;  // the serial number of the chip watched; "": it has none
        const char* other;    // of the chip that appears while it is away
        bool any;
    };
    const FollowCase cases[] = {
        {"BySerial", "A1", "B2", false},
        {"ByNode", "", "", false},
        {"Any", "A1", "B2", true},
    };
    for (const FollowCase& c : cases) {
        simchip::Attached own = chipLike(c.watched).plug();
        const std::string node = own->state().path;
        Args args{"watch", "--json", "--interval", "0.02", "--count", "1"};
        if (c.any)
            args.push_back("--any");
        Child watch(args);
        watch.waitForLines(1, kLineLimit);
        own->unplug();
        watch.waitForLines(2, kLineLimit);
        simchip::Attached other = chipLike(c.other).inputLevels(0x30).plug();
        if (!c.any) {
            watch.waitForLines(3, kLineLimit);
            own->replug();
        }
        const Result result = watch.finish();
        ASSERT_EQ(result.status, 0) << c.name << ": " << result.err;
        const std::vector<Json> lines = documents(result.out);
        const std::vector<std::string> expected =
            c.any ? std::vector<std::string>{"start", "unplugged", "back", "end"}
                  : std::vector<std::string>{"start", "unplugged", "other", "back", "end"};
        ASSERT_EQ(events(result.out), expected) << c.name << ": " << result.out;
        const Json& back = lines[lines.size() - 2];
        EXPECT_EQ(back.at("device").at("serial_number"), c.any ? c.other : c.watched) << c.name;
        EXPECT_EQ(back.at("device").at("path") == node, !c.any) << c.name << ": " << back;
        if (c.any) {
            EXPECT_EQ(back.at("port"), "0b00110001") << c.name << ": the other chip's pins";
        } else {
            EXPECT_EQ(lines[2].at("device").at("path"), other->state().path) << c.name;
            EXPECT_EQ(lines[2].at("device").at("serial_number"), c.other) << c.name;
            EXPECT_EQ(other->state().counters.reportsWritten, 0U) << c.name << ": the other chip was read";
        }
    }
}

// A signal during a read of a chip that never answers, the first read included, ends the watch at once
// with its end line: while that read still waits for its reply, which the chip never counts as timed out.
TEST_F(Cli, WatchEndsAtOnceOnASignalDuringARead) {
    struct SignalCase {
        int signal;
        bool started;  // the chip stops answering after the start line
        std::vector<std::string> events;
    };
    const SignalCase cases[] = {
        {SIGINT, false, {"end"}},
        {SIGTERM, false, {"end"}},
        {SIGINT, true, {"start", "end"}},
        {SIGTERM, true, {"start", "end"}},
    };
    for (const SignalCase& c : cases) {
        const std::string name =
            std::string(strsignal(c.signal)) + (c.started ? " after the start" : " at the start");
        simchip::Attached chip = chipLike("A1").plug();
        if (!c.started)
            chip->inject(simchip::Fault::NoReply);
        Child watch({"watch", "--json", "--interval", "0.02"});
        unsigned reads = 0;
        if (c.started) {
            watch.waitForLines(1, kLineLimit);
            reads = chip->state().counters.reportsWritten;
            chip->inject(simchip::Fault::NoReply);
        }
        // Its READ_ALL taken: the watch waits for the reply. The signals are held from before it opens.
        ASSERT_TRUE(waitForReports(*chip, reads, 1, kLineLimit)) << name;
        const unsigned timeouts = chip->state().counters.readTimeouts;
        watch.signal(c.signal);
        const Result result = watch.finish();
        EXPECT_EQ(result.status, 0) << name << ": " << result.err;
        EXPECT_EQ(result.err, "") << name;
        ASSERT_EQ(events(result.out), c.events) << name << ": " << result.out;
        const Json end = documents(result.out).back();
        EXPECT_EQ(end.at("reason"), "interrupted") << name;
        EXPECT_EQ(end.at("port"), c.started ? Json("0b00100001") : Json(nullptr)) << name;
        EXPECT_EQ(chip->state().counters.readTimeouts, timeouts) << name << ": it waited for the read to end";
    }
}

}  // namespace
