// The simchip commands about the bus as a whole: its log, its reset, its file.
#include <iostream>
#include <string>

#include "tool.h"

namespace simchip::tool {

namespace {

// With no device named, both branches act on the log of the whole bus and skip pick, so several
// devices on the bus are no error.
void log(const std::string& device, bool clear) {
    if (clear) {
        if (device.empty())
            Bus::clearLog();
        else
            pick(device).clearLog();
        return;
    }
    for (const std::string& line : device.empty() ? Bus::log() : pick(device).log())
        std::cout << line << "\n";
}

}  // namespace

// The flags live in shared pointers because CLI11 writes to them and runs the callbacks during the
// parse, after this function has returned. Each callback captures its pointers by value, which
// keeps them alive as long as the callback.
void addBusCommands(CLI::App& app) {
    auto clear = std::make_shared<bool>(false);
    CLI::App* logCommand = app.add_subcommand("log", "Print the commands the chips received, oldest first");
    auto device = addDeviceOption(logCommand);
    logCommand->add_flag("--clear", *clear, "Empty the log instead");
    logCommand->callback([device, clear] { log(*device, *clear); });

    auto quiet = std::make_shared<bool>(false);
    CLI::App* resetCommand = app.add_subcommand(
        "reset", "Back to one chip fresh from the factory, logging to stderr, and an empty log");
    resetCommand->add_flag("--quiet", *quiet, "The factory chip does not log to stderr");
    resetCommand->callback([quiet] {
        Bus::reset();
        // Runs after the reset, since front() needs the chip that the reset puts on the bus.
        if (*quiet)
            Bus::devices().front().setLogToStderr(false);
    });

    app.add_subcommand("clear", "Remove every device from the bus")->callback([] { Bus::clear(); });
    app.add_subcommand("path", "Print the bus file's path")->callback([] {
        std::cout << Bus::path() << "\n";
    });
}

}  // namespace simchip::tool
