#include "settings.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "hex.h"

namespace cli {
namespace {

std::uint32_t rateOf(const SimpleIOConfiguration& c) {
    return SimpleIOBaudRateOfDivisor(c.baudDivisor);
}

std::string ledAside(std::uint32_t mode, unsigned pin) {
    switch (mode) {
        case SIMPLEIO_LED_OFF:
            return "(" + pinName(pin) + " is a GPIO)";
        case SIMPLEIO_LED_TOGGLE:
            return "(on " + pinName(pin) + ", toggles on traffic)";
        default:
            return "(on " + pinName(pin) + ", pulses on traffic)";
    }
}

// A setting read with one of the values.h parsers into one field of Wanted.
template <auto Parse, auto Field>
std::string takeInto(Wanted& wanted, std::string_view text, const std::string&) {
    const auto parsed = Parse(text);
    if (parsed.value) {
        wanted.*Field = *parsed.value;
    }
    return parsed.error;
}

template <auto Field>
std::string takeLed(Wanted& wanted, std::string_view text, const std::string& source) {
    const auto parsed = parseLed(text);
    if (parsed.value) {
        wanted.*Field = parsed.value->code;
        if (parsed.value->blinkSlow) {
            wanted.speeds.push_back({source, *parsed.value->blinkSlow});
        }
    }
    return parsed.error;
}

std::string takeSpeed(Wanted& wanted, std::string_view text, const std::string& source) {
    const auto parsed = parseBlinkSpeed(text);
    if (parsed.value) {
        wanted.speeds.push_back({source, *parsed.value});
    }
    return parsed.error;
}

std::string empty(const SimpleIOConfiguration&) {
    return {};
}

const std::vector<Setting> kSettings{
    {"io map", "io_map", "--io-map", "BITS", "Pin directions: bit 7 first, 1 = input (such as 00001111)",
     [](const SimpleIOConfiguration& c) { return kelvaro::bits8(c.ioMap); },
     [](const SimpleIOConfiguration&) { return std::string("(bit 7 first, 1 = input)"); },
     [](const SimpleIOConfiguration& c) { return Json(kelvaro::bits8(c.ioMap)); },
     takeInto<parseBits, &Wanted::ioMap>},
    {"baud rate", "baud_rate", "--baud", "RATE",
     "Baud rate, 300 to 1000000 (0x or $: hex); the chip runs at the nearest it can",
     [](const SimpleIOConfiguration& c) {
         return std::to_string(rateOf(c)) + " (divisor " + std::to_string(c.baudDivisor) + ")";
     },
     empty, [](const SimpleIOConfiguration& c) { return Json(rateOf(c)); },
     takeInto<parseBaudRate, &Wanted::baudRate>},
    {"rx led", "rx_led", "--rx-led", "MODE",
     "Rx LED on GP6: off, on (pulses on traffic), toggle; blink-slow and blink-fast are on with a speed",
     [](const SimpleIOConfiguration& c) { return std::string(ledName(c.rxLedMode)); },
     [](const SimpleIOConfiguration& c) { return ledAside(c.rxLedMode, 6); },
     [](const SimpleIOConfiguration& c) { return Json(ledName(c.rxLedMode)); }, takeLed<&Wanted::rxLed>},
    {"tx led", "tx_led", "--tx-led", "MODE", "Tx LED on GP7, as --rx-led",
     [](const SimpleIOConfiguration& c) { return std::string(ledName(c.txLedMode)); },
     [](const SimpleIOConfiguration& c) { return ledAside(c.txLedMode, 7); },
     [](const SimpleIOConfiguration& c) { return Json(ledName(c.txLedMode)); }, takeLed<&Wanted::txLed>},
    {"blink speed", "blink_speed", "--blink-speed", "SPEED", "The one blink speed of both LEDs: slow or fast",
     [](const SimpleIOConfiguration& c) { return std::string(speedName(c.ledBlinkSlow)); },
     [](const SimpleIOConfiguration&) { return std::string("(both LEDs)"); },
     [](const SimpleIOConfiguration& c) { return Json(speedName(c.ledBlinkSlow)); }, takeSpeed},
    {"flow", "flow", "--flow", "FLOW", "Flow control: none or rts-cts",
     [](const SimpleIOConfiguration& c) { return std::string(flowName(c.hardwareFlow)); }, empty,
     [](const SimpleIOConfiguration& c) { return Json(flowName(c.hardwareFlow)); },
     takeInto<parseFlow, &Wanted::flow>},
    {"usbcfg", "usbcfg", "--usbcfg", "on|off", "GP1 shows USB configured (on) or stays a GPIO (off)",
     [](const SimpleIOConfiguration& c) { return std::string(switchName(c.usbConfiguredPin)); },
     [](const SimpleIOConfiguration& c) {
         return std::string(c.usbConfiguredPin ? "(GP1 shows USB configured)" : "(GP1 is a GPIO)");
     },
     [](const SimpleIOConfiguration& c) { return Json(c.usbConfiguredPin); },
     takeInto<parseSwitch, &Wanted::usbcfg>},
    {"sspnd", "sspnd", "--sspnd", "on|off", "GP0 shows USB suspend (on) or stays a GPIO (off)",
     [](const SimpleIOConfiguration& c) { return std::string(switchName(c.suspendPin)); },
     [](const SimpleIOConfiguration& c) {
         return std::string(c.suspendPin ? "(GP0 shows USB suspend)" : "(GP0 is a GPIO)");
     },
     [](const SimpleIOConfiguration& c) { return Json(c.suspendPin); },
     takeInto<parseSwitch, &Wanted::sspnd>},
    {"invert", "invert", "--invert", "on|off", "Invert the UART's polarity",
     [](const SimpleIOConfiguration& c) { return std::string(switchName(c.invertPolarity)); }, empty,
     [](const SimpleIOConfiguration& c) { return Json(c.invertPolarity); },
     takeInto<parseSwitch, &Wanted::invert>},
    {"default outputs", "default_outputs", "--default-outputs", "BITS",
     "The output latch at power-up: bit 7 first",
     [](const SimpleIOConfiguration& c) { return kelvaro::bits8(c.defaultOutputs); },
     [](const SimpleIOConfiguration&) { return std::string("(bit 7 first, at power-up)"); },
     [](const SimpleIOConfiguration& c) { return Json(kelvaro::bits8(c.defaultOutputs)); },
     takeInto<parseBits, &Wanted::defaultOutputs>},
};

template <typename T>
void keep(std::optional<T>& mine, const std::optional<T>& below) {
    if (!mine) {
        mine = below;
    }
}

std::string readFile(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in) {
        throw UsageError("--from: cannot read " + inQuotes(file) + ": " +
                         (file.empty() ? "no file named" : "no such file, or not readable"));
    }
    return text.str();
}

// A value of a saved file as the option would be typed, so that one parser reads both.
std::optional<std::string> asTyped(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return std::string(switchName(value.get<bool>()));
    }
    if (value.is_number_integer()) {
        return value.dump();
    }
    return std::nullopt;
}

}  // namespace

