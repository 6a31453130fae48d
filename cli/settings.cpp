/*
 * Turns what a user asks for, typed or read from a saved file, into the configuration to send to
 * the chip, and supplies the rows that show prints. Everything runs off one constant table whose
 * row index is shared by the wishes, the plan and the table itself. Planning expands the implied
 * wishes, picks the winning layer of each group and checks that the survivors agree; applying then
 * writes the resulting texts over a copy of the chip's configuration in table order. The texts
 * must have passed their row's check first, because the functions that write them and note on them
 * use the parsed value without testing it.
 */
#include "settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "hex.h"

// The range as simpleio.h defines it, spelt out in a help text that is a constant.
#define KELVARO_TEXT(value) #value
#define KELVARO_NUMBER(macro) KELVARO_TEXT(macro)

namespace cli {
namespace {

using C = SimpleIOConfiguration;
using Implied = std::pair<const char*, const char*>;

// The rate is worked out from the divisor and not read from baudRate, which is 0 after putDivisor
// and at the start of applied. A rate and a divisor can therefore be shown and compared in the
// same terms.
std::uint32_t rateOf(const C& c) {
    return SimpleIOBaudRateOfDivisor(c.baudDivisor);
}

// Takes the library's mode codes. Whatever is neither off nor toggle counts as on, so both blink
// codes get the last wording, the same split that applied makes.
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

// Reduces a parser to the table's check signature: the value is dropped and only the error text is
// kept, empty when the text is accepted.
template <auto Parse>
std::string checkWith(std::string_view text) {
    return Parse(text).error;
}

// A row whose value is one field, read with one of the values.h parsers.
template <auto Parse, auto Field>
void putInto(C& c, std::string_view text) {
    c.*Field = *Parse(text).value;
}

// Stores only the mode's code. The speed that a text such as blink-slow also carries reaches the
// configuration through ledImplies, as a wish for the blink_speed row.
template <auto Field>
void putLed(C& c, std::string_view text) {
    c.*Field = parseLed(text).value->code;
}

std::string checkDivisor(std::string_view text) {
    return parseBaudDivisor(text).error;
}

// Sets both fields: a baudRate other than 0 marks that a rate was asked for, and the divisor keeps
// rateOf right for this configuration.
void putRate(C& c, std::string_view text) {
    c.baudRate = *parseBaudRate(text).value;
    c.baudDivisor = SimpleIOBaudDivisor(c.baudRate);
}

// A divisor is written as it is: a saved chip's may stand for no whole rate.
void putDivisor(C& c, std::string_view text) {
    c.baudRate = 0;
    c.baudDivisor = *parseBaudDivisor(text).value;
}

// An empty pair has a null key, which withImplied takes as nothing implied. That is the answer for
// a text that does not parse as well as for a mode that names no speed.
Implied ledImplies(std::string_view text) {
    const auto led = parseLed(text).value;
    if (!led || !led->blinkSlow) {
        return {};
    }
    return {"blink_speed", speedName(*led->blinkSlow)};
}

// The table's implies, note and aside functions are called without a null test, so a row with
// nothing to say needs a function that returns an empty result, such as this one.
Implied impliesNothing(std::string_view) {
    return {};
}

std::string noNote(std::string_view) {
    return {};
}

// Empty when the clock divides to the rate exactly: 9600 is 12000000 / (1249 + 1). For 115200 the
// nearest is 12000000 / (103 + 1), about 115385, which the note calls 0.16% fast.
std::string rateNote(std::string_view text) {
    const std::uint32_t asked = *parseBaudRate(text).value;
    const std::uint32_t actual = SimpleIOActualBaudRate(asked);
    if (actual == asked) {
        return {};
    }
    char off[48];
    // The cast to double comes before the subtraction, since both rates are unsigned and a chip
    // running slower than asked would otherwise wrap to a huge difference.
    std::snprintf(off, sizeof off, "%.2f%% %s", std::fabs(100.0 * (double(actual) - asked) / asked),
                  actual > asked ? "fast" : "slow");
    return "the chip runs at " + std::to_string(actual) + " baud for the " + std::to_string(asked) +
           " asked (" + off + "): 12 MHz / (" + std::to_string(SimpleIOBaudDivisor(asked)) +
           " + 1) is the nearest rate its clock divides to";
}

std::string noAside(const C&) {
    return {};
}

// The order of the rows matters: applied writes them from first to last, so baud_divisor, placed
// after baud_rate, has the last word on the two fields they share. The order is also that of
// show's lines. A row without a label is left out of show's text but still appears in its JSON.
const std::vector<Setting> kSettings{
    {"io map", "io_map", "--io-map", "BITS", "Pin directions: bit 7 first, 1 = input (such as 00001111)",
     nullptr, nullptr, [](const C& c) { return kelvaro::bits8(c.ioMap); },
     [](const C&) { return std::string("(bit 7 first, 1 = input)"); },
     [](const C& c) { return Json(kelvaro::bits8(c.ioMap)); }, checkWith<parseBits>,
     putInto<parseBits, &C::ioMap>, impliesNothing, noNote},
    {"baud rate", "baud_rate", "--baud", "RATE",
     "Baud rate, " KELVARO_NUMBER(SIMPLEIO_MIN_BAUD_RATE) " to " KELVARO_NUMBER(
         SIMPLEIO_MAX_BAUD_RATE) " (0x or $: hex); the chip runs at the nearest it can",
     "baud", nullptr,
     [](const C& c) {
         return std::to_string(rateOf(c)) + " (divisor " + std::to_string(c.baudDivisor) + ")";
     },
     noAside, [](const C& c) { return Json(rateOf(c)); }, checkWith<parseBaudRate>, putRate, impliesNothing,
     rateNote},
    {nullptr, "baud_divisor", nullptr, "DIVISOR", "", "baud", nullptr,
     [](const C& c) { return std::to_string(c.baudDivisor); }, noAside,
     [](const C& c) { return Json(c.baudDivisor); }, checkDivisor, putDivisor, impliesNothing, noNote},
    {"rx led", "rx_led", "--rx-led", "MODE",
     "Rx LED on GP6: off, on (pulses on traffic), toggle; blink-slow and blink-fast are on with a speed",
     nullptr, nullptr, [](const C& c) { return std::string(ledName(c.rxLedMode)); },
     [](const C& c) { return ledAside(c.rxLedMode, 6); },
     [](const C& c) { return Json(ledName(c.rxLedMode)); }, checkWith<parseLed>, putLed<&C::rxLedMode>,
     ledImplies, noNote},
    {"tx led", "tx_led", "--tx-led", "MODE", "Tx LED on GP7, as --rx-led", nullptr, nullptr,
     [](const C& c) { return std::string(ledName(c.txLedMode)); },
     [](const C& c) { return ledAside(c.txLedMode, 7); },
     [](const C& c) { return Json(ledName(c.txLedMode)); }, checkWith<parseLed>, putLed<&C::txLedMode>,
     ledImplies, noNote},
    {"blink speed", "blink_speed", "--blink-speed", "SPEED", "The one blink speed of both LEDs: slow or fast",
     nullptr, "both LEDs", [](const C& c) { return std::string(speedName(c.ledBlinkSlow)); },
     [](const C&) { return std::string("(both LEDs)"); },
     [](const C& c) { return Json(speedName(c.ledBlinkSlow)); }, checkWith<parseBlinkSpeed>,
     putInto<parseBlinkSpeed, &C::ledBlinkSlow>, impliesNothing, noNote},
    {"flow", "flow", "--flow", "FLOW", "Flow control: none or rts-cts", nullptr, nullptr,
     [](const C& c) { return std::string(flowName(c.hardwareFlow)); }, noAside,
     [](const C& c) { return Json(flowName(c.hardwareFlow)); }, checkWith<parseFlow>,
     putInto<parseFlow, &C::hardwareFlow>, impliesNothing, noNote},
    {"usbcfg", "usbcfg", "--usbcfg", "on|off", "GP1 shows USB configured (on) or stays a GPIO (off)", nullptr,
     nullptr, [](const C& c) { return std::string(switchName(c.usbConfiguredPin)); },
     [](const C& c) {
         return std::string(c.usbConfiguredPin ? "(GP1 shows USB configured)" : "(GP1 is a GPIO)");
     },
     [](const C& c) { return Json(c.usbConfiguredPin); }, checkWith<parseSwitch>,
     putInto<parseSwitch, &C::usbConfiguredPin>, impliesNothing, noNote},
    {"sspnd", "sspnd", "--sspnd", "on|off", "GP0 shows USB suspend (on) or stays a GPIO (off)", nullptr,
     nullptr, [](const C& c) { return std::string(switchName(c.suspendPin)); },
     [](const C& c) { return std::string(c.suspendPin ? "(GP0 shows USB suspend)" : "(GP0 is a GPIO)"); },
     [](const C& c) { return Json(c.suspendPin); }, checkWith<parseSwitch>,
     putInto<parseSwitch, &C::suspendPin>, impliesNothing, noNote},
    {"invert", "invert", "--invert", "on|off", "Invert the UART's polarity", nullptr, nullptr,
     [](const C& c) { return std::string(switchName(c.invertPolarity)); }, noAside,
     [](const C& c) { return Json(c.invertPolarity); }, checkWith<parseSwitch>,
     putInto<parseSwitch, &C::invertPolarity>, impliesNothing, noNote},
    {"default outputs", "default_outputs", "--default-outputs", "BITS",
     "The output latch at power-up: bit 7 first", nullptr, nullptr,
     [](const C& c) { return kelvaro::bits8(c.defaultOutputs); },
     [](const C&) { return std::string("(bit 7 first, at power-up)"); },
     [](const C& c) { return Json(kelvaro::bits8(c.defaultOutputs)); }, checkWith<parseBits>,
     putInto<parseBits, &C::defaultOutputs>, impliesNothing, noNote},
};

// A row without a group matches only itself. Group names are compared as text, because equal
// string literals need not have the same address.
bool sameGroup(const Setting& a, const Setting& b) {
    return &a == &b || (a.group != nullptr && b.group != nullptr && std::string_view(a.group) == b.group);
}

// Gives the table's size for an unknown key, which is no valid index. withImplied uses the result
// directly, so a key returned by an implies function must be one of the table's.
std::size_t rowOf(std::string_view key) {
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        if (key == kSettings[i].key) {
            return i;
        }
    }
    return kSettings.size();
}

// Each wish, and what it implies for another row, from the same source and layer: the implied first,
// in the order of the rows that imply them.
Wanted withImplied(const Wanted& wanted) {
    Wanted all;
    // One pass is enough because the only row implied, blink_speed, implies nothing itself. A
    // chain of implications would need the added wishes to be expanded too.
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        for (const Wish& wish : wanted.rows[i]) {
            const auto [key, text] = kSettings[i].implies(wish.text);
            if (key != nullptr) {
                // Keeping the source lets a conflict over the blink speed name the LED option that
                // was typed, and keeping the layer lets a command line LED override a saved file's
                // speed.
                all.add(rowOf(key), Wish{text, wish.source, wish.layer});
            }
        }
    }
    all.add(wanted);
    return all;
}

