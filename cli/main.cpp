// kelvaro-cli: the MCP2200 from the shell. Every command reaches the chip through the device library
// SimpleIO-UM, as the window does; exit status 0 done, 1 the device failed, 2 a usage error.
#include <simpleio.h>
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "chip.h"
#include "commands.h"
#include "doctor.h"
#include "values.h"

namespace {

using cli::DeviceError;
using cli::UsageError;
using Json = nlohmann::ordered_json;

constexpr const char* kTool = "kelvaro-cli";

void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

void printJson(const Json& document) {
    // A device string that is not valid UTF-8 is shown with U+FFFD rather than failing the command.
    print(document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n");
}

// What the command line held, as typed; each value is checked by its parser during the parse.
struct Arguments {
    std::string id = "04D8:00DF";
    std::string serial;
    std::string path;
    // Those of the command given (every command has its own).
    const CLI::Option* serialOption = nullptr;
    const CLI::Option* pathOption = nullptr;
    bool json = false;
    std::string pin;
    std::string portValue;

    struct Setting {
        std::string text;
        CLI::Option* option = nullptr;
        bool given() const { return option != nullptr && option->count() > 0; }
    };
    Setting ioMap, baud, rxLed, txLed, flow, usbcfg, sspnd, invert;
};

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

void addSelection(CLI::App* command, Arguments& arguments) {
    const char* group = "Choosing the chip";
    command
        ->add_option("--id", arguments.id, "The chip's USB vendor and product id, in hex (default 04D8:00DF)")
        ->type_name("VID:PID")
        ->check(checkedBy(cli::parseIds))
        ->group(group);
    command->add_option("--serial", arguments.serial, "The chip with this USB serial number")
        ->type_name("S")
        ->group(group);
    command->add_option("--path", arguments.path, "The chip at this device node, such as /dev/hidraw3")
        ->type_name("NODE")
        ->group(group);
}

cli::Selection selectionOf(const Arguments& arguments) {
    const auto checkText = [](const CLI::Option* option, const std::string& text, std::size_t size,
                              const char* otherwise) {
        if (option->count() > 0 && text.empty()) {
            throw UsageError(option->get_name() + ": empty; " + otherwise);
        }
        if (text.size() >= size) {
            throw UsageError(option->get_name() + ": longer than " + std::to_string(size - 1) +
                             " bytes, which no chip reports");
        }
    };
    checkText(arguments.serialOption, arguments.serial, SIMPLEIO_TEXT_SIZE,
              "a chip without a serial number is chosen with --path");
    checkText(arguments.pathOption, arguments.path, SIMPLEIO_PATH_SIZE, "give a node such as /dev/hidraw3");
    return {valueOf(cli::parseIds, arguments.id), arguments.serial, arguments.path};
}

Json deviceJson(const SimpleIODevice& device) {
    return Json{{"path", device.path},
                {"vendor_id", cli::hex4(device.vendorId)},
                {"product_id", cli::hex4(device.productId)},
                {"serial_number", device.serialNumber},
                {"manufacturer", device.manufacturer},
                {"product", device.product}};
}

// Text cells padded to their column's width, two spaces apart.
std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], row[c].size());
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                line += std::string(widths[c] - row[c].size() + 2, ' ');
            }
        }
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

int runList(const Arguments& arguments) {
    const cli::Selection selection = selectionOf(arguments);
    std::vector<SimpleIODevice> shown;
    for (const SimpleIODevice& device : cli::listDevices(selection)) {
        if (selection.matches(device)) {
            shown.push_back(device);
        }
    }
    if (arguments.json) {
        Json devices = Json::array();
        for (const SimpleIODevice& device : shown) {
            devices.push_back(deviceJson(device));
        }
        printJson(Json{{"ids", cli::idsText(selection.ids)}, {"devices", devices}});
        return 0;
    }
    if (shown.empty()) {
        print("no chip with ids " + cli::idsText(selection.ids) + (selection.chosen() ? " matches" : "") +
              "\n");
        return 0;
    }
    std::vector<std::vector<std::string>> rows{{"NODE", "IDS", "SERIAL", "MAKER", "PRODUCT"}};
    const auto orDash = [](const char* text) {
        return *text == '\0' ? std::string("-") : cli::printable(text);
    };
    for (const SimpleIODevice& device : shown) {
        rows.push_back({cli::printable(device.path), cli::idsText({device.vendorId, device.productId}),
                        orDash(device.serialNumber), orDash(device.manufacturer), orDash(device.product)});
    }
    print(table(rows));
    return 0;
}

