// What the simchip command's pieces share: its usage error, the readings of its arguments, the choice of
// a device, and the function that adds each command, with its own options and callback.
#pragma once

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "simchip.h"

namespace simchip::tool {

// A usage error found once the command line is read (a bad value, a device choice that matches
// nothing): exit status 2, as CLI11's own parse errors. Any other exception is a failure of the bus or
// a device: exit status 1.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// 0x hex, 0b binary or decimal, within [0, max].
unsigned parseNumber(const std::string& text, unsigned max, const std::string& what);
// Two 16-bit hexadecimal numbers, "04D8:00DF"; `form` names them in the message.
std::pair<std::uint16_t, std::uint16_t> parseHexPair(const std::string& text, const std::string& option,
                                                     const std::string& form);
// Eight binary digits, GP7 first.
std::uint8_t parseIoMap(const std::string& text);
// "5s", "1500ms", or a plain number of seconds; 1 ms to 1 hour.
std::chrono::milliseconds parseDuration(const std::string& text);

// "/dev/hidraw0 04D8:00DF mcp2200 serial SIM00001".
std::string describe(const State& state);
// The device a command is about: the one named by serial number or node, else the only one on the bus.
Chip pick(const std::string& choice);
// Adds -d/--device to a command; the returned string holds the choice once the line is read.
std::shared_ptr<std::string> addDeviceOption(CLI::App* command);

void addShowCommand(CLI::App& app);
void addDeviceCommands(CLI::App& app);  // plug, unplug, replug, remove, usb-time, input
void addFaultCommand(CLI::App& app);
void addEepromCommand(CLI::App& app);
void addBusCommands(CLI::App& app);  // log, reset, clear, path

}  // namespace simchip::tool