// The lowest layer that asks for anything in row i's group.
int winningLayer(const Wanted& wanted, std::size_t row) {
    // Stays -1 when nobody asks for the group. Otherwise the whole group follows one layer: --baud
    // on the command line (layer 0) also hides a saved file's baud_divisor (layer 1), which would
    // otherwise be written after it and win.
    int layer = -1;
    for (std::size_t j = 0; j < kSettings.size(); ++j) {
        if (sameGroup(kSettings[row], kSettings[j])) {
            for (const Wish& wish : wanted.rows[j]) {
                layer = layer < 0 ? wish.layer : std::min(layer, wish.layer);
            }
        }
    }
    return layer;
}

// Two rows of one group given together agree when each, written alone, shows the same in the first.
void checkGroup(const Plan& plan, const std::vector<const Wish*>& chosen) {
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        for (std::size_t j = i + 1; j < kSettings.size(); ++j) {
            if (!plan.texts[i] || !plan.texts[j] || !sameGroup(kSettings[i], kSettings[j])) {
                continue;
            }
            // Both start zeroed, so the comparison sees only what each text writes. A rate of 9600
            // gives divisor 1249, so a baud_divisor of 1249 beside it agrees, while 1250 shows
            // another rate and is refused.
            C a{}, b{};
            kSettings[i].put(a, *plan.texts[i]);
            kSettings[j].put(b, *plan.texts[j]);
            if (kSettings[i].json(a) != kSettings[i].json(b)) {
                throw UsageError(chosen[i]->source + " and " + chosen[j]->source + " disagree (" +
                                     kSettings[j].key + " " + *plan.texts[j] + " is " + kSettings[i].key +
                                     " " + kSettings[i].json(b).dump() + "); keep one of them",
                                 "conflict");
            }
        }
    }
}

}  // namespace

