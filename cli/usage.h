// Usage errors in the tool's own voice.
#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace cli {

// What CLI11 refused on `app`'s command line, said as the rest of the tool says things.
std::string inOwnVoice(const CLI::ParseError& error, const CLI::App& app);
// "a command is required: list, show, ..."
std::string noCommand(const CLI::App& app);

}  // namespace cli
