// The simchip commands that put devices on the bus, take them off, and drive their input pins.
#include <iostream>
#include <string>
#include <vector>

#include "hex.h"
#include "mcp2200.h"
#include "simpleio.h"
#include "tool.h"

namespace simchip::tool {

// Two helpers here, describe() and pick(), serve the other commands as well, while the rest builds
// one subcommand each for plug, usb-time, unplug, replug, remove and input. Every add function
// registers its options with CLI11 and returns before the line is parsed, so the option values
// live in shared_ptr objects that the callback captures. On parsing, CLI11 writes into those
// objects and then runs the callback, which picks a chip and acts on it. Only plug makes a device
// instead of picking one.
std::string describe(const State& s) {
    return s.path + " " + kelvaro::idsText(s.vendorId, s.productId) + " " + name(s.kind) + " serial " +
           s.serialNumber;
}

// A choice is compared with each device's serial number and node, and the first match in bus order
// wins. An empty choice is accepted only if the bus holds exactly one device, so that a command
// never acts on an arbitrary one of several.
Chip pick(const std::string& choice) {
    const std::vector<Chip> devices = Bus::devices();
    if (!choice.empty()) {
        for (const Chip& chip : devices) {
            const State s = chip.state();
            if (s.serialNumber == choice || s.path == choice)
                return chip;
        }
        throw std::runtime_error("no device with serial number or node '" + choice + "' on the bus " +
                                 Bus::path());
    }
    // The single device must be handled before the list is built: whatever gets past this test and
    // the next has at least two devices to choose from.
    if (devices.size() == 1)
        return devices.front();
    if (devices.empty())
        throw std::runtime_error("the bus " + Bus::path() + " is empty");
    // The message carries a describe() line for every device, so the user can copy a serial number
    // or node from it.
    std::string list;
    for (const Chip& chip : devices)
        list += "\n  " + describe(chip.state());
    throw UsageError("several devices on the bus; choose one with --device SERIAL or --device NODE:" + list);
}

// CLI11 keeps a reference to the string, not a copy. The caller has to capture the returned
// pointer in its callback; otherwise the string would be gone by the time the line is parsed.
std::shared_ptr<std::string> addDeviceOption(CLI::App* command) {
    auto device = std::make_shared<std::string>();
    command->add_option("-d,--device", *device,
                        "The device, by serial number or node (/dev/hidrawN); "
                        "may be left out when only one is on the bus");
    return device;
}

namespace {

// An empty string means the option was not given, and plug() then leaves that setting to the
// Builder. The numbers stay text until plug() reads them, so a bad one is reported as a
// UsageError.
struct PlugOptions {
    bool keyboard = false;
    std::string ids, usage, serial, manufacturer, product, ioMap, baud, latch, inputs, tty;
    bool noTty = false;
    bool log = false;
    bool usbTime = false;
};

// Fields whose option is missing keep the defaults of Config.
Config plugConfig(const PlugOptions& o) {
    Config config;
    if (!o.ioMap.empty())
        config.ioMap = parseIoMap(o.ioMap);
    if (!o.baud.empty()) {
        // A chip's configuration stores a divisor, not a rate. parseNumber() only stops values
        // above the maximum; a rate for which divisorFor() gives nothing is refused here, with the
        // full range in the message.
        const auto divisor = mcp2200::divisorFor(parseNumber(o.baud, SIMPLEIO_MAX_BAUD_RATE, "--baud"));
        if (!divisor)
            throw UsageError("--baud " + o.baud + " is out of range " +
                             std::to_string(SIMPLEIO_MIN_BAUD_RATE) + " to " +
                             std::to_string(SIMPLEIO_MAX_BAUD_RATE));
        config.divisor = *divisor;
    }
    return config;
}

// All option text is parsed and the serial number checked before builder.plug() runs, so a bad
// argument throws before anything is put on the bus.
void plug(const PlugOptions& o) {
    Builder builder;
    builder.kind(o.keyboard ? Kind::Keyboard : Kind::Mcp2200).logToStderr(o.log).usbTime(o.usbTime);
    if (!o.ids.empty()) {
        const auto [vendor, product] =
            parseHexPair(o.ids, "--id", "VID:PID in hexadecimal, such as 04D8:00DF");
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
    // There are three cases: --no-tty passes an empty name, --tty passes the given one, and with
    // neither the Builder is not told anything and chooses the port itself.
    if (o.noTty || !o.tty.empty())
        builder.tty(o.noTty ? "" : o.tty);
    builder.config(plugConfig(o));
    // The limit of 255 makes the cast to eight bits lossless; 256 is refused instead of turning
    // into 0.
    if (!o.latch.empty())
        builder.latch(static_cast<std::uint8_t>(parseNumber(o.latch, 255, "--latch")));
    if (!o.inputs.empty())
        builder.inputLevels(static_cast<std::uint8_t>(parseNumber(o.inputs, 255, "--inputs")));
    // Only a serial number the user asked for is looked up; without --serial there is nothing to
    // compare yet.
    if (!o.serial.empty() && Bus::find(o.serial))
        throw UsageError("a device with serial number " + o.serial + " is already on the bus");
    const Chip chip = builder.plug().release();
    std::cout << describe(chip.state()) << "\n";
}

void addPlugCommand(CLI::App& app) {
    auto o = std::make_shared<PlugOptions>();
    CLI::App* command = app.add_subcommand(
        "plug", "Put a new device on the bus (an MCP2200 fresh from the factory unless told otherwise)");
    command->add_flag("--keyboard", o->keyboard, "Some other HID device, which must never receive a report");
    command->add_option("--id", o->ids,
                        "VID:PID in hexadecimal (default 04D8:00DF; FEED:0001 for a keyboard)");
    command->add_option("--usage", o->usage,
                        "HID usage page and usage in hexadecimal, PAGE:USAGE (default FF00:0001 for an "
                        "MCP2200, 0001:0006 for a keyboard; 0001:0002 is a mouse)");
    command->add_option("--serial", o->serial, "Serial number (default: SIM00001, SIM00002, ...)");
    command->add_option("--manufacturer", o->manufacturer, "Manufacturer string");
    command->add_option("--product", o->product, "Product string");
    command->add_option("--io-map", o->ioMap,
                        "Power-on IO map, eight binary digits, GP7 first, 1 = input (default 11111111)");
    command->add_option("--baud", o->baud, "Power-on baud rate (default 9600)");
    command->add_option("--latch", o->latch, "Output latch (default 0)");
    command->add_option("--inputs", o->inputs,
                        "Levels driven onto the input pins, bit n for GPn (default 0)");
    command->add_option("--tty", o->tty,
                        "The serial port it names (default: the first /dev/ttyACMn no device names)");
    // excludes() looks its option up by name at once, so --tty has to be added before this line;
    // in the other order CLI11 throws while the commands are being set up.
    command->add_flag("--no-tty", o->noTty, "A chip whose serial port is absent")->excludes("--tty");
    command->add_flag("--log", o->log,
                      "Log each command the chip receives to the standard error of the process that sent it");
    command->add_flag("--usb-time", o->usbTime,
                      "Reports take 1 ms USB frames, one each way per frame, as on a real bus");
    command->callback([o] { plug(*o); });
}

// A command about one device that takes nothing else.
void addDeviceCommand(CLI::App& app, const char* name, const char* help, void (*run)(Chip)) {
    // `run` is a plain function pointer, so the lambdas passed in cannot capture anything. It is
    // called only after pick() has found a device.
    CLI::App* command = app.add_subcommand(name, help);
    auto device = addDeviceOption(command);
    command->callback([device, run] { run(pick(*device)); });
}

// `pin` starts at 0, which is also a valid pin, so its value cannot show whether it was given;
// input() asks CLI11 for the count instead.
struct InputOptions {
    unsigned pin = 0;
    std::string level, levels;
};

void input(CLI::App* command, const std::string& device, const InputOptions& o) {
    const bool byPin = command->count("pin") > 0;
    // Exactly one form must be used. Both at once and neither at all make the two sides of the
    // first comparison equal, and a pin without a level is caught by the second part: "input 3"
    // fails, "input 3 high" and "input --levels 0x08" pass.
    if (byPin == !o.levels.empty() || (byPin && o.level.empty()))
        throw UsageError("give either PIN LEVEL or --levels VALUE");
    Chip chip = pick(device);
    // IsMember has limited the level to four words, so anything other than "1" or "high" is "0" or
    // "low". With --levels 0x08, GP3 is driven high and the other seven low.
    if (byPin)
        chip.setInputLevel(o.pin, o.level == "1" || o.level == "high");
    else
        chip.setInputLevels(static_cast<std::uint8_t>(parseNumber(o.levels, 255, "--levels")));
}

void addInputCommand(CLI::App& app) {
    auto o = std::make_shared<InputOptions>();
    CLI::App* command = app.add_subcommand(
        "input", "Drive an input pin high or low from outside (or all eight with --levels)");
    auto device = addDeviceOption(command);
    command->add_option("pin", o->pin, "The pin, 0 to 7")->check(CLI::Range(0, 7));
    command->add_option("level", o->level, "1/high or 0/low")
        ->check(CLI::IsMember({"0", "1", "high", "low"}));
    command->add_option("--levels", o->levels, "Every pin's level at once, bit n for GPn");
    // The raw `command` pointer stays valid because the CLI::App owns its subcommands and outlives
    // the parse that runs this callback.
    command->callback([command, device, o] { input(command, *device, *o); });
}

void addUsbTimeCommand(CLI::App& app) {
    auto state = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand(
        "usb-time", "Whether a device's reports take 1 ms USB frames (on) or none (off, the default)");
    auto device = addDeviceOption(command);
    // The check leaves only "on" and "off", which is why the callback can compare with "on" alone.
    command->add_option("state", *state, "on or off")->required()->check(CLI::IsMember({"on", "off"}));
    command->callback([device, state] { pick(*device).setUsbTime(*state == "on"); });
}

}  // namespace

// Commands that need nothing but a device share addDeviceCommand(); those with options of their
// own have their own function.
void addDeviceCommands(CLI::App& app) {
    addPlugCommand(app);
    addUsbTimeCommand(app);
    addDeviceCommand(app, "unplug", "Pull a device off the bus (it keeps its state)",
                     [](Chip chip) { chip.unplug(); });
    addDeviceCommand(app, "replug",
                     "Put a device back as after a power cycle: old handles are dead, the latch starts from "
                     "the default outputs",
                     [](Chip chip) { chip.replug(); });
    addDeviceCommand(app, "remove", "Take a device off the bus for good",
                     [](Chip chip) { Bus::remove(chip); });
    addInputCommand(app);
}

}  // namespace simchip::tool
