// Programs run as child processes over the emulated bus: kelvaro-cli, the hardware self-test and the
// probe. They inherit umockdev's preload and the testbed's location from this process, so their reads
// and writes reach this process's handlers, and they load the system's hidapi exactly as a user's shell
// would (no LD_LIBRARY_PATH, no trace).
#pragma once

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "emulated_bus.h"
#include "shell_command.h"

namespace umock {

// The unprivileged user of Debian's base system ("nobody").
constexpr int kNobody = 65534;

inline std::string quoted(const std::string& word) {
    std::string text = "'";
    for (const char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return text + "'";
}

struct Client {
    std::vector<std::string> command{};      // the program and its arguments
    std::vector<std::string> environment{};  // NAME=VALUE, on top of this process's own
    int uid = -1;                            // -1: this process's own user
};

// Runs the client to its end and keeps what it printed. A client that hangs is killed after 30 s, which
// the result shows as exit code 124.
inline ShellOutcome run(const Client& client) {
    std::string line = "env -u LD_LIBRARY_PATH -u SIMPLEIO_TRACE";
    for (const std::string& variable : client.environment)
        line += " " + quoted(variable);
    line += " timeout 30";
    if (client.uid >= 0) {
        const std::string id = std::to_string(client.uid);
        line += " setpriv --reuid=" + id + " --regid=" + id + " --clear-groups --";
    }
    for (const std::string& word : client.command)
        line += " " + quoted(word);
    return runShell(line);
}

// A copy of `program` and of the shipped device library in the testbed's tree, for a client of another
// user: the build tree may sit where that user cannot reach (a private temporary directory). The copy
// finds the library through LD_LIBRARY_PATH, which `libraryPath` receives.
inline std::string copyForAnotherUser(const Bus& bus, const std::string& program, const std::string& library,
                                      std::string& libraryPath) {
    namespace fs = std::filesystem;
    const fs::path directory = fs::path(bus.root()) / "client";
    fs::create_directories(directory / "lib");
    const fs::path copy = directory / fs::path(program).filename();
    fs::copy_file(program, copy, fs::copy_options::overwrite_existing);
    fs::copy_file(library, directory / "lib" / "libSimpleIO-UM.so.1", fs::copy_options::overwrite_existing);
    fs::permissions(directory, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec);
    libraryPath = "LD_LIBRARY_PATH=" + (directory / "lib").string();
    return copy.string();
}

}  // namespace umock