const std::vector<Setting>& settings() {
    return kSettings;
}

Wanted Wanted::over(const Wanted& below) const {
    Wanted merged = *this;
    keep(merged.ioMap, below.ioMap);
    if (!merged.baudRate && !merged.divisor) {
        merged.baudRate = below.baudRate;
        merged.divisor = below.divisor;
    }
    keep(merged.rxLed, below.rxLed);
    keep(merged.txLed, below.txLed);
    keep(merged.flow, below.flow);
    keep(merged.usbcfg, below.usbcfg);
    keep(merged.sspnd, below.sspnd);
    keep(merged.invert, below.invert);
    keep(merged.defaultOutputs, below.defaultOutputs);
    if (merged.speeds.empty()) {
        merged.speeds = below.speeds;
    }
    merged.given.clear();
    for (const Setting& s : kSettings) {
        const auto has = [&s](const Wanted& w) {
            return std::find(w.given.begin(), w.given.end(), s.key) != w.given.end();
        };
        const bool speed = std::string_view(s.key) == "blink_speed" && !merged.speeds.empty();
        if (has(*this) || has(below) || speed) {
            merged.given.push_back(s.key);
        }
    }
    return merged;
}

Json settingsJson(const SimpleIOConfiguration& config) {
    Json json = Json::object();
    for (const Setting& s : kSettings) {
        json[s.key] = s.json(config);
        if (std::string_view(s.key) == "baud_rate") {
            json["baud_divisor"] = config.baudDivisor;
        }
    }
    return json;
}

