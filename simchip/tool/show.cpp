// simchip show: every device on the bus, in words or as one JSON document.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <iostream>
#include <vector>

#include "hex.h"
#include "tool.h"

namespace simchip::tool {

namespace {

// Every device is read as a State, which is then turned either into a JSON object or into a few
// lines of text. For JSON, toJson() assembles the object with the help of configJson(),
// countersJson() and orNull(), and a value that does not apply becomes null, so each device has
// the same keys. For text, show() prints a headline, the product strings, the chip's pins and
// memory if it is an MCP2200, and the counters. The text leaves out what is normal; the JSON
// leaves out nothing on that ground.
nlohmann::json orNull(const std::optional<unsigned>& value) {
    return value ? nlohmann::json(*value) : nlohmann::json();
}

// The rate is passed in separately because Config holds only the divisor; State carries the rate
// that goes with it.
nlohmann::json configJson(const Config& c, std::uint32_t baudRate) {
    return {{"io_map", c.ioMap},           {"alt_pins", c.altPins}, {"default_outputs", c.defaultOutputs},
            {"alt_options", c.altOptions}, {"divisor", c.divisor},  {"baud_rate", baudRate}};
}

nlohmann::json countersJson(const Counters& n) {
    return {{"opens", n.opens},
            {"reports_written", n.reportsWritten},
            {"reports_read", n.reportsRead},
            {"read_timeouts", n.readTimeouts},
            {"failed_writes", n.failedWrites}};
}

// nlohmann::json makes an object of this list because each entry is a pair that starts with a
// string. Ids appear twice: vendor_id is a number, so 0x04D8 prints as 1240, while "id" has the
// hexadecimal text.
nlohmann::json toJson(const State& s) {
    return {
        {"path", s.path},
        {"kind", name(s.kind)},
        {"vendor_id", s.vendorId},
        {"product_id", s.productId},
        {"id", kelvaro::idsText(s.vendorId, s.productId)},
        {"serial_number", s.serialNumber},
        {"manufacturer", s.manufacturer},
        {"product", s.product},
        {"tty", s.tty.empty() ? nlohmann::json() : nlohmann::json(s.tty)},
        {"plugged", s.plugged},
        {"fault", name(s.fault)},
        {"eeprom_fault", name(s.eepromFault)},
        {"eeprom_fault_address",
         s.eepromFaultAddress ? nlohmann::json(*s.eepromFaultAddress) : nlohmann::json()},
        {"pending_stalls", s.pendingStalls},
        {"unplugs_after", orNull(s.unplugsAfter)},
        {"replugs_after", orNull(s.replugsAfter)},
        {"short_reply_bytes", s.shortReplyLength},
        {"input_queue_limit", s.inputQueueLimit},
        {"usage_page", s.usage.page},
        {"usage", s.usage.usage},
        {"logs_to_stderr", s.logsToStderr},
        {"usb_time", s.usbTime},
        {"config", configJson(s.config, s.baudRate)},
        {"latch", s.latch},
        {"input_levels", s.inputLevels},
        {"pin_levels", s.pinLevels},
        {"eeprom", std::vector<unsigned>(s.eeprom.begin(), s.eeprom.end())},
        {"counters", countersJson(s.counters)},
    };
}

// The first line: what it is, and whatever is unusual about it now.
void printHeadline(const State& s) {
    std::cout << describe(s) << (s.plugged ? ", plugged" : ", unplugged") << ", fault " << name(s.fault);
    // From here on each part is printed only when it differs from the ordinary state, which keeps
    // the line of a healthy device short.
    if (s.pendingStalls > 0)
        std::cout << ", " << s.pendingStalls << " stalled writes pending";
    if (s.fault == Fault::ShortReply)
        std::cout << " (" << s.shortReplyLength << " bytes)";
    // No address after the fault's name means that it hits every cell.
    if (s.eepromFault != EepromFault::None)
        std::cout << ", " << name(s.eepromFault)
                  << (s.eepromFaultAddress ? " at 0x" + kelvaro::hex2(*s.eepromFaultAddress) : "");
    // This tests whether a count is set, not whether it is above zero, so a count of 0 is printed
    // too.
    if (s.unplugsAfter)
        std::cout << ", unplugs after " << *s.unplugsAfter << " more reports";
    if (s.replugsAfter)
        std::cout << ", replugs after " << *s.replugsAfter << " more reports";
    std::cout << (s.logsToStderr ? ", logs to stderr" : "") << (s.usbTime ? ", keeps USB time" : "") << "\n";
}

void printChip(const State& s) {
    std::cout << "  config " << describe(s.config)
              << " default_outputs=" << kelvaro::bits8(s.config.defaultOutputs) << "\n";
    std::cout << "  latch " << kelvaro::bits8(s.latch) << " inputs " << kelvaro::bits8(s.inputLevels)
              << " pins " << kelvaro::bits8(s.pinLevels) << "\n";
    // Bytes are compared with 0xFF, the value of a fresh EEPROM, so a cell that was deliberately
    // set to 0xFF is not counted.
    const auto written =
        std::count_if(s.eeprom.begin(), s.eeprom.end(), [](std::uint8_t b) { return b != 0xFF; });
    std::cout << "  tty " << (s.tty.empty() ? "none" : s.tty) << ", eeprom "
              << (written == 0 ? std::string("0xFF throughout")
                               : std::to_string(written) + " of 256 bytes other than 0xFF")
              << "\n";
}

void show(bool json) {
    // The list is fetched once and used by both forms, so the "empty" remark and the loop below it
    // agree.
    const std::vector<Chip> devices = Bus::devices();
    if (json) {
        // Starting from an explicit array makes an empty bus print as []; a default-constructed
        // json value would print as null.
        nlohmann::json list = nlohmann::json::array();
        for (const Chip& chip : devices)
            list.push_back(toJson(chip.state()));
        std::cout << nlohmann::json{{"bus", Bus::path()}, {"devices", list}}.dump(2) << "\n";
        return;
    }
    std::cout << "bus " << Bus::path() << (devices.empty() ? ": empty\n" : "\n");
    for (const Chip& chip : devices) {
        // All the lines for one device come from this single State, so its headline and its
        // counters cannot contradict each other.
        const State s = chip.state();
        printHeadline(s);
        std::cout << "  \"" << s.manufacturer << "\" \"" << s.product << "\"\n";
        // Other devices get no lines about pins, tty or EEPROM here, though toJson() includes
        // those fields for every kind.
        if (s.kind == Kind::Mcp2200)
            printChip(s);
        const Counters& n = s.counters;
        std::cout << "  counters opens=" << n.opens << " reports_written=" << n.reportsWritten
                  << " reports_read=" << n.reportsRead << " read_timeouts=" << n.readTimeouts
                  << " failed_writes=" << n.failedWrites << "\n";
    }
}

}  // namespace

void addShowCommand(CLI::App& app) {
    // The flag is on the heap because the callback reads it after this function has returned.
    auto json = std::make_shared<bool>(false);
    CLI::App* command =
        app.add_subcommand("show", "Every device on the bus: ids, state, configuration, counters");
    command->add_flag("--json", *json, "One JSON document");
    command->callback([json] { show(*json); });
}

}  // namespace simchip::tool
