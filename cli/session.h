// kelvaro-cli session: the tool's own commands read from standard input, one a line, in one process, each
// answered by one line on standard output. Each line is parsed and run by the same command line as the
// tool's arguments are, so every command the tool has is a session's command too.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "command.h"

namespace cli {

// How one command line ended: 0, 1 or 2 as the tool's exit status; for a failure its message (a usage
// error's second line says where the usage is), the reason's name for scripts, and whether its JSON
// document was printed already; and whether it was asked for JSON.
struct LineOutcome {
    int status = 0;
    std::string message;
    std::string reason;
    bool documented = false;
    bool json = false;
};

// Thrown by a session that ends on a failed line (--stop-on-error): that line was answered already.
struct SessionEnd {
    int status;
};

// Runs one command line, the words after the tool's name, with `preset`'s common options as the defaults
// of its own; it reports nothing itself.
using CommandLine = std::function<LineOutcome(const std::vector<std::string>& words, const Common* preset)>;

// `session`, for the tool's own command line; `runLine` runs each line read.
void addSessionCommand(CLI::App& app, const Common& common, CommandLine runLine);

// The command line of one session line: `sleep SECONDS` added, and the commands that cannot answer with one
// line (watch runs until stopped) refused.
void fitForSession(CLI::App& app, const Common& common);

// Whether a session is running in this process.
bool inSession();

// ---- What a session keeps between its lines, so that a pin line sends only its report. Outside a
// session each of these keeps nothing.

// The chip that an earlier line opened with this selection, or none.
std::shared_ptr<const Chip> keptChip(const Selection& selection);
// Keeps `chip` for later lines with this selection, in place of (and closing) any kept before.
void keepChip(const Selection& selection, std::shared_ptr<const Chip> chip);
// Lets the kept chip and its configuration go: a failed line may have left either other than kept.
void forgetChip();
// What was read from, or confirmed by, the kept chip; nothing for another chip.
void keepReading(const Chip& chip, const SimpleIOConfiguration& config);
std::optional<SimpleIOConfiguration> keptConfiguration(const Chip& chip);

// Whether `note` was printed already in this session, marking it printed: each note comes once.
bool notedBefore(const std::string& note);

// Output of the running line is held for its reply instead of printed; true when it was taken.
bool heldForReply(const std::string& text);

}  // namespace cli