Wanted readSavedSettings(const std::string& file) {
    const std::string where = "--from " + file;
    Json saved;
    try {
        saved = Json::parse(readFile(file));
    } catch (const Json::parse_error& error) {
        throw UsageError(where + ": not JSON as show --json writes it (" + oneLine(error.what()) + ")");
    }
    if (!saved.is_object()) {
        throw UsageError(where + ": not a JSON object as show --json writes it");
    }
    std::vector<std::string> known{std::begin(kDescriptionKeys), std::end(kDescriptionKeys)};
    known.push_back("baud_divisor");
    for (const Setting& s : kSettings) {
        known.push_back(s.key);
    }
    Wanted wanted;
    for (const auto& [key, value] : saved.items()) {
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            const std::string near = closest(key, known);
            throw UsageError(where + ": unknown key " + inQuotes(key) +
                             (near.empty() ? "" : "; did you mean " + inQuotes(near) + "?"));
        }
        if (key == "baud_divisor") {
            if (!value.is_number_unsigned() || value.get<std::uint64_t>() == 0 ||
                value.get<std::uint64_t>() > 0xFFFF) {
                throw UsageError(where + ": baud_divisor: " + oneLine(value.dump()) +
                                 " is not a baud divisor (1 to 65535)");
            }
            wanted.divisor = value.get<std::uint16_t>();
            continue;
        }
        const auto setting = std::find_if(kSettings.begin(), kSettings.end(),
                                          [&name = key](const Setting& s) { return name == s.key; });
        if (setting == kSettings.end()) {
            continue;  // a description of the chip at the time, not a setting
        }
        const std::optional<std::string> typed = asTyped(value);
        const std::string why = typed ? setting->take(wanted, *typed, where + " " + key + " " + *typed)
                                      : oneLine(value.dump()) + " is not a value for it";
        if (!why.empty()) {
            throw UsageError(where + ": " + key + ": " + why);
        }
        wanted.given.push_back(key);
    }
    if (wanted.divisor) {
        // Both from one show --json agree; an edited rate that no longer fits the divisor is no guess of
        // ours.
        if (wanted.baudRate && SimpleIOBaudDivisor(*wanted.baudRate) != *wanted.divisor &&
            SimpleIOBaudRateOfDivisor(*wanted.divisor) != *wanted.baudRate) {
            throw UsageError(where + ": baud_rate " + std::to_string(*wanted.baudRate) +
                             " and baud_divisor " + std::to_string(*wanted.divisor) + " disagree (divisor " +
                             std::to_string(*wanted.divisor) + " runs at " +
                             std::to_string(SimpleIOBaudRateOfDivisor(*wanted.divisor)) +
                             "); keep one of them");
        }
        wanted.baudRate.reset();
        if (std::find(wanted.given.begin(), wanted.given.end(), "baud_rate") == wanted.given.end()) {
            wanted.given.push_back("baud_rate");
        }
    }
    // Keys in the table's order, whatever the file's.
    Wanted ordered = wanted;
    ordered.given.clear();
    return ordered.over(wanted);
}

void Wanted::check() const {
    for (const Speed& speed : speeds) {
        if (speed.slow != speeds.front().slow) {
            throw UsageError("configure: the chip has one blink speed for both LEDs, and " +
                             speeds.front().source + " and " + speed.source +
                             " ask for two; choose one with --blink-speed");
        }
    }
}

SimpleIOConfiguration applied(const SimpleIOConfiguration& chip, const Wanted& wanted) {
    SimpleIOConfiguration c = chip;
    c.ioMap = wanted.ioMap.value_or(c.ioMap);
    c.rxLedMode = wanted.rxLed.value_or(c.rxLedMode);
    c.txLedMode = wanted.txLed.value_or(c.txLedMode);
    if (!wanted.speeds.empty()) {
        c.ledBlinkSlow = wanted.speeds.front().slow;
    }
    c.hardwareFlow = wanted.flow.value_or(c.hardwareFlow);
    c.usbConfiguredPin = wanted.usbcfg.value_or(c.usbConfiguredPin);
    c.suspendPin = wanted.sspnd.value_or(c.suspendPin);
    c.invertPolarity = wanted.invert.value_or(c.invertPolarity);
    c.defaultOutputs = wanted.defaultOutputs.value_or(c.defaultOutputs);
    if (wanted.baudRate) {
        c.baudRate = *wanted.baudRate;
        c.baudDivisor = SimpleIOBaudDivisor(*wanted.baudRate);
    } else {
        // A rate of 0 has the library send baudDivisor, which may stand for no whole rate in range.
        c.baudRate = 0;
        c.baudDivisor = wanted.divisor.value_or(c.baudDivisor);
        if (c.baudDivisor == 0) {
            throw DeviceError(
                "the chip's baud divisor is 0 (12000000 baud), which the device library cannot "
                "write back; give --baud");
        }
    }
    return c;
}

}  // namespace cli
