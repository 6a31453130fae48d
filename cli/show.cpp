// kelvaro-cli list and show: the chips on the bus, and what one holds.
#include "hex.h"
#include "settings.h"

namespace cli {
namespace {

// Lists the devices that the selection matches, as JSON or as a table, from the same filtered
// list.
void runList(const Common& common) {
    const Selection selection = common.selection();
    std::vector<SimpleIODevice> shown;
    for (const SimpleIODevice& device : listDevices(selection)) {
        if (selection.matches(device)) {
            shown.push_back(device);
        }
    }
    // Comes before the test for an empty list, so a script asking for JSON gets a document with an
    // empty array when no chip matches, and no note.
    if (common.json) {
        Json devices = Json::array();
        for (const SimpleIODevice& device : shown) {
            devices.push_back(deviceJson(device));
        }
        printJson(Json{{"ids", idsText(selection.ids)}, {"devices", devices}});
        return;
    }
    if (shown.empty()) {
        // Standard output holds rows only, so that a script reading it sees none.
        printNote("no chip with ids " + idsText(selection.ids) +
                  (selection.chosen() ? " and " + selection.described() : "") + " is present");
        return;
    }
    std::vector<std::vector<std::string>> rows{
        {"NODE", "IDS", "SERIAL", "MAKER", "PRODUCT", "PORT", "DRIVER"}};
    // A dash keeps an empty field visible as a column of its own. The text must not be null, as
    // its first character is read.
    const auto orDash = [](const char* text) { return *text == '\0' ? std::string("-") : printable(text); };
    for (const SimpleIODevice& device : shown) {
        rows.push_back({printable(device.path), idsText({device.vendorId, device.productId}),
                        orDash(device.serialNumber), orDash(device.manufacturer), orDash(device.product),
                        orDash(device.serialPort), orDash(device.driver)});
    }
    print(table(rows));
}

// The level comes from the port as read and default_output from the configuration's latch, so the
// two can differ. Bit n belongs to GPn: a port of 10000001 gives level 1 for pins 0 and 7, and 0
// for the rest.
Json pinJson(const ReadBack& chip, unsigned pin) {
    const char* function = pinFunction(chip.config, pin);
    return Json{{"pin", pin},
                {"name", pinName(pin)},
                {"direction", isInput(chip.config, pin) ? "input" : "output"},
                {"function", function != nullptr ? Json(function) : Json(nullptr)},
                {"level", (chip.port >> pin) & 1U},
                {"default_output", (chip.config.defaultOutputs >> pin) & 1U}};
}

void runShow(const Common& common) {
    // The Chip object lasts only for this statement; both forms of output are made from the one
    // result of its read.
    const ReadBack chip = Chip(common.selection()).read();
    const SimpleIOConfiguration& c = chip.config;
    if (common.json) {
        Json document{{"device", deviceJson(chip.device)}};
        // The settings are merged in at the top level, beside device, port and pins, so that
        // configure --from can read this document back. It passes over the keys in
        // kDescriptionKeys, so another key here that is no setting has to be added there.
        document.update(settingsJson(c));
        Json pins = Json::array();
        // Lowest pin first, so that a pin's number is its index in the array; the text below runs
        // the other way.
        for (unsigned pin = 0; pin < 8; ++pin) {
            pins.push_back(pinJson(chip, pin));
        }
        document["port"] = kelvaro::bits8(chip.port);
        document["pins"] = pins;
        printJson(document);
        return;
    }
    const std::string serial = printable(chip.device.serialNumber);
    std::vector<std::vector<std::string>> rows{
        {"chip", printable(chip.device.path) + "  " + idsText({chip.device.vendorId, chip.device.productId}) +
                     (serial.empty() ? "" : "  serial " + serial)},
        {"serial port", *chip.device.serialPort != '\0' ? printable(chip.device.serialPort) : "none"},
        {"hid driver", *chip.device.driver != '\0' ? printable(chip.device.driver) : "unknown"}};
    for (const Setting& s : settings()) {
        if (s.label == nullptr) {
            continue;  // shown in its group's row
        }
        const std::string aside = s.aside(c);
        rows.push_back({s.label, s.text(c) + (aside.empty() ? "" : "  " + aside)});
    }
    std::string text = table(rows);
    // The pins in a table of their own, GP7 first as in every pin value.
    std::vector<std::vector<std::string>> pins{{"pin"}, {"direction"}, {"function"}, {"level"}};
    // The counter is signed because an unsigned one would never fall below 0 and end the loop.
    for (int pin = 7; pin >= 0; --pin) {
        const auto n = static_cast<unsigned>(pin);
        const char* function = pinFunction(c, n);
        pins[0].push_back(pinName(n));
        pins[1].push_back(isInput(c, n) ? "in" : "out");
        pins[2].push_back(function != nullptr ? function : "-");
        pins[3].push_back(std::to_string((chip.port >> n) & 1U));
    }
    // The same first column as above, so that the two tables read as one.
    pins[0][0].resize(std::string("default outputs").size(), ' ');
    // The width used for the padding is that of the longest label in the first table, 15
    // characters; a longer label among the settings would put the columns out of line.
    print(text + table(pins));
}

}  // namespace

// The callback holds `common` by reference and reads it when it runs, so it sees the options as
// parsed, and `common` must outlive the app's parsing.
void addListCommand(CLI::App& app, const Common& common) {
    app.add_subcommand("list",
                       "List the chips with the ids: node, ids, serial number, maker, product, serial port, "
                       "HID driver")
        ->callback([&common] { runList(common); });
}

void addShowCommand(CLI::App& app, const Common& common) {
    app.add_subcommand("show", "Show the chip's configuration, and each pin's direction, function and level")
        ->callback([&common] { runShow(common); });
}

}  // namespace cli