struct ReadBack {
    SimpleIODevice device{};
    SimpleIOConfiguration config{};
    std::uint8_t port = 0;
};

ReadBack readChip(const cli::Selection& selection) {
    ReadBack chip;
    chip.device = cli::selectChip(selection);
    if (!SimpleIOReadAll(&chip.config, &chip.port)) {
        throw DeviceError(cli::libraryError());
    }
    return chip;
}

bool isInput(const SimpleIOConfiguration& config, unsigned pin) {
    return ((config.ioMap >> pin) & 1U) != 0;
}

int runShow(const Arguments& arguments) {
    const ReadBack chip = readChip(selectionOf(arguments));
    const SimpleIOConfiguration& c = chip.config;
    if (arguments.json) {
        Json pins = Json::array();
        for (unsigned pin = 0; pin < 8; ++pin) {
            pins.push_back(Json{{"pin", pin},
                                {"name", "GP" + std::to_string(pin)},
                                {"direction", isInput(c, pin) ? "input" : "output"},
                                {"level", (chip.port >> pin) & 1U},
                                {"default_output", (c.defaultOutputs >> pin) & 1U}});
        }
        printJson(Json{{"device", deviceJson(chip.device)},
                       {"io_map", cli::bitsText(c.ioMap)},
                       {"baud_rate", c.baudRate},
                       {"baud_divisor", c.baudDivisor},
                       {"rx_led", cli::ledName(c.rxLedMode)},
                       {"tx_led", cli::ledName(c.txLedMode)},
                       {"flow", cli::flowName(c.hardwareFlow)},
                       {"usbcfg", c.usbConfiguredPin},
                       {"sspnd", c.suspendPin},
                       {"invert", c.invertPolarity},
                       {"default_outputs", cli::bitsText(c.defaultOutputs)},
                       {"port", cli::bitsText(chip.port)},
                       {"pins", pins}});
        return 0;
    }
    const std::string serial = cli::printable(chip.device.serialNumber);
    std::vector<std::vector<std::string>> rows{
        {"chip", cli::printable(chip.device.path) + "  " +
                     cli::idsText({chip.device.vendorId, chip.device.productId}) +
                     (serial.empty() ? "" : "  serial " + serial)},
        {"io map", cli::bitsText(c.ioMap) + "  (bit 7 first, 1 = input)"},
        {"baud rate", std::to_string(c.baudRate) + "  (divisor " + std::to_string(c.baudDivisor) + ")"},
        {"rx led", cli::ledName(c.rxLedMode)},
        {"tx led", cli::ledName(c.txLedMode)},
        {"flow", cli::flowName(c.hardwareFlow)},
        {"usbcfg", cli::switchName(c.usbConfiguredPin)},
        {"sspnd", cli::switchName(c.suspendPin)},
        {"invert", cli::switchName(c.invertPolarity)},
        {"default outputs", cli::bitsText(c.defaultOutputs) + "  (bit 7 first)"},
    };
    std::string pins = "GP7";
    std::string directions;
    std::string levels;
    for (int pin = 7; pin >= 0; --pin) {
        const auto n = static_cast<unsigned>(pin);
        if (pin != 7) {
            pins += "  GP" + std::to_string(pin);
        }
        directions += (isInput(c, n) ? "in " : "out") + std::string(pin == 0 ? "" : "  ");
        levels += std::to_string((chip.port >> n) & 1U) + std::string(pin == 0 ? "" : "    ");
    }
    rows.push_back({"pin", pins});
    rows.push_back({"direction", directions});
    rows.push_back({"level", levels});
    print(table(rows));
    return 0;
}