// The one table, in a fixed order; an index into it is valid for Wanted::rows, Plan::texts and
// Plan::asked alike.
const std::vector<Setting>& settings() {
    return kSettings;
}

// Appends row by row, keeping the order within each. Both sides have one row for each setting, so
// the index fits both.
void Wanted::add(const Wanted& other) {
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].insert(rows[i].end(), other.rows[i].begin(), other.rows[i].end());
    }
}

bool Plan::empty() const {
    return std::none_of(texts.begin(), texts.end(), [](const auto& t) { return t.has_value(); });
}

// Throws before returning anything if two wishes conflict, so a caller never holds a half-resolved
// plan.
Plan planned(const Wanted& wanted) {
    const Wanted all = withImplied(wanted);
    Plan plan;
    plan.texts.resize(kSettings.size());
    plan.asked.resize(kSettings.size());
    // These point at wishes inside `all`, which must stay alive and unchanged until checkGroup has
    // named their sources. An entry is set together with the row's text, so a row with a text has
    // a wish here.
    std::vector<const Wish*> chosen(kSettings.size(), nullptr);
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        const int layer = winningLayer(all, i);
        for (const Wish& wish : all.rows[i]) {
            // Wishes of a losing layer are dropped without a conflict: --blink-speed fast simply
            // beats the slow that a saved file's blink-slow LED implies.
            if (wish.layer != layer) {
                continue;
            }
            // Repeating the same text is harmless. Giving --rx-led blink-slow with --tx-led
            // blink-fast is not: they imply slow and fast for the one blink_speed row in the same
            // layer.
            if (chosen[i] != nullptr && chosen[i]->text != wish.text) {
                const Setting& s = kSettings[i];
                throw UsageError("configure: the chip has one " + std::string(s.label) + " for " +
                                     (s.sharedBy != nullptr ? s.sharedBy : "all") + ", and " +
                                     chosen[i]->source + " and " + wish.source +
                                     " ask for two; choose one with " + s.option,
                                 "conflict");
            }
            chosen[i] = &wish;
            plan.texts[i] = wish.text;
        }
    }
    checkGroup(plan, chosen);
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        for (std::size_t j = 0; j < kSettings.size(); ++j) {
            // Asking for one row marks its whole group, so --baud alone marks baud_divisor as
            // asked too, although that row has no text.
            plan.asked[i] = plan.asked[i] || (plan.texts[j] && sameGroup(kSettings[i], kSettings[j]));
        }
        // A row's note holds when it is the last of its group written (a divisor after a rate wins).
        bool last = plan.texts[i].has_value();
        for (std::size_t j = i + 1; j < kSettings.size() && last; ++j) {
            last = !(plan.texts[j] && sameGroup(kSettings[i], kSettings[j]));
        }
        if (last) {
            const std::string note = kSettings[i].note(*plan.texts[i]);
            if (!note.empty()) {
                plan.notes.push_back(note);
            }
        }
    }
    return plan;
}

