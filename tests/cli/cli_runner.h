// Runs the real kelvaro-cli binary as a child process on the test's own simulated bus and collects what
// it printed and how it ended, at its end or while it runs.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace clitest {

struct Result {
    int status = -1;  // the exit status; -1 when it did not exit normally
    std::string out;
    std::string err;
};

struct Options {
    std::vector<std::string> environment;  // NAME=VALUE, added to (or replacing) the inherited ones
    std::string stdoutFile;                // standard output goes here instead of being collected
    std::string program;                   // run this instead of kelvaro-cli (a shell), with the arguments
    bool input = false;                    // standard input is a pipe that send() writes to (session)
};

// A hung child is a failure of its own, not a slow one: it is killed after this and reported.
constexpr std::chrono::seconds kHangLimit{30};

// A running kelvaro-cli: what it has printed so far can be waited for, and it can be signalled, while it
// runs (watch); finish() collects the rest and how it ended.
class Child {
  public:
    explicit Child(const std::vector<std::string>& arguments, const Options& options = {}) {
        // The inherited environment, with the library's trace off so standard error holds only the tool's
        // own words, and the simulated bus's hidapi first on the loader's path.
        std::vector<std::string> environment;
        const auto overridden = [&](const std::string& variable) {
            const std::string name = variable.substr(0, variable.find('=') + 1);
            if (name == "SIMPLEIO_TRACE=" || name == "KELVARO_UDEV_RULES_PATH=" || name == "LD_LIBRARY_PATH=")
                return true;
            for (const std::string& mine : options.environment)
                if (mine.compare(0, name.size(), name) == 0)
                    return true;
            return false;
        };
        for (char** entry = environ; *entry != nullptr; ++entry)
            if (!overridden(*entry))
                environment.push_back(*entry);
        environment.push_back("LD_LIBRARY_PATH=" SIMCHIP_LIBRARY_DIR);
        environment.insert(environment.end(), options.environment.begin(), options.environment.end());

        std::vector<std::string> argv{options.program.empty() ? std::string(KELVARO_CLI) : options.program};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> argvPointers;
        for (std::string& a : argv)
            argvPointers.push_back(a.data());
        argvPointers.push_back(nullptr);
        std::vector<char*> envPointers;
        for (std::string& e : environment)
            envPointers.push_back(e.data());
        envPointers.push_back(nullptr);

        int out[2];
        int err[2];
        int in[2] = {-1, -1};
        if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0 ||
            (options.input && pipe2(in, O_CLOEXEC) != 0))
            throw std::runtime_error(std::string("pipe2: ") + std::strerror(errno));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (options.input)
            posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (options.stdoutFile.empty())
            posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        else
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, options.stdoutFile.c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        const int spawned =
            posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, argvPointers.data(), envPointers.data());
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        close(err[1]);
        if (options.input) {
            close(in[0]);
            input_ = in[1];
        }
        fds_[0] = {out[0], POLLIN, 0};
        fds_[1] = {err[0], POLLIN, 0};
        if (spawned != 0)
            throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(spawned));
        deadline_ = std::chrono::steady_clock::now() + kHangLimit;
    }

    ~Child() {
        closeInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const pollfd& fd : fds_)
            if (fd.fd >= 0)
                close(fd.fd);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until standard output holds `lines` lines, or `limit` passes; returns what it holds.
    const std::string& waitForLines(std::size_t lines, std::chrono::milliseconds limit) {
        const auto until = std::chrono::steady_clock::now() + limit;
        while (static_cast<std::size_t>(std::count(result_.out.begin(), result_.out.end(), '\n')) < lines &&
               readSome(until)) {
        }
        return result_.out;
    }

    void signal(int number) { kill(pid_, number); }

    // Writes to the child's standard input (Options::input); closing it is the end of its input.
    void send(const std::string& text) {
        for (std::size_t done = 0; done < text.size();) {
            const ssize_t wrote = write(input_, text.data() + done, text.size() - done);
            if (wrote < 0 && errno != EINTR)
                throw std::runtime_error(std::string("write to the child: ") + std::strerror(errno));
            done += wrote > 0 ? static_cast<std::size_t>(wrote) : 0;
        }
    }
    void closeInput() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }

    Result finish() {
        closeInput();
        while (readSome(deadline_)) {
        }
        const bool hung = std::chrono::steady_clock::now() >= deadline_;
        if (hung)
            kill(pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        if (hung)
            throw std::runtime_error("the command did not end within " + std::to_string(kHangLimit.count()) +
                                     " s");
        result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result_;
    }

  private:
    // One poll until `until`; false once both pipes are closed or the time is up.
    bool readSome(std::chrono::steady_clock::time_point until) {
        if (fds_[0].fd < 0 && fds_[1].fd < 0)
            return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        // GCC 12 under the sanitizers takes the member array for a single int here (a false
        // -Wstringop-overflow); a local copy says the same to it without the warning.
        pollfd polled[2] = {fds_[0], fds_[1]};
        if (poll(polled, 2, static_cast<int>(left.count())) < 0 && errno != EINTR)
            return false;
        fds_[0].revents = polled[0].revents;
        fds_[1].revents = polled[1].revents;
        std::string* sinks[2] = {&result_.out, &result_.err};
        for (int i = 0; i < 2; ++i) {
            if (fds_[i].fd < 0 || fds_[i].revents == 0)
                continue;
            char chunk[4096];
            const ssize_t got = read(fds_[i].fd, chunk, sizeof chunk);
            if (got > 0) {
                sinks[i]->append(chunk, static_cast<std::size_t>(got));
            } else {
                close(fds_[i].fd);
                fds_[i].fd = -1;
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int input_ = -1;
    pollfd fds_[2] = {{-1, 0, 0}, {-1, 0, 0}};
    std::chrono::steady_clock::time_point deadline_;
    Result result_;
};

inline Result run(const std::vector<std::string>& arguments, const Options& options = {}) {
    return Child(arguments, options).finish();
}

}  // namespace clitest
