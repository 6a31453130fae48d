// `kelvaro-cli set 3` as a whole process on the simulated chip, against a program that loads the same
// libraries and only exits; then, on a chip that keeps USB time (one report per 1 ms frame, as a real
// full-speed bus takes them), 1,000 alternating set and clear lines of one `kelvaro-cli session` against
// the floor of 1,000 frames, beside 1,000 one-shot `kelvaro-cli set 3` / `clear 3` processes. The two are started in turn (A B A B ...); each run is timed from just
// before the spawn to the end of waitpid, so loading, start-up, the command and exit are all in it. The
// simulated chip counts what each run of the tool did to it: one open, READ_ALL and its reply, and one
// report written is the floor for setting a pin. Prints a table and writes the runs, medians, ratio and
// traffic as JSON.
//
// usage: bench_cli --tool EXE --baseline EXE --library-dir DIR --runs N --out FILE [--lines N]
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "simchip.h"

extern char** environ;

namespace {

constexpr double kRatioAim = 1.3;
// The floor for `set 3`: the chip opened once, READ_ALL and its reply (set says which pins the latch does
// not drive), and one SET_CLEAR_OUTPUT report.
constexpr simchip::Counters kFloor{.opens = 1, .reportsWritten = 2, .reportsRead = 1};
// A session of pin lines sends one report a line, and reads the chip once for the notes of set and clear.
constexpr double kSessionAim = 1.02;
constexpr int kSessionRepetitions = 5;

struct Options {
    std::string tool, baseline, libraryDir, out;
    int runs = 200;
    int lines = 1000;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_cli: %s\n", what.c_str());
    std::exit(1);
}

double nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

// The inherited environment (with this process's private bus) and the simulated chip's hidapi first on
// the loader's path; the library's trace off, as a user runs it.
std::vector<std::string> childEnvironment(const Options& options) {
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        const std::string name = variable.substr(0, variable.find('='));
        if (name != "LD_LIBRARY_PATH" && name != "SIMPLEIO_TRACE") {
            environment.push_back(variable);
        }
    }
    environment.push_back("LD_LIBRARY_PATH=" + options.libraryDir);
    return environment;
}

// Runs the program to its end, its standard input and output the files given, and returns the
// milliseconds it took.
double runOnce(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
               const std::string& input = "/dev/null", const std::string& output = "/dev/null") {
    std::vector<char*> args;
    for (const std::string& a : argv) {
        args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : environment) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, output.c_str(), O_WRONLY | O_TRUNC, 0);

    pid_t pid = 0;
    const double started = nowMs();
    const int spawned = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        die("cannot start " + argv[0] + ": " + std::strerror(spawned));
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        die(std::string("waitpid: ") + std::strerror(errno));
    }
    const double took = nowMs() - started;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(argv[0] + " did not exit cleanly (status " + std::to_string(status) + ")");
    }
    return took;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