// Uses the same keys that configure --from reads, and includes the rows that have no label.
Json settingsJson(const SimpleIOConfiguration& config) {
    Json json = Json::object();
    for (const Setting& s : kSettings) {
        json[s.key] = s.json(config);
    }
    return json;
}

// Rows without a text keep the chip's own values, as the result starts as a copy of them.
SimpleIOConfiguration applied(const SimpleIOConfiguration& chip, const Plan& plan) {
    SimpleIOConfiguration c = chip;
    c.baudRate = 0;  // the library then sends the divisor as it is, unless a row asks for a rate
    for (std::size_t i = 0; i < kSettings.size(); ++i) {
        if (plan.texts[i]) {
            kSettings[i].put(c, *plan.texts[i]);
        }
    }
    // An LED that is on carries the one blink speed in the library's codes, so that the speed sent is
    // the one planned whatever the chip's LEDs read as.
    for (std::uint32_t* mode : {&c.rxLedMode, &c.txLedMode}) {
        // This has to follow the loop, when the LED modes and the speed are both final. With an Rx
        // LED that blinks slowly and a plan of only blink_speed fast, the mode becomes the fast
        // code here, though no LED row was asked for. Off and toggle carry no speed and stay as
        // they are.
        if (*mode != SIMPLEIO_LED_OFF && *mode != SIMPLEIO_LED_TOGGLE) {
            *mode = c.ledBlinkSlow ? SIMPLEIO_LED_BLINK_SLOW : SIMPLEIO_LED_BLINK_FAST;
        }
    }
    // Asking for a rate sets baudRate and passes this test. Throwing here leaves the caller with
    // no configuration to write.
    if (c.baudRate == 0 && c.baudDivisor == 0) {
        throw DeviceError(
            "the chip's baud divisor is 0 (12000000 baud), which the device library cannot write back; give "
            "--baud",
            SIMPLEIO_ERROR_ARGUMENT);
    }
    return c;
}

}  // namespace cli
