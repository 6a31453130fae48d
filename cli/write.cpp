// kelvaro-cli write: pins high and low at once, in one SET_CLEAR_OUTPUT report, written as gpioset takes
// them (GP3=1 4=0).
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "hex.h"

namespace cli {
namespace {

struct WriteOptions {
    std::vector<std::string> assignments;
    bool dryRun = false;
};

struct Assignment {
    unsigned pin = 0;
    bool high = false;
};

Parsed<Assignment> parseAssignment(std::string_view text) {
    const std::size_t equals = text.find('=');
    const std::string_view value = equals == std::string_view::npos ? "" : text.substr(equals + 1);
    if (equals == std::string_view::npos || (value != "0" && value != "1")) {
        return {std::nullopt, inQuotes(text) + " is not PIN=LEVEL (such as GP3=1 or 4=0; the level 0 or 1)"};
    }
    const Parsed<unsigned> pin = parsePin(text.substr(0, equals));
    if (!pin.value) {
        return {std::nullopt, pin.error};
    }
    return {Assignment{*pin.value, value == "1"}, {}};
}

void runWrite(const WriteOptions& o, const Common& common) {
    if (o.assignments.empty()) {
        throw UsageError("write: which pins? Give PIN=LEVEL for each, such as write GP3=1 4=0");
    }
    std::uint8_t set = 0;
    std::uint8_t clear = 0;
    for (const std::string& text : o.assignments) {
        const Assignment a = valueOf(parseAssignment, text);
        const auto bit = static_cast<std::uint8_t>(1U << a.pin);
        if (((a.high ? clear : set) & bit) != 0) {
            throw UsageError("write: " + pinName(a.pin) + " is given both 1 and 0");
        }
        (a.high ? set : clear) |= bit;
    }
    // Read first, as set and clear do, to say which pins the latch does not drive; nothing is sent when
    // that fails. A session reads once, as for set and clear.
    const std::shared_ptr<const Chip> chip = openChip(common.selection());
    const SimpleIOConfiguration config = knownConfiguration(*chip);
    writePins(common, *chip, set, clear, o.dryRun,
              latchNotes(config, static_cast<std::uint8_t>(set | clear)));
}

}  // namespace

void addWriteCommand(CLI::App& app, const Common& common) {
    auto o = std::make_shared<WriteOptions>();
    CLI::App* command =
        app.add_subcommand("write", "Drive some pins high and others low, all in one report (GP3=1 4=0)");
    command->add_option("PIN=LEVEL", o->assignments, "A pin, 0 to 7 or GP0 to GP7, and its level, 0 or 1")
        ->type_name("")
        ->check(checkedBy(parseAssignment));
    command->add_flag("--dry-run", o->dryRun,
                      "Print the report that would be sent, in hex, and send nothing");
    command->callback([o, &common] { runWrite(*o, common); });
}

}  // namespace cli