nlohmann::json countersJson(const simchip::Counters& c) {
    return {{"opens", c.opens},
            {"reports_written", c.reportsWritten},
            {"reports_read", c.reportsRead},
            {"read_timeouts", c.readTimeouts},
            {"failed_writes", c.failedWrites}};
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"kelvaro-cli set 3 against a program on the same libraries that only exits"};
    app.add_option("--tool", options.tool, "kelvaro-cli")->required();
    app.add_option("--baseline", options.baseline, "The program that only exits")->required();
    app.add_option("--library-dir", options.libraryDir, "The simulated chip's library directory")->required();
    app.add_option("--runs", options.runs, "Runs of each")->check(CLI::PositiveNumber);
    app.add_option("--out", options.out, "The JSON file to write")->required();
    app.add_option("--lines", options.lines, "Pin lines of the session, and one-shot processes")
        ->check(CLI::PositiveNumber);
    CLI11_PARSE(app, argc, argv);
    const std::vector<std::string> environment = childEnvironment(options);
    const std::vector<std::string> tool{options.tool, "set", "3"};
    const std::vector<std::string> baseline{options.baseline};

    // One chip on this process's private bus (made before main), as a user's bench has it: its pins
    // outputs, so that `set 3` drives GP3 and has no note to print.
    simchip::Config outputs;
    outputs.ioMap = 0x00;
    simchip::Attached chip = simchip::Builder().serialNumber("BENCH1").config(outputs).plug();

    // One untimed run of each first, so neither pays for a cold page cache.
    runOnce(tool, environment);
    runOnce(baseline, environment);

    std::vector<double> toolMs;
    std::vector<double> baselineMs;
    bool atFloor = true;
    simchip::Counters worst{};
    for (int round = 0; round < options.runs; ++round) {
        chip->resetCounters();
        toolMs.push_back(runOnce(tool, environment));
        const simchip::Counters seen = chip->state().counters;
        if (seen != kFloor) {
            atFloor = false;
            worst = seen;
        }
        baselineMs.push_back(runOnce(baseline, environment));
    }
    if ((chip->state().latch & 0x08) == 0) {
        die("GP3 is not set after kelvaro-cli set 3");
    }

    const double toolMedian = median(toolMs);
    const double baselineMedian = median(baselineMs);
    const double ratio = toolMedian / baselineMedian;
    const simchip::Counters shown = atFloor ? kFloor : worst;

    std::printf("kelvaro-cli bench: Release build, simulated chip, %d runs each, alternating\n",
                options.runs);
    std::printf("  %-58s %10.3f ms\n", "kelvaro-cli set 3, whole process, median", toolMedian);
    std::printf("  %-58s %10.3f ms\n", "same libraries, only exits, whole process, median", baselineMedian);
    std::printf("  %-58s %10.3f    (aim <= %.1f: %s)\n", "ratio", ratio, kRatioAim,
                ratio <= kRatioAim ? "met" : "ABOVE");
    std::printf("  %-58s %u / %u / %u / %u    (floor %u / %u / %u / %u: %s)\n",
                "per run: opens / reports written / read / read timeouts", shown.opens, shown.reportsWritten,
                shown.reportsRead, shown.readTimeouts, kFloor.opens, kFloor.reportsWritten,
                kFloor.reportsRead, kFloor.readTimeouts, atFloor ? "at floor" : "OFF FLOOR");

    // ---- On USB time: a session's pin lines, and as many one-shot processes.
    chip->setUsbTime(true);
    const std::filesystem::path scratch = std::filesystem::temp_directory_path() /
                                          ("kelvaro-bench-session-" + std::to_string(getpid()));
    std::filesystem::create_directories(scratch);
    const std::string input = (scratch / "lines").string();
    const std::string replies = (scratch / "replies").string();
    {
        std::ofstream lines(input);
        for (int line = 0; line < options.lines; ++line) {
            lines << (line % 2 == 0 ? "set 3\n" : "clear 3\n");
        }
    }
    std::ofstream(replies).close();
    const std::vector<std::string> session{options.tool, "session"};
    std::vector<double> sessionMs;
    simchip::Counters sessionSeen{};
    for (int repetition = 0; repetition < kSessionRepetitions; ++repetition) {
        chip->resetCounters();
        sessionMs.push_back(runOnce(session, environment, input, replies));
        sessionSeen = chip->state().counters;
        std::ifstream answered(replies);
        int ok = 0;
        for (std::string reply; std::getline(answered, reply);) {
            ok += reply == "ok" ? 1 : 0;
        }
        if (ok != options.lines) {
            die("the session answered " + std::to_string(ok) + " of its " + std::to_string(options.lines) +
                " lines with ok");
        }
    }
    // A line per frame: the bus's floor for the lines, whatever the tool does.
    const double floorMs = options.lines * (simchip::kUsbFrame.count() / 1e3);
    const double sessionMedian = median(sessionMs);
    const double sessionOverFloor = sessionMedian / floorMs;
    const bool sessionMet = sessionOverFloor <= kSessionAim;
    // One report a line, and the session's one READ_ALL and its reply.
    const bool sessionAtFloor = sessionSeen.opens == 1 &&
                                sessionSeen.reportsWritten == static_cast<unsigned>(options.lines) + 1 &&
                                sessionSeen.reportsRead == 1 && sessionSeen.readTimeouts == 0;

    chip->resetCounters();
    double oneShotMs = 0;
    for (int line = 0; line < options.lines; ++line) {
        oneShotMs += runOnce({options.tool, line % 2 == 0 ? "set" : "clear", "3"}, environment);
    }
    const simchip::Counters oneShotSeen = chip->state().counters;
    chip->setUsbTime(false);
    std::filesystem::remove_all(scratch);
    if ((chip->state().latch & 0x08) != 0) {
        die("GP3 is set after the last kelvaro-cli clear 3");
    }

    std::printf("  %-58s %10.3f ms    (floor %.0f ms, %.3f x: %s)\n",
                (std::to_string(options.lines) + " set/clear lines, one session, USB time, median of " +
                 std::to_string(kSessionRepetitions))
                    .c_str(),
                sessionMedian, floorMs, sessionOverFloor,
                sessionMet ? "within 2%" : "ABOVE: more than 2% over");
    std::printf("  %-58s %u / %u / %u / %u    (floor 1 / %d / 1 / 0: %s)\n",
                "  the session: opens / reports written / read / timeouts", sessionSeen.opens,
                sessionSeen.reportsWritten, sessionSeen.reportsRead, sessionSeen.readTimeouts, options.lines + 1,
                sessionAtFloor ? "at floor" : "OFF FLOOR");
    std::printf("  %-58s %10.3f ms    (%.3f x floor, information)\n",
                (std::to_string(options.lines) + " one-shot set 3/clear 3 processes, USB time").c_str(),
                oneShotMs, oneShotMs / floorMs);
    std::printf("  %-58s %u / %u / %u / %u\n", "  the processes: opens / reports written / read / timeouts",
                oneShotSeen.opens, oneShotSeen.reportsWritten, oneShotSeen.reportsRead, oneShotSeen.readTimeouts);

    const nlohmann::json results{
        {"command", "kelvaro-cli set 3"},
        {"runs", options.runs},
        {"order", "alternating, kelvaro-cli first"},
        {"tool_ms", toolMs},
        {"baseline_ms", baselineMs},
        {"median_tool_ms", toolMedian},
        {"median_baseline_ms", baselineMedian},
        {"ratio", ratio},
        {"ratio_aim", kRatioAim},
        {"traffic_per_run", countersJson(shown)},
        {"traffic_floor", countersJson(kFloor)},
        {"at_floor", atFloor},
        {"usb_time",
         {{"lines", options.lines},
          {"floor_ms", floorMs},
          {"session_ms", sessionMs},
          {"median_session_ms", sessionMedian},
          {"session_over_floor", sessionOverFloor},
          {"session_aim", kSessionAim},
          {"session_traffic", countersJson(sessionSeen)},
          {"session_at_floor", sessionAtFloor},
          {"one_shot_total_ms", oneShotMs},
          {"one_shot_over_floor", oneShotMs / floorMs},
          {"one_shot_traffic", countersJson(oneShotSeen)}}},
    };
    std::filesystem::create_directories(std::filesystem::absolute(options.out).parent_path());
    std::ofstream out(options.out);
    out << results.dump(2) << "\n";
    if (!out) {
        die("cannot write " + options.out);
    }
    std::printf("written to %s\n", std::filesystem::absolute(options.out).c_str());
    if (!atFloor) {
        std::fprintf(stderr, "bench_cli: kelvaro-cli set 3 is off its traffic floor\n");
    }
    if (!sessionAtFloor) {
        std::fprintf(stderr, "bench_cli: the session's pin lines are off their traffic floor\n");
    }
    if (!sessionMet) {
        std::fprintf(stderr, "bench_cli: the session's pin lines are more than 2%% over the frame floor\n");
    }
    return atFloor && sessionAtFloor && sessionMet ? 0 : 1;
}