int runConfigure(const Arguments& a) {
    const std::vector<const Arguments::Setting*> settings{&a.ioMap, &a.baud,   &a.rxLed, &a.txLed,
                                                          &a.flow,  &a.usbcfg, &a.sspnd, &a.invert};
    if (std::none_of(settings.begin(), settings.end(), [](const auto* s) { return s->given(); })) {
        throw UsageError(
            "configure: give at least one setting to change (--io-map, --baud, --rx-led, --tx-led, --flow, "
            "--usbcfg, --sspnd, --invert); `kelvaro-cli show` prints the current ones");
    }
    const ReadBack chip = readChip(selectionOf(a));
    const SimpleIOConfiguration& was = chip.config;
    SimpleIOConfiguration wanted = was;
    std::vector<std::vector<std::string>> changes;
    const auto note = [&changes](const char* name, const std::string& before, const std::string& after) {
        changes.push_back({name, before == after ? after + " (unchanged)" : before + " -> " + after});
    };

    if (a.ioMap.given()) {
        wanted.ioMap = valueOf(cli::parseIoMap, a.ioMap.text);
        note("io map", cli::bitsText(was.ioMap), cli::bitsText(wanted.ioMap));
    }
    if (a.baud.given()) {
        wanted.baudRate = valueOf(cli::parseBaudRate, a.baud.text);
        const std::uint16_t divisor = simpleio::commands::baudDivisor(wanted.baudRate);
        const std::string after =
            std::to_string(wanted.baudRate) + " (divisor " + std::to_string(divisor) + ")";
        note("baud rate",
             divisor == was.baudDivisor
                 ? after
                 : std::to_string(was.baudRate) + " (divisor " + std::to_string(was.baudDivisor) + ")",
             after);
    } else if (was.baudDivisor != 0) {
        // A rate of 0 has the library send the divisor the chip holds, which may stand for no whole rate.
        wanted.baudRate = 0;
    } else {
        throw DeviceError(
            "the chip's baud divisor is 0 (12000000 baud), which the device library cannot write back; give "
            "--baud");
    }
    if (a.rxLed.given()) {
        wanted.rxLedMode = valueOf(cli::parseLedMode, a.rxLed.text);
        note("rx led", cli::ledName(was.rxLedMode), cli::ledName(wanted.rxLedMode));
    }
    if (a.txLed.given()) {
        wanted.txLedMode = valueOf(cli::parseLedMode, a.txLed.text);
        note("tx led", cli::ledName(was.txLedMode), cli::ledName(wanted.txLedMode));
    }
    if (a.flow.given()) {
        wanted.hardwareFlow = valueOf(cli::parseFlow, a.flow.text);
        note("flow", cli::flowName(was.hardwareFlow), cli::flowName(wanted.hardwareFlow));
    }
    const auto setSwitch = [&note](const Arguments::Setting& setting, const char* name, bool before,
                                   bool& after) {
        if (setting.given()) {
            after = valueOf(cli::parseSwitch, setting.text);
            note(name, cli::switchName(before), cli::switchName(after));
        }
    };
    setSwitch(a.usbcfg, "usbcfg", was.usbConfiguredPin, wanted.usbConfiguredPin);
    setSwitch(a.sspnd, "sspnd", was.suspendPin, wanted.suspendPin);
    setSwitch(a.invert, "invert", was.invertPolarity, wanted.invertPolarity);

    if (!SimpleIOConfigure(&wanted)) {
        throw DeviceError(cli::libraryError());
    }
    std::string text = table(changes);
    // One blink-speed bit serves both LEDs, and slow wins (see SimpleIOConfigure).
    const bool mixedBlink =
        (wanted.rxLedMode == 4 && wanted.txLedMode == 5) || (wanted.rxLedMode == 5 && wanted.txLedMode == 4);
    if (mixedBlink) {
        text += "note: the chip has one blink speed for both LEDs, so both blink slow\n";
    }
    text += "configured " + cli::printable(chip.device.path) + "; the chip's read-back confirms it\n";
    print(text);
    return 0;
}

