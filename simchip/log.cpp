// The chip's log: each command it received, in the demo's words.
#include <string>

#include "bus.h"
#include "hex.h"
#include "mcp2200.h"

namespace simchip::detail {

namespace {

// "0x5a": the EEPROM's addresses and bytes, in lower case as a hex dump shows them.
std::string byteText(std::uint8_t value) {
    std::string text = kelvaro::hex2(value);
    for (char& c : text)
        c = static_cast<char>(c >= 'A' && c <= 'F' ? c - 'A' + 'a' : c);
    return "0x" + text;
}

std::string eepromText(const LogEntry& entry) {
    const mcp2200::Report& report = entry.report;
    const std::string address = " addr=" + byteText(report[mcp2200::kEepromAddressByte]);
    if (report[mcp2200::kCommandByte] == mcp2200::kReadEeprom)
        return "eeprom read" + address + " value=" + byteText(entry.eepromValue);
    const std::uint8_t written = report[mcp2200::kEepromWriteValueByte];
    // A cell that holds another byte than the one written (an EEPROM fault) says so.
    return "eeprom write" + address + " value=" + byteText(written) +
           (entry.eepromValue != written ? " stored=" + byteText(entry.eepromValue) : "");
}

}  // namespace

std::string describeConfiguration(const Config& config) {
    using mcp2200::Led;
    std::string text = "io_map=" + kelvaro::bits8(config.ioMap) +
                       " baud=" + std::to_string(mcp2200::baudRateOf(config.divisor)) +
                       " rx_led=" + mcp2200::ledName(Led::Rx, config) +
                       " tx_led=" + mcp2200::ledName(Led::Tx, config) +
                       " flow=" + ((config.altOptions & mcp2200::kHardwareFlow) != 0 ? "on" : "off");
    // Rarely set, so only shown when set; the usual line stays short.
    if ((config.altPins & mcp2200::kUsbConfiguredPin) != 0)
        text += " usbcfg=on";
    if ((config.altPins & mcp2200::kSuspendPin) != 0)
        text += " suspend=on";
    if ((config.altOptions & mcp2200::kInvert) != 0)
        text += " invert=on";
    return text;
}

std::string render(const LogEntry& entry) {
    const mcp2200::Report& report = entry.report;
    std::string line = "chip " + kelvaro::idsText(entry.vendorId, entry.productId) + ": ";
    switch (report[mcp2200::kCommandByte]) {
        case mcp2200::kConfigure:
            return line + "configure " + describeConfiguration(mcp2200::configurationOf(report));
        case mcp2200::kReadAll:
            return line + "read_all";
        case mcp2200::kSetClearOutput:
            // port= is the latch after the command, so a pin set while it is an input still shows.
            return line + "pins set=" + kelvaro::bits8(report[mcp2200::kSetPinsByte]) +
                   " clear=" + kelvaro::bits8(report[mcp2200::kClearPinsByte]) +
                   " port=" + kelvaro::bits8(entry.latch);
        case mcp2200::kReadEeprom:
        case mcp2200::kWriteEeprom:
            return line + eepromText(entry);
        default:
            return line + "unknown command 0x" + kelvaro::hex2(report[mcp2200::kCommandByte]) + " ignored";
    }
}

}  // namespace simchip::detail
