// What every command shares: the options that every command takes, the way it prints, and the function
// that adds each command, with its own options and callback, to the command line.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "chip.h"

namespace cli {

using Json = nlohmann::ordered_json;

inline constexpr const char* kTool = "kelvaro-cli";

// --id, --serial, --path and --json: taken by every command, before its name or after it.
struct Common {
    std::string id = idsText(kFactoryIds);
    std::string serial;
    std::string path;
    bool json = false;
    const CLI::Option* serialOption = nullptr;
    const CLI::Option* pathOption = nullptr;

    // The chip they choose; an empty --serial or --path, or one too long for any chip, is a usage error.
    Selection selection() const;
};

// Adds the common options to the tool itself, in the group that every command's help shows.
void addCommonOptions(CLI::App& app, Common& common);
inline constexpr const char* kCommonGroup = "Every command takes, before or after its name";

void addListCommand(CLI::App& app, const Common& common);
void addShowCommand(CLI::App& app, const Common& common);
void addConfigureCommand(CLI::App& app, const Common& common);
void addPinCommands(CLI::App& app, const Common& common);  // set, clear, port, get
void addWatchCommand(CLI::App& app, const Common& common);
void addDoctorCommand(CLI::App& app, const Common& common);
void addTtyCommand(CLI::App& app, const Common& common);
void addWriteCommand(CLI::App& app, const Common& common);   // pins at mixed levels, in one report
void addEepromCommand(CLI::App& app, const Common& common);  // read, write, save, load

// What a latch write does not do on the pins of `mask` that are no plain outputs, as notes.
std::vector<std::string> latchNotes(const SimpleIOConfiguration& config, std::uint8_t mask);
// Sends (or, on a dry run, prints) one SET_CLEAR_OUTPUT report, prints `notes`, and says what it did.
void writePins(const Common& common, const Chip& chip, std::uint8_t set, std::uint8_t clear, bool dryRun,
               const std::vector<std::string>& notes);

// A CLI11 check from one of our parsers, so a refused value is reported as "<argument>: <why>".
template <typename Parse>
CLI::Validator checkedBy(Parse parse) {
    return CLI::Validator([parse](std::string& text) { return parse(text).error; }, "");
}

// The value of a text that its parser's check has already accepted.
template <typename Parse>
auto valueOf(Parse parse, const std::string& text) {
    return *parse(text).value;
}

// The command line as CLI11 is to read it, checked before: flags take no value ("--dry-run=0" is refused,
// not read as "no dry run"); "--serial=" is the empty value, as "--serial ''" is; and "--" ends the
// options, the tool's own too: no argument after it is read as one.
std::vector<std::string> checkedArguments(const CLI::App& app, int argc, char** argv);

// The candidate nearest to `word` (a typing slip, or the start of one of them), or "" when none is near.
std::string closest(std::string_view word, const std::vector<std::string>& candidates);

// ---- output

void print(const std::string& text);       // to standard output, as it is
void printJson(const Json& document);      // one document, indented
void printJsonLine(const Json& document);  // one document on one line, flushed (watch)
// The chip was changed: from here on, output that cannot be written is told apart from a failure that
// left the chip as it was (exit status 3).
void markChipChanged();
bool chipChanged();
// A note about what a command did, on standard error: "kelvaro-cli: note: ...".
void printNote(const std::string& text);
// Text cells padded to their column's display width, two spaces apart.
std::string table(const std::vector<std::vector<std::string>>& rows);

Json deviceJson(const SimpleIODevice& device);
// The report bytes of a dry run, "08 00 ...", and their JSON entry {"command", "bytes"}.
std::string reportText(const std::uint8_t* report);
Json reportJson(const char* command, const std::uint8_t* report);

// Under --json a failure prints this document on standard output, besides its line on standard error:
// {"error": {"status": 1, 2 or 3, "kind": "device", "usage" or "output", "reason": its name (the
// library's kind, or the tool's own), "message": the line}}.
Json errorJson(int status, const std::string& message, const std::string& reason);
// The reason's name of a device failure: the library's kind ("timeout"), else the tool's ("ambiguous").
std::string reasonOf(const DeviceError& error);

}  // namespace cli
