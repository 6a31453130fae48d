// kelvaro-cli set, clear, port and get: the pins, several in one report.
#include <memory>

#include "hex.h"
#include "settings.h"

namespace cli {
namespace {

struct PinOptions {
    std::vector<std::string> pins;
    bool dryRun = false;
};

struct PortOptions {
    std::string value;
    bool dryRun = false;
};

// One bit for each pin, so order and repeats do not matter: pins 3, 4 and 3 give 0x08 | 0x10 =
// 0x18.
std::uint8_t maskOf(const std::vector<std::string>& pins, const char* command) {
    // The PIN option is not marked as required, so CLI11 lets an empty list through and it is
    // refused here, with an example for the command.
    if (pins.empty()) {
        throw UsageError(std::string(command) + ": which pins? Give one or more, 0 to 7 (such as " + command +
                         " 3 4)");
    }
    std::uint8_t mask = 0;
    for (const std::string& pin : pins) {
        mask |= static_cast<std::uint8_t>(1U << valueOf(parsePin, pin));
    }
    return mask;
}

// `function` must not be null. Whatever is not one of the three names compared is called SSPND, so
// a further function needs a case of its own here.
std::string functionName(const char* function) {
    // As a string_view, == compares the text and not the pointers.
    const std::string_view f = function;
    return f == "rx-led"   ? "the rx LED"
           : f == "tx-led" ? "the tx LED"
           : f == "usbcfg" ? "USBCFG (USB configured)"
                           : "SSPND (USB suspend)";
}

}  // namespace

// What a latch write does not do on the pins of `mask` that are no plain outputs.
std::vector<std::string> latchNotes(const SimpleIOConfiguration& config, std::uint8_t mask) {
    std::vector<std::string> notes;
    for (unsigned pin = 0; pin < 8; ++pin) {
        if (((mask >> pin) & 1U) == 0) {
            continue;
        }
        // The function is asked for first, so a pin that is both taken and marked as an input gets
        // the one note about its function.
        if (const char* function = pinFunction(config, pin)) {
            notes.push_back(pinName(pin) + " is taken by " + functionName(function) +
                            ": the latch is written, but the pin follows the function until configure " +
                            freeingOption(function) + " frees it");
        } else if (isInput(config, pin)) {
            notes.push_back(pinName(pin) +
                            " is an input: the latch is written and drives the pin once it is an output "
                            "(configure --io-map); until then its level is what drives it from outside");
        }
    }
    return notes;
}

// Sends (or, on a dry run, prints) one SET_CLEAR_OUTPUT report and says what it did.
void writePins(const Common& common, const Chip& chip, std::uint8_t set, std::uint8_t clear, bool dryRun,
               const std::vector<std::string>& notes) {
    const SimpleIODevice& device = chip.device();
    std::uint8_t report[SIMPLEIO_REPORT_SIZE]{};
    // Encoded on a dry run too, and before anything is sent, so values the library refuses fail
    // here. These bytes are only for showing: SimpleIOChipSetClear takes the two masks, not the
    // report.
    if (!SimpleIOEncodeSetClear(set, clear, report)) {
        throw libraryError();
    }
    if (!dryRun) {
        if (!SimpleIOChipSetClear(chip.handle(), set, clear)) {
            throw libraryError();
        }
        // Reached only when the write succeeded, so a failed one does not mark the chip as
        // changed.
        markChipChanged();
    }
    // After the write, so one that failed prints no notes. They go to standard error and leave the
    // JSON below intact, which carries them as well.
    for (const std::string& note : notes) {
        printNote(note);
    }
    if (common.json) {
        printJson(Json{{"device", deviceJson(device)},
                       {"dry_run", dryRun},
                       {"set", kelvaro::bits8(set)},
                       {"clear", kelvaro::bits8(clear)},
                       {"notes", notes},
                       {"reports", Json::array({reportJson("SET_CLEAR_OUTPUT", report)})}});
        return;
    }
    // A write that was really sent prints nothing in text mode; a session's textReply turns that
    // silence into "ok".
    if (dryRun) {
        print("dry run: would send SET_CLEAR_OUTPUT " + reportText(report) + "\n" +
              "dry run: nothing sent to " + printable(device.path) + "\n");
    }
}

namespace {

void runPins(const PinOptions& o, const Common& common, bool high) {
    // The mask is built before the chip is opened, so a usage error touches no device.
    const std::uint8_t mask = maskOf(o.pins, high ? "set" : "clear");
    // Read first, to know which pins the latch does not drive; nothing is sent when that fails.
    const Chip chip(common.selection());
    const ReadBack read = chip.read();
    // The mask goes to one side and 0 to the other: "set 3 4" sends set 0x18 and clear 0, "clear 3
    // 4" the reverse. Pins not named are in neither mask.
    writePins(common, chip, high ? mask : 0, high ? 0 : mask, o.dryRun, latchNotes(read.config, mask));
}

void runPort(const PortOptions& o, const Common& common) {
    if (o.value.empty()) {
        throw UsageError("port: give a VALUE, 0 to 255: bit n drives GPn (decimal, 0x hex or 0b binary)");
    }
    const std::uint8_t value = valueOf(parsePortValue, o.value);
    const Chip chip(common.selection());
    // Each of the eight bits falls in exactly one mask: 0xA5 sets 0xA5 and clears 0x5A. ~ works on
    // an int, so the cast is needed to keep the low eight bits. The notes are empty because the
    // configuration is not read here.
    writePins(common, chip, value, static_cast<std::uint8_t>(~value), o.dryRun, {});
}

void runGet(const std::vector<std::string>& pins, const Common& common) {
    // Called only for its refusal of an empty list. The mask is dropped because it would lose the
    // order and the repeats that the output keeps.
    maskOf(pins, "get");
    // One read serves all the pins, so their levels belong to the same reading. The temporary Chip
    // is gone after this statement; only the ReadBack is used from here on.
    const ReadBack chip = Chip(common.selection()).read();
    Json levels = Json::array();
    std::string text;
    for (const std::string& name : pins) {
        const unsigned pin = valueOf(parsePin, name);
        // With port 0x10, pin 4 gives 1 and pin 3 gives 0.
        const unsigned level = (chip.port >> pin) & 1U;
        text += (text.empty() ? "" : " ") + std::to_string(level);
        const char* function = pinFunction(chip.config, pin);
        levels.push_back(Json{{"pin", pin},
                              {"name", pinName(pin)},
                              {"direction", isInput(chip.config, pin) ? "input" : "output"},
                              {"function", function != nullptr ? Json(function) : Json(nullptr)},
                              {"level", level}});
    }
    if (common.json) {
        // One shape however many pins: a script reads "pins" alike for one and for several.
        printJson(Json{{"device", deviceJson(chip.device)}, {"pins", levels}});
    } else {
        print(text + "\n");
    }
}

// The check runs on each word during the parse, but the words are kept as text and parsed again
// when the command runs. `pins` is bound by reference and must live until then.
CLI::Option* addPins(CLI::App* command, std::vector<std::string>& pins, const char* what) {
    return command->add_option("PIN", pins, what)->type_name("")->check(checkedBy(parsePin));
}

CLI::Option* addDryRun(CLI::App* command, bool& dryRun) {
    return command->add_flag("--dry-run", dryRun,
                             "Print the report that would be sent, in hex, and send nothing");
}

}  // namespace

// The callbacks run during app.parse, long after this function has returned. They share ownership
// of their options but hold `common` by reference, so the caller must keep it alive until the
// parse is over.
void addPinCommands(CLI::App& app, const Common& common) {
    for (const bool high : {true, false}) {
        // Made anew on each pass, so set and clear do not share a list of pins.
        auto o = std::make_shared<PinOptions>();
        CLI::App* command =
            app.add_subcommand(high ? "set" : "clear", high ? "Drive pins high, all in one report"
                                                            : "Drive pins low, all in one report");
        addPins(command, o->pins, "Pins, 0 to 7 or GP0 to GP7");
        addDryRun(command, o->dryRun);
        command->callback([o, &common, high] { runPins(*o, common, high); });
    }

    auto port = std::make_shared<PortOptions>();
    CLI::App* command =
        app.add_subcommand("port", "Set all eight output latches at once: bit n of VALUE drives GPn");
    command->add_option("VALUE", port->value, "0 to 255: decimal, 0x hex or 0b binary")
        ->type_name("")
        ->check(checkedBy(parsePortValue));
    addDryRun(command, port->dryRun);
    command->callback([port, &common] { runPort(*port, common); });

    auto pins = std::make_shared<std::vector<std::string>>();
    command = app.add_subcommand("get", "Print the level of each pin given, 0 or 1 (inputs included)");
    addPins(command, *pins, "Pins, 0 to 7 or GP0 to GP7; the levels print in this order");
    command->callback([pins, &common] { runGet(*pins, common); });
}

}  // namespace cli
