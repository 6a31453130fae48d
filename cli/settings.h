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

// What a command line or a saved file asks for; unset: keep what the chip holds.
struct Wanted {
    std::optional<std::uint8_t> ioMap;
    std::optional<std::uint32_t> baudRate;  // asked for
    std::optional<std::uint16_t> divisor;   // a saved file's baud_divisor, written as it is
    std::optional<std::uint32_t> rxLed;
    std::optional<std::uint32_t> txLed;
    std::optional<bool> flow, usbcfg, sspnd, invert;
    std::optional<std::uint8_t> defaultOutputs;
    // Each wish for the one blink speed, with where it came from ("--rx-led blink-slow").
    struct Speed {
        std::string source;
        bool slow;
    };
    std::vector<Speed> speeds;
    std::vector<std::string> given;  // the keys of the settings asked for, in the table's order

    bool empty() const { return given.empty(); }
    // Refuses, as a UsageError, what the chip cannot hold at all: two blink speeds at once, since the chip
    // has one for both LEDs.
    void check() const;
    // This, with what it leaves unset taken from `below`.
    Wanted over(const Wanted& below) const;
};

struct Setting {
    const char* label;     // "io map", as show and configure print it
    const char* key;       // "io_map", in show --json and configure --from
    const char* option;    // "--io-map"
    const char* typeName;  // "BITS"
    const char* help;
    std::string (*text)(const SimpleIOConfiguration&);
    std::string (*aside)(const SimpleIOConfiguration&);  // what show prints after the value, or ""
    Json (*json)(const SimpleIOConfiguration&);
    // Reads `text` into `wanted`; returns why it was refused, "" when it was taken.
    std::string (*take)(Wanted& wanted, std::string_view text, const std::string& source);
};

const std::vector<Setting>& settings();

// The keys of show --json that describe the chip at the time and are no setting: configure --from
// passes over them.
inline constexpr const char* kDescriptionKeys[] = {"device", "port", "pins"};

// show --json's settings: every entry of the table, and baud_divisor after baud_rate.
Json settingsJson(const SimpleIOConfiguration& config);

// Reads a file that show --json wrote (or any part of its settings). Unknown keys and values the
// settings refuse are UsageErrors that name them.
Wanted readSavedSettings(const std::string& file);

// The configuration to send: `chip` with what `wanted` (checked) changes. The baud rate is `wanted`'s, or 0
// so that the library sends the divisor the chip holds.
SimpleIOConfiguration applied(const SimpleIOConfiguration& chip, const Wanted& wanted);

}  // namespace cli
