// kelvaro-cli configure: changes the settings given, keeps the rest, and prints what the chip's read-back
// shows changed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "hex.h"
#include "settings.h"

namespace cli {
namespace {

struct ConfigureOptions {
    std::vector<std::string> texts = std::vector<std::string>(settings().size());
    std::vector<const CLI::Option*> options;
    std::string from;
    bool dryRun = false;
};

std::string percentOff(std::uint32_t actual, std::uint32_t asked) {
    char text[48];
    std::snprintf(text, sizeof text, "%.2f%% %s", std::fabs(100.0 * (double(actual) - asked) / asked),
                  actual > asked ? "fast" : "slow");
    return text;
}

void runConfigure(const ConfigureOptions& o, const Common& common) {
    Wanted typed;
    for (std::size_t i = 0; i < settings().size(); ++i) {
        if (o.options[i]->count() > 0) {
            const Setting& s = settings()[i];
            s.take(typed, o.texts[i], std::string(s.option) + " " + o.texts[i]);
            typed.given.push_back(s.key);
        }
    }
    const Wanted wanted = typed.over(o.from.empty() ? Wanted{} : readSavedSettings(o.from));
    if (wanted.empty()) {
        throw UsageError(
            "configure: give at least one setting to change (--io-map, --baud, --rx-led, --tx-led, "
            "--blink-speed, --flow, --usbcfg, --sspnd, --invert, --default-outputs) or --from FILE; "
            "`kelvaro-cli "
            "show` prints the current ones");
    }
    wanted.check();
    const Selection selection = common.selection();
    const ReadBack before = readChip(selection);
    const SimpleIOConfiguration sent = applied(before.config, wanted);
    std::uint8_t report[SIMPLEIO_REPORT_SIZE]{};
    if (!SimpleIOEncodeConfigure(&sent, report)) {
        throw libraryError();
    }

    std::vector<std::string> notes;
    if (wanted.baudRate && SimpleIOActualBaudRate(*wanted.baudRate) != *wanted.baudRate) {
        const std::uint32_t actual = SimpleIOActualBaudRate(*wanted.baudRate);
        notes.push_back("the chip runs at " + std::to_string(actual) + " baud for the " +
                        std::to_string(*wanted.baudRate) + " asked (" + percentOff(actual, *wanted.baudRate) +
                        "): 12 MHz / (" + std::to_string(sent.baudDivisor) +
                        " + 1) is the nearest rate its clock divides to");
    }

    ReadBack after = before;
    if (o.dryRun) {
        after.config = sent;
    } else {
        if (!SimpleIOConfigure(&sent)) {
            throw libraryError();
        }
        // The whole truth is what the chip holds now, read back once more, not what was asked.
        after = readSelected(before.device);
    }

    std::vector<std::vector<std::string>> rows;
    Json changed = Json::array();
    for (const Setting& s : settings()) {
        const std::string was = s.text(before.config);
        const std::string now = s.text(after.config);
        const bool asked = std::find(wanted.given.begin(), wanted.given.end(), s.key) != wanted.given.end();
        const std::string shared = std::string_view(s.key) == "blink_speed" ? "  (both LEDs)" : "";
        if (was != now) {
            rows.push_back({s.label, was + " -> " + now + shared});
            changed.push_back(s.key);
        } else if (asked) {
            rows.push_back({s.label, now + " (unchanged)" + shared});
        }
    }
    if (before.port != after.port) {
        rows.push_back({"pin levels", kelvaro::bits8(before.port) + " -> " + kelvaro::bits8(after.port)});
    }
    const std::string node = printable(before.device.path);

    if (common.json) {
        Json document{{"device", deviceJson(before.device)},
                      {"dry_run", o.dryRun},
                      {"before", settingsJson(before.config)},
                      {"after", settingsJson(after.config)},
                      {"changed", changed},
                      {"notes", notes},
                      {"reports", Json::array({reportJson("CONFIGURE", report)})},
                      {"confirmed", !o.dryRun}};
        printJson(document);
        return;
    }
    std::string text = table(rows);
    for (const std::string& note : notes) {
        text += "note: " + note + "\n";
    }
    if (o.dryRun) {
        text += "dry run: would send CONFIGURE " + reportText(report) + "\n";
        text += "dry run: nothing sent to " + node + "\n";
    } else {
        text += "configured " + node + "; the chip's read-back confirms it\n";
    }
    print(text);
}

}  // namespace

void addConfigureCommand(CLI::App& app, const Common& common) {
    auto o = std::make_shared<ConfigureOptions>();
    CLI::App* command = app.add_subcommand(
        "configure", "Change the settings given, keep the rest, and print what the chip's read-back shows");
    for (std::size_t i = 0; i < settings().size(); ++i) {
        const Setting& s = settings()[i];
        const auto take = s.take;
        o->options.push_back(command->add_option(s.option, o->texts[i], s.help)
                                 ->type_name(s.typeName)
                                 ->check(CLI::Validator(
                                     [take](std::string& text) {
                                         Wanted scratch;
                                         return take(scratch, text, "");
                                     },
                                     "")));
    }
    command->add_option("--from", o->from, "The settings of a file that show --json wrote; options given win")
        ->type_name("FILE");
    command->add_flag("--dry-run", o->dryRun,
                      "Print the report that would be sent, in hex, and send nothing");
    command->callback([o, &common] { runConfigure(*o, common); });
}

}  // namespace cli
