// The chip's configuration as the tool shows, changes, compares and restores it: one table of settings
// serves show (text and JSON), configure's options, configure --from and the changes configure prints.
#pragma once

#include <simpleio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command.h"

namespace cli {

struct Setting {
    const char* label;     // "io map", as show and configure print it; nullptr: shown in its group's row
    const char* key;       // "io_map", in show --json and configure --from
    const char* option;    // "--io-map"; nullptr: read from saved files only
    const char* typeName;  // "BITS"
    const char* help;
    // Rows that write the same part of the chip: given on the command line, one hides the others of a
    // saved file; given together, they must agree. nullptr: a group of its own.
    const char* group;
    // Who shares it ("both LEDs"), when it is one setting of the chip for several things; else nullptr.
    const char* sharedBy;
    std::string (*text)(const SimpleIOConfiguration&);
    std::string (*aside)(const SimpleIOConfiguration&);  // what show prints after the value, or ""
    Json (*json)(const SimpleIOConfiguration&);
    // Why `text` is refused, "" when it is taken.
    std::string (*check)(std::string_view text);
    // Writes a checked `text` into the configuration to send.
    void (*put)(SimpleIOConfiguration&, std::string_view text);
    // The key and value of another row that `text` asks for too (blink-slow: blink_speed slow); else {}.
    std::pair<const char*, const char*> (*implies)(std::string_view text);
    // A note on what the chip makes of a checked `text` ("" when it does just that).
    std::string (*note)(std::string_view text);
};

const std::vector<Setting>& settings();

// The keys of show --json that describe the chip at the time and are no setting: configure --from
// passes over them.
inline constexpr const char* kDescriptionKeys[] = {"device", "port", "pins"};

// show --json's settings, one entry a row.
Json settingsJson(const SimpleIOConfiguration& config);

// One value asked for a row: as typed (a saved file's value as it would be typed), where it came from
// ("--rx-led blink-slow"), and from which layer (0 the command line, 1 a saved file: the lower wins).
struct Wish {
    std::string text;
    std::string source;
    int layer = 0;
};

// What a configure asks for, row by row of the table, before it is resolved.
struct Wanted {
    std::vector<std::vector<Wish>> rows = std::vector<std::vector<Wish>>(settings().size());
    void add(std::size_t row, Wish wish) { rows[row].push_back(std::move(wish)); }
    void add(const Wanted& other);  // all of other's wishes
};

// What configure will write: one text for each row asked, checked against each other.
struct Plan {
    std::vector<std::optional<std::string>> texts;
    std::vector<bool> asked;  // a row of the text, asked itself or through a row of its group
    std::vector<std::string> notes;
    bool empty() const;
};

// Resolves `wanted`: what a row implies is added, the lowest layer of a group wins, and two values for
// one row, or two rows of a group that disagree, are a UsageError that names them.
Plan planned(const Wanted& wanted);

// Reads a file (or "-", standard input) that show --json wrote, or any part of its settings, as layer 1.
// Anything but a regular file, more than a saved file's size, unknown keys and values the settings
// refuse are UsageErrors that name them.
Wanted readSavedSettings(const std::string& file);

// The configuration to send: `chip` with what `plan` changes.
SimpleIOConfiguration applied(const SimpleIOConfiguration& chip, const Plan& plan);

}  // namespace cli
