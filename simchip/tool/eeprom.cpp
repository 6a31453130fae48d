// simchip eeprom: shows a chip's 256 EEPROM bytes, and sets them as a board's programmer would, without a
// report or a log line.
#include <nlohmann/json.hpp>

#include <iostream>
#include <string>
#include <vector>

#include "hex.h"
#include "tool.h"

namespace simchip::tool {

namespace {

// Sixteen lines of sixteen bytes, each led by its first address: "f0: ff ff ...".
void show(const std::string& device, bool json) {
    // One State is taken and both output forms read from it, so all the bytes shown belong to the
    // same moment.
    const State s = pick(device).state();
    // Unlike the text form, the JSON has decimal numbers and sits on a single line, because dump()
    // is called without an indent.
    if (json) {
        std::cout << nlohmann::json{{"path", s.path},
                                    {"eeprom", std::vector<unsigned>(s.eeprom.begin(), s.eeprom.end())}}
                         .dump()
                  << "\n";
        return;
    }
    std::string text;
    // The last row starts at 240 (0xF0), so the cast to eight bits loses nothing. The inner loop
    // reads sixteen bytes without a check of its own and relies on kEepromSize being a multiple of
    // 16.
    for (unsigned row = 0; row < kEepromSize; row += 16) {
        text += kelvaro::hex2(static_cast<std::uint8_t>(row)) + ":";
        for (unsigned i = row; i < row + 16; ++i)
            text += " " + kelvaro::hex2(s.eeprom[i]);
        text += "\n";
    }
    // Lowercasing the finished text is enough, as it holds only hex digits, colons, spaces and
    // newlines.
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    std::cout << text;
}

// Address and bytes are all parsed and checked before a device is picked, so one bad byte in a
// long list leaves the EEPROM as it was.
void set(const std::string& device, const std::string& address, const std::vector<std::string>& bytes) {
    const unsigned from = parseNumber(address, 255, "address");
    std::vector<std::uint8_t> values;
    for (const std::string& byte : bytes)
        values.push_back(static_cast<std::uint8_t>(parseNumber(byte, 255, "byte")));
    // The sum is the address just past the last byte, so it may equal kEepromSize: six bytes from
    // 250 give 256 and fit, seven give 257 and are refused.
    if (from + values.size() > kEepromSize)
        throw UsageError(std::to_string(values.size()) + " bytes from address " + address +
                         " run past the last address, 255");
    pick(device).setEeprom(static_cast<std::uint8_t>(from), values);
}

}  // namespace

void addEepromCommand(CLI::App& app) {
    CLI::App* eeprom = app.add_subcommand("eeprom", "Show or set a chip's 256 bytes of EEPROM");
    // A bare "simchip eeprom" is a parse error; one of show, set or fill must follow.
    eeprom->require_subcommand(1);
    // The option belongs to the parent command. Each subcommand calls fallthrough(), which hands
    // options it does not know up to the parent; without it "eeprom show -d SIM00001" would be
    // rejected.
    auto device = addDeviceOption(eeprom);

    auto json = std::make_shared<bool>(false);
    CLI::App* showCommand = eeprom->add_subcommand("show", "Every byte, sixteen to a line, in hexadecimal");
    showCommand->fallthrough();
    showCommand->add_flag("--json", *json, "The bytes as a JSON array");
    showCommand->callback([device, json] { show(*device, *json); });

    auto address = std::make_shared<std::string>();
    auto bytes = std::make_shared<std::vector<std::string>>();
    CLI::App* setCommand =
        eeprom->add_subcommand("set", "Store bytes from an address on, as the board's programmer would");
    setCommand->fallthrough();
    setCommand->add_option("address", *address, "The first address, 0 to 255")->required();
    setCommand->add_option("bytes", *bytes, "The bytes, each 0 to 255 (decimal, 0x hex or 0b binary)")
        ->required();
    setCommand->callback([device, address, bytes] { set(*device, *address, *bytes); });

    // The default is text like any typed value, so both take the same path through parseNumber():
    // "0xFF" becomes 255.
    auto fill = std::make_shared<std::string>("0xFF");
    CLI::App* fillCommand =
        eeprom->add_subcommand("fill", "Store one byte everywhere (default 0xFF: as from the factory)");
    fillCommand->fallthrough();
    fillCommand->add_option("byte", *fill, "The byte, 0 to 255");
    fillCommand->callback([device, fill] {
        // The value is parsed before pick(), so a bad byte is reported without looking at the bus.
        const auto value = static_cast<std::uint8_t>(parseNumber(*fill, 255, "byte"));
        pick(*device).fillEeprom(value);
    });
}

}  // namespace simchip::tool
