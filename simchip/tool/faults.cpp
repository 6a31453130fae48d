// simchip fault: makes a device misbehave, or well again.
#include <string>
#include <vector>

#include "tool.h"

namespace simchip::tool {

namespace {

// The two tables of faults serve twice: faultNames() turns them into the words the parser accepts,
// and fault() and eepromFault() search them for the word that was typed. "stall", "unplug-after"
// and "replug-after" are not in the tables and are matched by name. fault() picks the chip, tries
// the faults that can take a value, and only then the plain ones, so the order of its tests
// decides which faults may have a value.
constexpr Fault kFaults[] = {Fault::None,    Fault::Absent,     Fault::RefuseOpen,   Fault::WriteError,
                             Fault::NoReply, Fault::ShortReply, Fault::GarbageReply, Fault::Acknowledge};
// EepromFault::None is not listed, so eepromFault() can never select it; the word that clears a
// fault comes from kFaults.
constexpr EepromFault kEepromFaults[] = {EepromFault::Ignores, EepromFault::Corrupts};

// `value` stays text because its meaning depends on the fault: a duration, a count of reports, a
// count of bytes or an EEPROM address.
struct FaultOptions {
    std::string name, value;
    unsigned writes = 1;
};

// Called for two names only, so whatever is not "unplug-after" is "replug-after". Neither has a
// default count, hence the error for an empty value.
void unplugLater(Chip& chip, const FaultOptions& o) {
    if (o.value.empty())
        throw UsageError(o.name + " needs the number of reports, such as: simchip fault " + o.name + " 2");
    const unsigned reports = parseNumber(o.value, 1'000'000, o.name);
    if (o.name == "unplug-after")
        chip.unplugAfter(reports);
    else
        chip.replugAfter(reports);
}

void shortReply(Chip& chip, const FaultOptions& o) {
    // The wide limit lets a value such as 16 reach the next test, whose message names the real
    // range, 1 to 15; parseNumber() would say 0 to 15.
    const unsigned bytes = parseNumber(o.value, 1'000'000, "short-reply");
    if (bytes < 1 || bytes > 15)
        throw UsageError("short-reply " + o.value + " is out of range 1 to 15");
    chip.injectShortReply(bytes);
}

// An EEPROM fault hits every cell, or the one whose address is given.
bool eepromFault(Chip& chip, const FaultOptions& o) {
    // The result tells fault() whether the name was an EEPROM fault at all; false means it should
    // go on searching. "eeprom-corrupts 0x10" injects at address 16, and without a value the
    // address stays empty.
    for (EepromFault f : kEepromFaults) {
        if (o.name == name(f)) {
            std::optional<std::uint8_t> address;
            if (!o.value.empty())
                address = static_cast<std::uint8_t>(parseNumber(o.value, 255, o.name + " address"));
            chip.inject(f, address);
            return true;
        }
    }
    return false;
}

void fault(const std::string& device, const FaultOptions& o) {
    Chip chip = pick(device);
    if (o.name == "stall")
        return chip.stallWrites(parseDuration(o.value.empty() ? "5s" : o.value), o.writes);
    if (o.name == "unplug-after" || o.name == "replug-after")
        return unplugLater(chip, o);
    // Without a value, short-reply goes past this test and is injected from the kFaults loop like
    // a plain fault.
    if (o.name == name(Fault::ShortReply) && !o.value.empty())
        return shortReply(chip, o);
    if (eepromFault(chip, o))
        return;
    // Every fault that can take a value has returned by now, so one that is left over is an error;
    // moving this test up would refuse valid values.
    if (!o.value.empty())
        throw UsageError("the fault " + o.name + " takes no value");
    for (Fault f : kFaults) {
        if (o.name == name(f)) {
            if (f == Fault::None)
                chip.clearFault();
            else
                chip.inject(f);
            return;
        }
    }
    // IsMember stops other words during parsing, so this is reached only if faultNames() offers a
    // name that no branch above handles.
    throw UsageError("unknown fault '" + o.name + "'");
}

std::vector<std::string> faultNames() {
    std::vector<std::string> names;
    for (Fault f : kFaults)
        names.emplace_back(name(f));
    for (EepromFault f : kEepromFaults)
        names.emplace_back(name(f));
    // These three must be spelled exactly as in the comparisons in fault().
    names.emplace_back("stall");
    names.emplace_back("unplug-after");
    names.emplace_back("replug-after");
    return names;
}

}  // namespace

void addFaultCommand(CLI::App& app) {
    auto o = std::make_shared<FaultOptions>();
    CLI::App* command = app.add_subcommand("fault", "Make a device misbehave; 'none' makes it well again");
    auto device = addDeviceOption(command);
    command->add_option("fault", o->name, "The fault")->required()->check(CLI::IsMember(faultNames()));
    command->add_option("value", o->value,
                        "stall: how long each write blocks (5s, 1500ms; default 5s); unplug-after, "
                        "replug-after: how many more reports it takes; short-reply: the reply's bytes, "
                        "1 to 15 (default 8); eeprom-ignores (WRITE_EE stores nothing), eeprom-corrupts "
                        "(it stores the byte with bit 0 flipped): the one address it hits (default: all)");
    command->add_option("--writes", o->writes, "stall: how many writes stall (default 1)")
        ->check(CLI::Range(1u, 1'000'000u));
    command->callback([device, o] { fault(*device, *o); });
}

}  // namespace simchip::tool
