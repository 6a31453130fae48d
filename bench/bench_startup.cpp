// Start-up time and peak memory of Kelvaro against the hand-written copy of its window (the target) and
// against an empty window of the same size (for information).
//
// The programs are started in turn under the offscreen platform with the first-frame hook preloaded, one
// start of each per round; each round begins with the next program (K C B, C B K, B K C, ...), so no
// program always follows the same one. Start-up is the time from just before the spawn to the end of the
// first paint, as the hook reports it on the monotonic clock; peak RSS is the child's ru_maxrss from
// wait4(); the CPU time of all the child's threads at the first frame is kept too, as a figure that a
// busy machine disturbs less. One untimed start of each comes first, so that none pays for a cold page
// cache; with --frames it also saves each program's first frame there as <key>.png. Writes every run,
// the medians and ranges, and Kelvaro's ratios of medians over the copy and the empty window, each with
// its 95% bootstrap interval, as JSON.
//
// usage: bench_startup --kelvaro EXE --copy EXE --bare EXE --hook LIB --library-dir DIR --runs N
//                      --out FILE [--frames DIR] [--log FILE]
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace {

// The descriptor number the hook writes its line to in the child.
constexpr int kChildFrameFd = 100;
// A program that has not shown a frame by then is hung, not slow.
constexpr int kFrameTimeoutMs = 30'000;
constexpr int kExpectedWidth = 552;
constexpr int kExpectedHeight = 551;

struct Options {
    std::string kelvaro, copy, bare, hook, libraryDir, out, frames, log = "/dev/null";
    int runs = 15;
};

struct Run {
    double startupMs = 0;
    double cpuMs = 0;
    long peakRssKib = 0;
};

struct Program {
    std::string key;
    std::string name;
    std::string path;
    std::vector<Run> runs;
};

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "bench_startup: %s\n", what.c_str());
    std::exit(1);
}

long long nowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1'000'000'000LL + now.tv_nsec;
}

// The inherited environment with the bench's own settings in place of any the caller had.
std::vector<std::string> childEnvironment(const Options& options) {
    const std::map<std::string, std::string> ours{
        {"QT_QPA_PLATFORM", "offscreen"},
        {"LD_PRELOAD", options.hook},
        {"LD_LIBRARY_PATH", options.libraryDir},
        {"KELVARO_BENCH_FRAME_FD", std::to_string(kChildFrameFd)},
    };
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable = *entry;
        if (ours.count(variable.substr(0, variable.find('='))) == 0) {
            environment.push_back(variable);
        }
    }
    for (const auto& [name, value] : ours) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

Run startOnce(const Program& program, std::vector<std::string> environment, int logFd,
              const std::string& frameImage = {}) {
    if (!frameImage.empty()) {
        environment.push_back("KELVARO_BENCH_FRAME_IMAGE=" + frameImage);
    }
    int frame[2];
    if (pipe2(frame, O_CLOEXEC) != 0) {
        die(std::string("pipe2: ") + std::strerror(errno));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, frame[1], kChildFrameFd);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);

    std::vector<char*> envp;
    for (const std::string& variable : environment) {
        envp.push_back(const_cast<char*>(variable.c_str()));
    }
    envp.push_back(nullptr);
    // The program takes no command line.
    char* argv[] = {const_cast<char*>(program.path.c_str()), nullptr};

    pid_t pid = 0;
    const long long started = nowNs();
    const int spawned = posix_spawn(&pid, program.path.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(frame[1]);
    if (spawned != 0) {
        die("cannot start " + program.path + ": " + std::strerror(spawned));
    }

    std::string line;
    pollfd waiting{frame[0], POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
        if (poll(&waiting, 1, kFrameTimeoutMs) <= 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            die(program.name + " showed no frame within " + std::to_string(kFrameTimeoutMs / 1000) + " s");
        }
        char chunk[128];
        const ssize_t got = read(frame[0], chunk, sizeof chunk);
        if (got <= 0) {
            break;
        }
        line.append(chunk, static_cast<std::size_t>(got));
    }
    close(frame[0]);

    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        die(std::string("wait4: ") + std::strerror(errno));
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        die(program.name + " did not exit cleanly (status " + std::to_string(status) + "); see the log");
    }
    long long frameNs = 0;
    long long cpuNs = 0;
    int width = 0;
    int height = 0;
    if (std::sscanf(line.c_str(), "frame_ns=%lld size=%dx%d cpu_ns=%lld", &frameNs, &width, &height,
                    &cpuNs) != 4) {
        die(program.name + " exited without reporting a frame; is the hook preloaded?");
    }
    if (width != kExpectedWidth || height != kExpectedHeight) {
        die(program.name + " showed a " + std::to_string(width) + "x" + std::to_string(height) +
            " window, not 552x551");
    }
    return {static_cast<double>(frameNs - started) / 1e6, static_cast<double>(cpuNs) / 1e6, usage.ru_maxrss};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Kelvaro's median over another program's median, with a 95% bootstrap interval: both sets of runs are
// resampled and the ratio of their medians retaken, so the interval shows how far this machine's noise
// alone moves the ratio. Fixed seed: the same runs give the same interval.
struct Ratio {
    double value, low, high;
};