int runPin(const Arguments& arguments, bool high) {
    const unsigned pin = valueOf(cli::parsePin, arguments.pin);
    cli::selectChip(selectionOf(arguments));
    if (!(high ? SetPin(pin) : ClearPin(pin))) {
        throw DeviceError(cli::libraryError());
    }
    return 0;
}

int runPort(const Arguments& arguments) {
    const std::uint8_t value = valueOf(cli::parsePortValue, arguments.portValue);
    cli::selectChip(selectionOf(arguments));
    if (!WritePort(value)) {
        throw DeviceError(cli::libraryError());
    }
    return 0;
}

int runGet(const Arguments& arguments) {
    const unsigned pin = valueOf(cli::parsePin, arguments.pin);
    const ReadBack chip = readChip(selectionOf(arguments));
    const unsigned level = (chip.port >> pin) & 1U;
    if (arguments.json) {
        printJson(Json{{"pin", pin},
                       {"name", "GP" + std::to_string(pin)},
                       {"direction", isInput(chip.config, pin) ? "input" : "output"},
                       {"level", level}});
    } else {
        print(std::to_string(level) + "\n");
    }
    return 0;
}

constexpr const char* kCommands[] = {"list", "show", "configure", "set", "clear", "port", "get", "doctor"};

// The command the line names, when its first word that is no option is one: only that command is then
// built, so a run pays for its own options and not for every other command's.
std::string commandNamed(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            continue;
        }
        for (const char* command : kCommands) {
            if (std::string_view(argv[i]) == command) {
                return command;
            }
        }
        return {};
    }
    return {};
}

