// Runs a shell command line for a test and keeps what it printed and how it ended.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

struct ShellOutcome {
    int exitCode = -1;  // 128 + the signal for a command that was killed
    std::string out;
    std::string err;  // empty when the command line sends its standard error elsewhere itself
};

// Standard output is read through a pipe; standard error goes to a file of this process's own, unless
// `mergeErr` sends it into `out` as well.
inline ShellOutcome runShell(const std::string& command, bool mergeErr = false) {
    namespace fs = std::filesystem;
    const fs::path errFile = fs::temp_directory_path() / ("kelvaro-test-err-" + std::to_string(getpid()));
    const std::string line = command + (mergeErr ? " 2>&1" : " 2>" + errFile.string());
    ShellOutcome outcome;
    FILE* pipe = popen(line.c_str(), "r");
    if (pipe == nullptr)
        return outcome;
    std::array<char, 512> chunk{};
    while (fgets(chunk.data(), chunk.size(), pipe) != nullptr)
        outcome.out += chunk.data();
    const int status = pclose(pipe);
    outcome.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (!mergeErr) {
        std::ifstream err(errFile);
        outcome.err.assign(std::istreambuf_iterator<char>(err), {});
        fs::remove(errFile);
    }
    return outcome;
}