Ratio ratioOfMedians(const std::vector<double>& top, const std::vector<double>& bottom) {
    constexpr int kResamples = 2000;
    std::mt19937 random(20261220);
    const auto resample = [&random](const std::vector<double>& values) {
        std::uniform_int_distribution<std::size_t> pick(0, values.size() - 1);
        std::vector<double> drawn(values.size());
        for (double& value : drawn) {
            value = values[pick(random)];
        }
        return median(std::move(drawn));
    };
    std::vector<double> ratios;
    for (int i = 0; i < kResamples; ++i) {
        const double numerator = resample(top);
        ratios.push_back(numerator / resample(bottom));
    }
    std::sort(ratios.begin(), ratios.end());
    return {median(top) / median(bottom), ratios[kResamples / 40], ratios[kResamples - 1 - kResamples / 40]};
}

std::string jsonList(const std::vector<double>& values) {
    std::ostringstream out;
    out << "[";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out << (i == 0 ? "" : ", ") << values[i];
    }
    out << "]";
    return out.str();
}

// "name": [every run], "median_name": m, "min_name": a, "max_name": b
std::string jsonMeasure(const std::string& name, const std::vector<double>& values) {
    std::ostringstream out;
    out << "\"" << name << "\": " << jsonList(values) << ", \"median_" << name << "\": " << median(values)
        << ", \"min_" << name << "\": " << *std::min_element(values.begin(), values.end()) << ", \"max_"
        << name << "\": " << *std::max_element(values.begin(), values.end());
    return out.str();
}

std::string jsonRatio(const Ratio& ratio) {
    std::ostringstream out;
    out << "{\"ratio\": " << ratio.value << ", \"low_95\": " << ratio.low << ", \"high_95\": " << ratio.high
        << "}";
    return out.str();
}

struct Measures {
    std::vector<double> startup, cpu, rss;
};

Measures measures(const Program& program) {
    Measures m;
    for (const Run& run : program.runs) {
        m.startup.push_back(run.startupMs);
        m.cpu.push_back(run.cpuMs);
        m.rss.push_back(static_cast<double>(run.peakRssKib));
    }
    return m;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    CLI::App app{"Start-up and peak memory of Kelvaro against its hand-written copy and an empty window"};
    app.add_option("--kelvaro", options.kelvaro, "Kelvaro")->required();
    app.add_option("--copy", options.copy, "The hand-written copy of its window")->required();
    app.add_option("--bare", options.bare, "The empty window")->required();
    app.add_option("--hook", options.hook, "The first-frame hook to preload")->required();
    app.add_option("--library-dir", options.libraryDir, "The simulated chip's library directory")->required();
    app.add_option("--runs", options.runs, "Starts of each program")->check(CLI::PositiveNumber);
    app.add_option("--out", options.out, "The JSON file to write")->required();
    app.add_option("--frames", options.frames, "Where to save each program's first frame");
    app.add_option("--log", options.log, "Where the programs' output goes");
    CLI11_PARSE(app, argc, argv);
    const std::vector<std::string> environment = childEnvironment(options);
    const int logFd = open(options.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        die("cannot open " + options.log + ": " + std::strerror(errno));
    }

    std::vector<Program> programs{{"kelvaro", "Kelvaro", options.kelvaro, {}},
                                  {"copy", "hand-written copy", options.copy, {}},
                                  {"bare", "empty window", options.bare, {}}};
    for (const Program& program : programs) {
        startOnce(program, environment, logFd,
                  options.frames.empty() ? std::string() : options.frames + "/" + program.key + ".png");
    }
    for (int round = 0; round < options.runs; ++round) {
        for (std::size_t turn = 0; turn < programs.size(); ++turn) {
            Program& program = programs[(static_cast<std::size_t>(round) + turn) % programs.size()];
            program.runs.push_back(startOnce(program, environment, logFd));
        }
    }
    close(logFd);

    std::ofstream out(options.out);
    out << "{\n  \"runs\": " << options.runs
        << ",\n  \"order\": \"one start of each per round, each round beginning with the next program\",\n";
    std::map<std::string, Measures> byKey;
    for (const Program& program : programs) {
        const Measures& m = byKey[program.key] = measures(program);
        out << "  \"" << program.key << "\": {" << jsonMeasure("startup_ms", m.startup) << ", "
            << jsonMeasure("cpu_ms", m.cpu) << ", " << jsonMeasure("peak_rss_kib", m.rss) << "},\n";
    }
    const Measures& kelvaro = byKey.at("kelvaro");
    for (const char* other : {"copy", "bare"}) {
        const Measures& against = byKey.at(other);
        out << "  \"kelvaro_over_" << other
            << "\": {\"startup\": " << jsonRatio(ratioOfMedians(kelvaro.startup, against.startup))
            << ", \"peak_rss\": " << jsonRatio(ratioOfMedians(kelvaro.rss, against.rss)) << "}"
            << (std::string(other) == "copy" ? ",\n" : "\n");
    }
    out << "}\n";
    if (!out) {
        die("cannot write " + options.out);
    }
    return 0;
}
