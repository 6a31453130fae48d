// simchip: drives the simulated bus from the shell, for demos and for the command-line tool's tests.
// Exit status: 0 done, 1 the bus or the device failed (a missing device, a bus file that cannot be
// opened), 2 a usage error (a bad argument, or a device choice that is missing or matches nothing).
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "hex.h"
#include "mcp2200.h"
#include "simchip.h"
#include "simpleio.h"

namespace {

using simchip::Bus;
using simchip::Chip;
using simchip::Fault;
using simchip::Kind;
// A usage error found after parsing is thrown as CLI11's CLI::ValidationError, the kind CLI11 itself
// throws for a bad value (exit status 2); any other exception is a failure of the bus or a device (exit
// status 1).

constexpr Fault kFaults[] = {Fault::None,    Fault::Absent,     Fault::RefuseOpen,   Fault::WriteError,
                             Fault::NoReply, Fault::ShortReply, Fault::GarbageReply, Fault::Acknowledge};

// 0x hex, 0b binary or decimal, within [0, max].
unsigned parseNumber(const std::string& text, unsigned max, const std::string& what) {
    // A leading zero alone does not mean octal: "010" is ten. The prefix tests need more than two
    // characters, so a bare "0x" stays decimal and is refused below for its 'x'.
    int base = 10;
    std::string digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits = digits.substr(2);
    } else if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'b' || digits[1] == 'B')) {
        base = 2;
        digits = digits.substr(2);
    }
    // The text is checked before std::stoul sees it, because std::stoul skips leading spaces,
    // accepts a sign (it would wrap "-1" to a huge value) and stops quietly at the first bad
    // character. The limit of ten digits is counted after the prefix is removed and applies to
    // each base.
    if (digits.empty() ||
        digits.find_first_not_of(base == 16  ? "0123456789abcdefABCDEF"
                                 : base == 2 ? "01"
                                             : "0123456789") != std::string::npos ||
        digits.size() > 10) {
        throw CLI::ValidationError(what + " '" + text + "' is not a number (decimal, 0x hex or 0b binary)");
    }
    // For example "0x1F" arrives here as "1F" with base 16 and gives 31. The comparison with max
    // is made on the unsigned long, before the cast, so a value too wide for unsigned is refused
    // and not cut down to a small one that would pass.
    const unsigned long value = std::stoul(digits, nullptr, base);
    if (value > max)
        throw CLI::ValidationError(what + " " + text + " is out of range 0 to " + std::to_string(max));
    return static_cast<unsigned>(value);
}

