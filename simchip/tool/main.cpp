// simchip: drives the simulated bus from the shell, for demos and for the command-line tool's tests.
// Each command is a CLI11 subcommand with its own options and callback, which CLI11 runs once the whole
// line has been read. Exit status: 0 done, 1 the bus or the device failed (a missing device, a bus file
// that cannot be opened), 2 a usage error (a bad argument, or a device choice that is missing or matches
// nothing).
#include <CLI/CLI.hpp>

#include <cstdlib>
#include <iostream>
#include <string>

#include "tool.h"

namespace {

using namespace simchip::tool;

int run(int argc, char** argv) {
    CLI::App app{
        "Drives the simulated USB bus that scripts/simulated puts below the device library: plug and\n"
        "unplug MCP2200s and other devices, set input pins, EEPROM and faults, show the bus and its log."};
    app.require_subcommand(0, 1);
    // Read before any command runs: every command works on the bus it names.
    app.add_option("--bus", "The bus file (default: $SIMCHIP_BUS, else $XDG_RUNTIME_DIR/kelvaro-simchip.bus)")
        ->each([](const std::string& file) { setenv("SIMCHIP_BUS", file.c_str(), 1); });
    addShowCommand(app);
    addDeviceCommands(app);
    addFaultCommand(app);
    addEepromCommand(app);
    addBusCommands(app);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        const int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }
    if (app.get_subcommands().empty()) {
        std::cerr << "simchip: a command is required\n" << app.help();
        return 2;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    int status = 0;
    try {
        status = run(argc, argv);
    } catch (const UsageError& e) {
        std::cerr << "simchip: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "simchip: " << e.what() << "\n";
        return 1;
    }
    std::cout.flush();
    return status != 0 ? status : std::cout.good() ? 0 : 1;
}
