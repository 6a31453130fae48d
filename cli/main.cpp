// kelvaro-cli: the MCP2200 from the shell. Every command reaches the chip through the device library
// SimpleIO-UM, as the window does; exit status 0 done, 1 the device failed, 2 a usage error.
//
// Each command is a CLI11 subcommand with its own options and its own callback, which CLI11 runs once the
// whole line has been read and checked. The options that every command takes sit on the tool itself, and
// each command lets what it does not know fall through to them, so they may come before the command's name
// or after it.
#include <simpleio.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"
#include "session.h"
#include "usage.h"

namespace {

using namespace cli;

// CLI11's help, with the options that every command takes shown in each command's help too, and no run
// of blank lines.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        std::string text = CLI::Formatter::make_help(app, std::move(name), mode);
        for (std::size_t at = text.find("\n\n\n"); at != std::string::npos; at = text.find("\n\n\n", at)) {
            text.erase(at, 1);
        }
        return text;
    }

    std::string make_footer(const CLI::App* app) const override {
        const CLI::App* root = app;
        while (root->get_parent() != nullptr) {
            root = root->get_parent();
        }
        if (root == app) {
            return CLI::Formatter::make_footer(app);
        }
        const std::vector<const CLI::Option*> common =
            root->get_options([](const CLI::Option* option) { return option->get_group() == kCommonGroup; });
        return make_group(kCommonGroup, false, common) + "\n" + CLI::Formatter::make_footer(root);
    }
};

constexpr const char* kVersion = "kelvaro-cli " KELVARO_VERSION
                                 " (Kelvaro)\n"
                                 "Configures an MCP2200 USB-to-serial bridge and drives its pins GP0 to GP7, "
                                 "through the device library SimpleIO-UM.";

LineOutcome runCommandLine(const std::vector<std::string>& words, const Common* preset);

// The tool's commands and options, on `app`, over `common`.
void addCommands(CLI::App& app, Common& common, const Common* preset) {
    addCommonOptions(app, common);
    addListCommand(app, common);
    addShowCommand(app, common);
    addConfigureCommand(app, common);
    addPinCommands(app, common);
    addWatchCommand(app, common);
    addDoctorCommand(app, common);
    addTtyCommand(app, common);
    addWriteCommand(app, common);
    addEepromCommand(app, common);
    if (preset == nullptr) {
        addSessionCommand(app, common, runCommandLine);
    } else {
        fitForSession(app, common);
    }
}

// Builds the tool's command line afresh and runs `words` (the arguments after its name) on it. In a
// session, `preset` holds the session's common options, which each line's own may override.
int run(const std::vector<std::string>& words, const Common* preset, bool& json) {
    CLI::App app{"Configure an MCP2200 USB-to-serial bridge and drive its pins GP0 to GP7.", kTool};
    app.formatter(std::make_shared<HelpFormatter>());
    app.require_subcommand(0, 1);
    // Inherited by every command added below: what a command does not know, the tool itself reads.
    app.fallthrough();
    app.set_version_flag("--version", std::string(kVersion));
    app.footer("Exit status: 0 done, 1 the device failed, 2 a usage error. See kelvaro-cli(1).");

    Common common = preset != nullptr ? *preset : Common{};
    addCommands(app, common, preset);
    app.callback([&app] {
        if (app.get_subcommands().empty()) {
            throw UsageError(noCommand(app) + "\nRun 'kelvaro-cli --help' for usage.");
        }
    });

    std::vector<char*> argv{const_cast<char*>(kTool)};
    for (const std::string& word : words) {
        argv.push_back(const_cast<char*>(word.c_str()));
    }
    const int argc = static_cast<int>(argv.size());
    // A failed parse may stop before --json is read; a script that gave it still gets JSON.
    bool asked = false;
    for (int i = 1; i < argc && std::string_view(argv[i]) != "--"; ++i) {
        asked = asked || std::string_view(argv[i]) == "--json";
    }
    try {
        std::vector<std::string> arguments = checkedArguments(app, argc, argv.data());
        std::reverse(arguments.begin(), arguments.end());
        app.parse(arguments);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success) && preset == nullptr) {
            return app.exit(error);  // --help, --version
        }
        json = asked || common.json;
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        const std::string help =
            std::string(kTool) + (chosen.empty() ? "" : " " + chosen.front()->get_name()) + " --help";
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            // A session answers each line with one line: the help is the tool's own.
            throw UsageError("help is not shown in a session: run '" + help + "'");
        }
        throw UsageError(inOwnVoice(error, app) + "\nRun '" + help + "' for usage.");
    } catch (...) {
        json = asked || common.json;  // a command's own failure, under its --json
        throw;
    }
    json = common.json;
    return 0;
}

LineOutcome runCommandLine(const std::vector<std::string>& words, const Common* preset) {
    LineOutcome outcome;
    try {
        outcome.status = run(words, preset, outcome.json);
    } catch (const UsageError& error) {
        outcome = {2, error.what(), error.reason, false, outcome.json};
    } catch (const DeviceError& error) {
        outcome = {1, error.what(), reasonOf(error), error.documented, outcome.json};
    } catch (const SessionEnd& end) {
        outcome = {end.status, "", "", true, outcome.json};  // its failed line was answered already
    } catch (const std::exception& error) {
        outcome = {1, "internal error: " + oneLine(error.what()), "internal", false, outcome.json};
    } catch (...) {
        outcome = {1, "internal error", "internal", false, outcome.json};
    }
    return outcome;
}

void report(bool json, int status, const std::string& message, const std::string& reason) {
    // The first line is the message; a usage error's second one says where the usage is.
    const std::string first = message.substr(0, message.find('\n'));
    std::fprintf(stderr, "%s: %s\n", kTool, message.c_str());
    if (json) {
        printJsonLine(errorJson(status, first, reason));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const LineOutcome outcome = runCommandLine({argv + std::min(argc, 1), argv + argc}, nullptr);
    int status = outcome.status;
    if (status != 0 && !outcome.documented) {
        report(outcome.json, status, outcome.message, outcome.reason);
    } else if (status != 0 && !outcome.message.empty()) {
        std::fprintf(stderr, "%s: %s\n", kTool, outcome.message.c_str());
    }
    // Output that did not reach its file (a full disk) is a failure, not a success; when the chip was
    // changed all the same, the status says so (3), so a script knows not to do it again blindly.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        if (status == 0 && chipChanged()) {
            std::fprintf(stderr, "%s: the chip was changed, but standard output could not be written\n",
                         kTool);
            status = 3;
        } else {
            std::fprintf(stderr, "%s: cannot write to standard output\n", kTool);
            status = status == 0 ? 1 : status;
        }
    }
    return status;
}