// Two 16-bit hexadecimal numbers, "04D8:00DF"; `form` names them in the message.
std::pair<std::uint16_t, std::uint16_t> parseHexPair(const std::string& text, const std::string& option,
                                                     const std::string& form) {
    // Splits at the first colon. In "1:2:3" the second part is "2:3", which fails the digit check,
    // so extra colons are refused too.
    const auto colon = text.find(':');
    // Converts one side of the pair. At most four hex digits means at most 0xFFFF, so the cast to
    // 16 bits loses nothing. The message quotes the whole text, not just the failing half.
    const auto hex = [&](const std::string& part) {
        if (part.empty() || part.size() > 4 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            throw CLI::ValidationError(option + " '" + text + "' is not " + form);
        return static_cast<std::uint16_t>(std::stoul(part, nullptr, 16));
    };
    // Without a colon there are no two halves to convert. The empty part always makes the lambda
    // throw, which reuses its message, so the line below can rely on a valid colon position.
    if (colon == std::string::npos)
        hex("");
    return {hex(text.substr(0, colon)), hex(text.substr(colon + 1))};
}

// Eight binary digits, GP7 first.
std::uint8_t parseIoMap(const std::string& text) {
    // The length must be exact because each digit's place names its pin: the first digit becomes
    // bit 7. "10000000" gives 128 (GP7 alone an input) and "00000001" gives 1 (GP0 alone).
    if (text.size() != 8 || text.find_first_not_of("01") != std::string::npos)
        throw CLI::ValidationError("--io-map '" + text +
                                   "' is not eight binary digits, GP7 first (1 = input)");
    return static_cast<std::uint8_t>(std::stoul(text, nullptr, 2));
}

// "5s", "1500ms", or a plain number of seconds.
std::chrono::milliseconds parseDuration(const std::string& text) {
    // std::stod stores in end how many characters it used, and what follows them is the unit.
    // "1500ms" gives 1500 with end 4 and the unit "ms"; "5" leaves an empty unit, which counts as
    // seconds.
    std::size_t end = 0;
    double value = 0;
    try {
        value = std::stod(text, &end);
    } catch (const std::exception&) {
        // Text that does not start with a number, or whose number a double cannot hold, ends up
        // with the unit "?". That matches no known unit, so it gets the same message as a wrong
        // unit.
        end = 0;
    }
    const std::string unit = end > 0 ? text.substr(end) : "?";
    double ms = 0;
    if (unit.empty() || unit == "s")
        ms = value * 1000;
    else if (unit == "ms")
        ms = value;
    else
        throw CLI::ValidationError("duration '" + text +
                                   "' is not a number of seconds (5, 5s) or milliseconds (1500ms)");
    // Written as a negated range so that NaN, which std::stod accepts as "nan", is refused as
    // well: each comparison with NaN is false. Infinity fails the upper bound. The limits hold
    // after conversion, so "0.0005s" (0.5 ms) is too short.
    if (!(ms >= 1 && ms <= 3'600'000))
        throw CLI::ValidationError("duration '" + text + "' is out of range 1 ms to 1 hour");
    // The cast drops any fraction of a millisecond: "1.5ms" becomes 1 ms. The range check above
    // keeps the result at 1 or more.
    return std::chrono::milliseconds(static_cast<long long>(ms));
}

std::string idsOf(const Chip& chip) {
    return kelvaro::idsText(chip.vendorId(), chip.productId());
}

// One line that identifies a device, shared by the listing in show, the line plug prints and the
// list of choices in pick's message.
std::string describe(const Chip& chip) {
    return chip.path() + " " + idsOf(chip) + " " + simchip::name(chip.kind()) + " serial " +
           chip.serialNumber();
}

// The device a command is about: the one named by serial number or node, else the only one on the bus.
Chip pick(const std::string& choice) {
    // Works on one list of devices taken at the start, so the search, the count and the list in
    // the message agree with each other. An empty choice stands for a --device option that was not
    // given.
    const std::vector<Chip> devices = Bus::devices();
    if (!choice.empty()) {
        // The serial number and the node are both tried on each device in list order, and the
        // first device that matches either wins.
        for (const Chip& chip : devices) {
            if (chip.serialNumber() == choice || chip.path() == choice)
                return chip;
        }
        throw std::runtime_error("no device with serial number or node '" + choice + "' on the bus " +
                                 Bus::path());
    }
    // Leaving out --device is accepted only when it is unambiguous. With two or more devices
    // nothing is guessed: the user gets a usage error listing each candidate.
    if (devices.size() == 1)
        return devices.front();
    if (devices.empty())
        throw std::runtime_error("the bus " + Bus::path() + " is empty");
    // Each entry starts with its own line break, so the list can be appended straight after the
    // colon of the message.
    std::string list;
    for (const Chip& chip : devices)
        list += "\n  " + describe(chip);
    throw CLI::ValidationError(
        "several devices on the bus; choose one with --device SERIAL or --device NODE:" + list);
}

// Adds the default outputs, as eight bits, to the library's own text for a configuration. The
// qualified call names the library's function, not the describe for a Chip above.
std::string configText(const simchip::Config& c) {
    return simchip::describe(c) + " default_outputs=" + kelvaro::bits8(c.defaultOutputs);
}

// Builds the object for one device in the --json listing. The vendor and product ids appear both
// as numbers and, under "id", as the text that describe prints. The configuration, latch and
// levels are written for each kind of device, while the plain listing prints them for an MCP2200
// only.
nlohmann::json toJson(const Chip& chip) {
    // The configuration and counters are fetched once into locals, so the fields of each group
    // come from a single call. The baud rate is not stored: it is worked out from the divisor
    // below.
    const simchip::Config c = chip.config();
    const simchip::Counters n = chip.counters();
    return {
        {"path", chip.path()},
        {"kind", simchip::name(chip.kind())},
        {"vendor_id", chip.vendorId()},
        {"product_id", chip.productId()},
        {"id", idsOf(chip)},
        {"serial_number", chip.serialNumber()},
        {"manufacturer", chip.manufacturer()},
        {"product", chip.product()},
        {"plugged", chip.plugged()},
        {"fault", simchip::name(chip.fault())},
        {"pending_stalls", chip.pendingStalls()},
        {"unplugs_after", chip.unplugsAfter() ? nlohmann::json(*chip.unplugsAfter()) : nlohmann::json()},
        {"replugs_after", chip.replugsAfter() ? nlohmann::json(*chip.replugsAfter()) : nlohmann::json()},
        {"short_reply_bytes", chip.shortReplyLength()},
        {"input_queue_limit", chip.inputQueueLimit()},
        {"usage_page", chip.usage().page},
        {"usage", chip.usage().usage},
        {"logs_to_stderr", chip.logsToStderr()},
        {"usb_time", chip.keepsUsbTime()},
        {"config",
         {{"io_map", c.ioMap},
          {"alt_pins", c.altPins},
          {"default_outputs", c.defaultOutputs},
          {"alt_options", c.altOptions},
          {"divisor", c.divisor},
          {"baud_rate", simchip::mcp2200::baudRateOf(c.divisor)}}},
        {"latch", chip.latch()},
        {"input_levels", chip.inputLevels()},
        {"pin_levels", chip.pinLevels()},
        {"counters",
         {{"opens", n.opens},
          {"reports_written", n.reportsWritten},
          {"reports_read", n.reportsRead},
          {"read_timeouts", n.readTimeouts},
          {"failed_writes", n.failedWrites}}},
    };
}

void show(bool json) {
    const std::vector<Chip> devices = Bus::devices();
    if (json) {
        // Made an array explicitly, because a default json value is null: an empty bus must print
        // "devices": [] so that scripts can loop over it without a special case.
        nlohmann::json list = nlohmann::json::array();
        for (const Chip& chip : devices)
            list.push_back(toJson(chip));
        std::cout << nlohmann::json{{"bus", Bus::path()}, {"devices", list}}.dump(2) << "\n";
        return;
    }
    std::cout << "bus " << Bus::path() << (devices.empty() ? ": empty\n" : "\n");
    for (const Chip& chip : devices) {
        std::cout << describe(chip) << (chip.plugged() ? ", plugged" : ", unplugged") << ", fault "
                  << simchip::name(chip.fault());
        // From here on a state is mentioned only when it applies, which keeps the line of an
        // ordinary device short.
        if (chip.pendingStalls() > 0)
            std::cout << ", " << chip.pendingStalls() << " stalled writes pending";
        if (chip.fault() == Fault::ShortReply)
            std::cout << " (" << chip.shortReplyLength() << " bytes)";
        // The test is whether a countdown is set, not whether it is above zero, so a countdown
        // that stands at 0 is still shown. The same holds for the replug countdown below.
        if (const auto left = chip.unplugsAfter())
            std::cout << ", unplugs after " << *left << " more reports";
        if (const auto left = chip.replugsAfter())
            std::cout << ", replugs after " << *left << " more reports";
        std::cout << (chip.logsToStderr() ? ", logs to stderr" : "")
                  << (chip.keepsUsbTime() ? ", keeps USB time" : "") << "\n";
        std::cout << "  \"" << chip.manufacturer() << "\" \"" << chip.product() << "\"\n";
        // The configuration, latch and pin levels are shown for an MCP2200 alone; the counters
        // after them are printed for each device.
        if (chip.kind() == Kind::Mcp2200) {
            std::cout << "  config " << configText(chip.config()) << "\n";
            std::cout << "  latch " << kelvaro::bits8(chip.latch()) << " inputs "
                      << kelvaro::bits8(chip.inputLevels()) << " pins " << kelvaro::bits8(chip.pinLevels())
                      << "\n";
        }
        const simchip::Counters n = chip.counters();
        std::cout << "  counters opens=" << n.opens << " reports_written=" << n.reportsWritten
                  << " reports_read=" << n.reportsRead << " read_timeouts=" << n.readTimeouts
                  << " failed_writes=" << n.failedWrites << "\n";
    }
}

// What the plug command's options were given as, still unparsed. An empty string means the option
// was left out, and plug then does not call the matching builder method, so the builder's default
// stands.
struct PlugOptions {
    bool keyboard = false;
    std::string ids, usage, serial, manufacturer, product, ioMap, baud, latch, inputs;
    bool log = false;
    bool usbTime = false;
};

// Turns the options into builder calls and puts the device on the bus as the last step. Each bad
// value throws before builder.plug() is reached, so a usage error never gets as far as plugging a
// device.
void plug(const PlugOptions& o) {
    simchip::Builder builder;
    builder.kind(o.keyboard ? Kind::Keyboard : Kind::Mcp2200).logToStderr(o.log).usbTime(o.usbTime);
    if (!o.ids.empty()) {
        const auto [vendor, product] =
            parseHexPair(o.ids, "--id", "VID:PID in hexadecimal, such as 04D8:00DF");
        // The ids go to the builder only when --id was given, so otherwise the choice of kind made
        // above decides them. The usage below works the same way.
        builder.ids(vendor, product);
    }
    if (!o.usage.empty()) {
        const auto [page, usage] =
            parseHexPair(o.usage, "--usage", "PAGE:USAGE in hexadecimal, such as 0001:0002 for a mouse");
        builder.usage(page, usage);
    }
    if (!o.serial.empty())
        builder.serialNumber(o.serial);
    if (!o.manufacturer.empty())
        builder.manufacturer(o.manufacturer);
    if (!o.product.empty())
        builder.product(o.product);
    // Starts from the default configuration and changes only the IO map and the divisor, the two
    // parts of it that the options can set. It is handed to the builder even if neither was given.
    simchip::Config config;
    if (!o.ioMap.empty())
        config.ioMap = parseIoMap(o.ioMap);
    if (!o.baud.empty()) {
        // The chip's configuration holds a divisor, not a rate, so the rate is converted here.
        // parseNumber already refuses rates above the maximum; a rate with no divisor comes back
        // empty and gets the message with both limits.
        const auto divisor =
            simchip::mcp2200::divisorFor(parseNumber(o.baud, SIMPLEIO_MAX_BAUD_RATE, "--baud"));
        if (!divisor)
            throw CLI::ValidationError("--baud " + o.baud + " is out of range " +
                                       std::to_string(SIMPLEIO_MIN_BAUD_RATE) + " to " +
                                       std::to_string(SIMPLEIO_MAX_BAUD_RATE));
        config.divisor = *divisor;
    }
    builder.config(config);
    // The limit of 255 makes the cast to eight bits exact. Bit n belongs to GPn, so "0x81" sets
    // GP7 and GP0.
    if (!o.latch.empty())
        builder.latch(static_cast<std::uint8_t>(parseNumber(o.latch, 255, "--latch")));
    if (!o.inputs.empty())
        builder.inputLevels(static_cast<std::uint8_t>(parseNumber(o.inputs, 255, "--inputs")));
    // Serial numbers are one of the ways pick finds a device, and it takes the first match, so a
    // second device with the same number could not be chosen by it. Only a number given with
    // --serial is checked.
    if (!o.serial.empty() && Bus::find(o.serial))
        throw CLI::ValidationError("a device with serial number " + o.serial + " is already on the bus");
    const Chip chip = builder.plug().release();
    std::cout << describe(chip) << "\n";
}

// What was typed after the fault command. The value stays text because its meaning depends on the
// name: a duration, a number of reports or a number of bytes. Only stall uses writes.
struct FaultOptions {
    std::string name, value;
    unsigned writes = 1;
};

// Handles the names that take a value first, each returning when done, and leaves the plain faults
// to the table at the end. The device is picked before the value is parsed, so a missing device is
// reported ahead of a bad value.
void fault(const std::string& device, const FaultOptions& o) {
    Chip chip = pick(device);
    if (o.name == "stall") {
        chip.stallWrites(parseDuration(o.value.empty() ? "5s" : o.value), o.writes);
        return;
    }
    // The number of reports has no default, unlike the duration of a stall, so an empty value is a
    // usage error. Zero is accepted and passed on.
    if (o.name == "unplug-after" || o.name == "replug-after") {
        if (o.value.empty())
            throw CLI::ValidationError(o.name + " needs the number of reports, such as: simchip fault " +
                                       o.name + " 2");
        const unsigned reports = parseNumber(o.value, 1'000'000, o.name);
        if (o.name == "unplug-after")
            chip.unplugAfter(reports);
        else
            chip.replugAfter(reports);
        return;
    }
    // Only short-reply with a value is handled here. Without one it goes on to the loop below and
    // is injected like any other fault, leaving the length to the library.
    if (o.name == simchip::name(Fault::ShortReply) && !o.value.empty()) {
        // The wide limit here lets the check below report the real range: "16" passes parseNumber
        // and is then refused with "out of range 1 to 15".
        const unsigned bytes = parseNumber(o.value, 1'000'000, "short-reply");
        if (bytes < 1 || bytes > 15)
            throw CLI::ValidationError("short-reply " + o.value + " is out of range 1 to 15");
        chip.injectShortReply(bytes);
        return;
    }
    // The names that take a value have returned by now, so a value that is still present belongs
    // to a fault that cannot use it. It is refused, not ignored.
    if (!o.value.empty())
        throw CLI::ValidationError("the fault " + o.name + " takes no value");
    for (Fault f : kFaults) {
        if (o.name == simchip::name(f)) {
            // "none" is in the table so that it is offered and matched like the others, but it
            // clears the current fault and is not injected as one.
            if (f == Fault::None)
                chip.clearFault();
            else
                chip.inject(f);
            return;
        }
    }
    // The command line already limits the name to faultNames(), which is built from the same table
    // plus the three names handled above. This is reached only if the two stop agreeing.
    throw CLI::ValidationError("unknown fault '" + o.name + "'");
}

// The names the command line accepts. The table supplies the plain faults, so a new entry there is
// offered and handled at once; the three added by hand are not Fault values and must match the
// strings that fault compares with.
std::vector<std::string> faultNames() {
    std::vector<std::string> names;
    for (Fault f : kFaults)
        names.emplace_back(simchip::name(f));
    names.emplace_back("stall");
    names.emplace_back("unplug-after");
    names.emplace_back("replug-after");
    return names;
}

}  // namespace