int run(int argc, char** argv) {
    CLI::App app{"Configure an MCP2200 USB-to-serial bridge and drive its pins GP0 to GP7.", kTool};
    app.require_subcommand(1, 1);
    app.set_version_flag("--version", std::string(KELVARO_VERSION));
    app.footer(
        "Every command takes --id VID:PID, --serial S and --path NODE to choose the chip.\n"
        "Exit status: 0 done, 1 the device failed, 2 a usage error. See kelvaro-cli(1).");

    Arguments a;
    const std::string named = commandNamed(argc, argv);
    // Adds a command with its chip selection, or nothing when the line names another one.
    const auto command = [&](const char* name, const char* description) -> CLI::App* {
        if (!named.empty() && named != name) {
            return nullptr;
        }
        CLI::App* sub = app.add_subcommand(name, description);
        addSelection(sub, a);
        return sub;
    };
    const auto jsonFlag = [&a](CLI::App* sub) {
        if (sub != nullptr) {
            sub->add_flag("--json", a.json, "Print one JSON document instead of text");
        }
    };
    const auto pinArgument = [&a](CLI::App* sub) {
        if (sub != nullptr) {
            sub->add_option("N", a.pin, "Pin number, 0 to 7 (GPn)")
                ->type_name("")
                ->required()
                ->check(checkedBy(cli::parsePin));
        }
    };

    jsonFlag(command("list", "List the chips with the ids: node, ids, serial number, maker, product"));
    jsonFlag(command("show", "Show the chip's configuration and the level of every pin"));
    if (CLI::App* configure =
            command("configure", "Change the settings given, keep the rest, and confirm by reading back")) {
        const auto setting = [configure](const char* name, Arguments::Setting& target, const char* type,
                                         const char* description, auto parse) {
            target.option = configure->add_option(name, target.text, description)
                                ->type_name(type)
                                ->check(checkedBy(parse));
        };
        setting("--io-map", a.ioMap, "BITS", "Pin directions: 8 digits, bit 7 first, 1 = input",
                cli::parseIoMap);
        setting("--baud", a.baud, "RATE", "Baud rate, 300 to 1000000", cli::parseBaudRate);
        setting("--rx-led", a.rxLed, "MODE", "Rx LED: off, on, toggle, blink-slow or blink-fast",
                cli::parseLedMode);
        setting("--tx-led", a.txLed, "MODE", "Tx LED: off, on, toggle, blink-slow or blink-fast",
                cli::parseLedMode);
        setting("--flow", a.flow, "FLOW", "Flow control: none or rts-cts", cli::parseFlow);
        setting("--usbcfg", a.usbcfg, "on|off", "GP1 shows USB configured (on) or stays a GPIO (off)",
                cli::parseSwitch);
        setting("--sspnd", a.sspnd, "on|off", "GP0 shows USB suspend (on) or stays a GPIO (off)",
                cli::parseSwitch);
        setting("--invert", a.invert, "on|off", "Invert the UART's polarity", cli::parseSwitch);
    }
    pinArgument(command("set", "Drive pin N high"));
    pinArgument(command("clear", "Drive pin N low"));
    if (CLI::App* port = command("port", "Set all eight output latches at once: bit n of VALUE drives GPn")) {
        port->add_option("VALUE", a.portValue, "0 to 255, decimal or 0x hex")
            ->type_name("")
            ->required()
            ->check(checkedBy(cli::parsePortValue));
    }
    CLI::App* get = command("get", "Print pin N's level, 0 or 1 (inputs included)");
    pinArgument(get);
    jsonFlag(get);
    command("doctor", "Explain, step by step, why the chip cannot be reached");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        if (error.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success)) {
            return app.exit(error);  // --help, --version
        }
        const std::vector<CLI::App*> parsed = app.get_subcommands();
        std::string message = error.what();
        if (argc < 2) {
            message = "a command is required: list, show, configure, set, clear, port, get or doctor";
        } else if (parsed.empty() && argv[1][0] != '-') {
            message = std::string("unknown command '") + argv[1] +
                      "' (list, show, configure, set, clear, port, get or doctor)";
        }
        const std::string help = parsed.empty()
                                     ? std::string(kTool) + " --help"
                                     : std::string(kTool) + " " + parsed[0]->get_name() + " --help";
        throw UsageError(cli::oneLine(message) + "\n" + "Run '" + help + "' for usage.");
    }

    const CLI::App* chosen = app.get_subcommands().front();
    a.serialOption = chosen->get_option("--serial");
    a.pathOption = chosen->get_option("--path");
    const std::string name = chosen->get_name();
    if (name == "list") {
        return runList(a);
    }
    if (name == "show") {
        return runShow(a);
    }
    if (name == "configure") {
        return runConfigure(a);
    }
    if (name == "set" || name == "clear") {
        return runPin(a, name == "set");
    }
    if (name == "port") {
        return runPort(a);
    }
    if (name == "get") {
        return runGet(a);
    }
    return cli::runDoctor(selectionOf(a));
}

}  // namespace

int main(int argc, char** argv) {
    int status = 1;
    try {
        status = run(argc, argv);
    } catch (const UsageError& error) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.what());
        status = 2;
    } catch (const DeviceError& error) {
        std::fprintf(stderr, "%s: %s\n", kTool, error.what());
        status = 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s: internal error: %s\n", kTool, cli::oneLine(error.what()).c_str());
        status = 1;
    } catch (...) {
        std::fprintf(stderr, "%s: internal error\n", kTool);
        status = 1;
    }
    // Output that did not reach its file (a full disk) is a failure, not a success.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "%s: cannot write to standard output\n", kTool);
        status = status == 0 ? 1 : status;
    }
    return status;
}