// Declares the commands, parses the arguments, then runs the one command chosen. CLI11 keeps
// references to the variables bound to options, so they are locals of main that outlive the parse.
int main(int argc, char** argv) {
    CLI::App app{
        "Drives the simulated USB bus that scripts/simulated puts below the device library: plug and\n"
        "unplug MCP2200s and other devices, set input pins and faults, show the bus and its log."};
    // Zero commands is allowed here so that main can answer that case itself, with a message and
    // the full help. The upper limit of one is what lets the chain of tests below stop at the
    // first match.
    app.require_subcommand(0, 1);
    std::string busFile;
    app.add_option("--bus", busFile,
                   "The bus file (default: $SIMCHIP_BUS, else $XDG_RUNTIME_DIR/kelvaro-simchip.bus)");
    std::string device;
    // Adds the same --device option to each command that needs it. They all write to one variable,
    // which cannot clash because at most one command is parsed.
    const auto deviceOption = [&](CLI::App* command) {
        command->add_option("-d,--device", device,
                            "The device, by serial number or node (/dev/hidrawN); "
                            "may be left out when only one is on the bus");
    };

    bool json = false;
    CLI::App* showCommand =
        app.add_subcommand("show", "Every device on the bus: ids, state, configuration, counters");
    showCommand->add_flag("--json", json, "One JSON document");

    PlugOptions plugOptions;
    CLI::App* plugCommand = app.add_subcommand(
        "plug", "Put a new device on the bus (an MCP2200 fresh from the factory unless told otherwise)");
    plugCommand->add_flag("--keyboard", plugOptions.keyboard,
                          "Some other HID device, which must never receive a report");
    plugCommand->add_option("--id", plugOptions.ids,
                            "VID:PID in hexadecimal (default 04D8:00DF; FEED:0001 for a keyboard)");
    plugCommand->add_option("--usage", plugOptions.usage,
                            "HID usage page and usage in hexadecimal, PAGE:USAGE (default FF00:0001 for an "
                            "MCP2200, 0001:0006 for a keyboard; 0001:0002 is a mouse)");
    plugCommand->add_option("--serial", plugOptions.serial,
                            "Serial number (default: SIM00001, SIM00002, ...)");
    plugCommand->add_option("--manufacturer", plugOptions.manufacturer, "Manufacturer string");
    plugCommand->add_option("--product", plugOptions.product, "Product string");
    plugCommand->add_option("--io-map", plugOptions.ioMap,
                            "Power-on IO map, eight binary digits, GP7 first, 1 = input (default 11111111)");
    plugCommand->add_option("--baud", plugOptions.baud, "Power-on baud rate (default 9600)");
    plugCommand->add_option("--latch", plugOptions.latch, "Output latch (default 0)");
    plugCommand->add_option("--inputs", plugOptions.inputs,
                            "Levels driven onto the input pins, bit n for GPn (default 0)");
    plugCommand->add_flag(
        "--log", plugOptions.log,
        "Log each command the chip receives to the standard error of the process that sent it");

    plugCommand->add_flag("--usb-time", plugOptions.usbTime,
                          "Reports take 1 ms USB frames, one each way per frame, as on a real bus");

    std::string usbTime;
    CLI::App* usbTimeCommand = app.add_subcommand(
        "usb-time", "Whether a device's reports take 1 ms USB frames (on) or none (off, the default)");
    deviceOption(usbTimeCommand);
    usbTimeCommand->add_option("state", usbTime, "on or off")
        ->required()
        ->check(CLI::IsMember({"on", "off"}));

    CLI::App* unplugCommand = app.add_subcommand("unplug", "Pull a device off the bus (it keeps its state)");
    deviceOption(unplugCommand);
    CLI::App* replugCommand = app.add_subcommand("replug",
                                                 "Put a device back as after a power cycle: old handles are "
                                                 "dead, the latch starts from the default outputs");
    deviceOption(replugCommand);
    CLI::App* removeCommand = app.add_subcommand("remove", "Take a device off the bus for good");
    deviceOption(removeCommand);

    unsigned pin = 0;
    std::string level, levels;
    CLI::App* inputCommand = app.add_subcommand(
        "input", "Drive an input pin high or low from outside (or all eight with --levels)");
    deviceOption(inputCommand);
    // The range check runs while parsing, so the pin is known to be 0 to 7 when it is used. The
    // pin and the level are both optional here because --levels can replace them; the combination
    // is checked after the parse.
    inputCommand->add_option("pin", pin, "The pin, 0 to 7")->check(CLI::Range(0, 7));
    inputCommand->add_option("level", level, "1/high or 0/low")
        ->check(CLI::IsMember({"0", "1", "high", "low"}));
    inputCommand->add_option("--levels", levels, "Every pin's level at once, bit n for GPn");

    FaultOptions faultOptions;
    CLI::App* faultCommand =
        app.add_subcommand("fault", "Make a device misbehave; 'none' makes it well again");
    deviceOption(faultCommand);
    faultCommand->add_option("fault", faultOptions.name, "The fault")
        ->required()
        ->check(CLI::IsMember(faultNames()));
    // No check is attached, since what is valid depends on the fault chosen; the fault function
    // parses it.
    faultCommand->add_option("value", faultOptions.value,
                             "stall: how long each write blocks (5s, 1500ms; default 5s); unplug-after, "
                             "replug-after: how many more reports it takes; short-reply: the reply's bytes, "
                             "1 to 15 (default 8)");
    faultCommand->add_option("--writes", faultOptions.writes, "stall: how many writes stall (default 1)")
        ->check(CLI::Range(1u, 1'000'000u));

    bool clearLog = false;
    CLI::App* logCommand = app.add_subcommand("log", "Print the commands the chips received, oldest first");
    deviceOption(logCommand);
    logCommand->add_flag("--clear", clearLog, "Empty the log instead");

    bool quiet = false;
    CLI::App* resetCommand = app.add_subcommand(
        "reset", "Back to one chip fresh from the factory, logging to stderr, and an empty log");
    resetCommand->add_flag("--quiet", quiet, "The factory chip does not log to stderr");
    CLI::App* clearCommand = app.add_subcommand("clear", "Remove every device from the bus");
    app.add_subcommand("path", "Print the bus file's path");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 reports a request for help as a ParseError too, and exit() prints the right text
        // and returns 0 for it. CLI11's various nonzero codes are folded into the single status 2.
        const int status = app.exit(e);
        return status == 0 ? 0 : 2;
    }

    if (app.get_subcommands().empty()) {
        std::cerr << "simchip: a command is required\n" << app.help();
        return 2;
    }
    try {
        // The bus file is passed on through the environment, so this must come before the first
        // use of Bus. The last argument, 1, overwrites an existing value, which makes --bus win
        // over the caller's variable.
        if (!busFile.empty())
            setenv("SIMCHIP_BUS", busFile.c_str(), 1);
        if (showCommand->parsed()) {
            show(json);
        } else if (plugCommand->parsed()) {
            plug(plugOptions);
        } else if (usbTimeCommand->parsed()) {
            // The parse has already limited the text to "on" or "off", so a comparison with "on"
            // settles it.
            pick(device).setUsbTime(usbTime == "on");
        } else if (unplugCommand->parsed()) {
            pick(device).unplug();
        } else if (replugCommand->parsed()) {
            pick(device).replug();
        } else if (removeCommand->parsed()) {
            Bus::remove(pick(device));
        } else if (inputCommand->parsed()) {
            // Counts the argument because the variable cannot tell: it starts at 0, and 0 is also
            // a valid pin.
            const bool byPin = inputCommand->count("pin") > 0;
            // Exactly one form must be used. The first test is true when both or neither are
            // present; the second catches a pin without a level. "input 3 high" passes, and so
            // does "input --levels 0x81"; "input 3" alone does not.
            if (byPin == !levels.empty() || (byPin && level.empty()))
                throw CLI::ValidationError("give either PIN LEVEL or --levels VALUE");
            Chip chip = pick(device);
            if (byPin)
                chip.setInputLevel(pin, level == "1" || level == "high");
            else
                chip.setInputLevels(static_cast<std::uint8_t>(parseNumber(levels, 255, "--levels")));
        } else if (faultCommand->parsed()) {
            fault(device, faultOptions);
        } else if (logCommand->parsed()) {
            if (clearLog) {
                // Without --device the log commands work on the whole bus and do not go through
                // pick, so having several devices is no error here.
                if (device.empty())
                    Bus::clearLog();
                else
                    pick(device).clearLog();
            } else {
                for (const std::string& line : device.empty() ? Bus::log() : pick(device).log())
                    std::cout << line << "\n";
            }
        } else if (resetCommand->parsed()) {
            Bus::reset();
            // Must follow the reset, which leaves the one factory chip on the bus; front() needs
            // that device to exist.
            if (quiet)
                Bus::devices().front().setLogToStderr(false);
        } else if (clearCommand->parsed()) {
            Bus::clear();
        } else {
            // The path command is the only one whose pointer is not kept, so it is what remains
            // here. A new command needs its own branch above, or it would print the path.
            std::cout << Bus::path() << "\n";
        }
    } catch (const CLI::Error& e) {
        // CLI::Error derives from std::runtime_error, so it has to be caught before
        // std::exception; in the other order usage errors would exit with 1.
        std::cerr << "simchip: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "simchip: " << e.what() << "\n";
        return 1;
    }
    // Output may still be buffered, and a full disk or closed output shows only when it is
    // written. Flushing first lets the stream's state decide the status, so a script does not take
    // a cut-off listing for success.
    std::cout.flush();
    return std::cout.good() ? 0 : 1;
}
