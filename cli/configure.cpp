// kelvaro-cli configure: changes the settings given, keeps the rest, and prints what the chip's read-back
// shows changed. Three steps: the plan (what the command line and a saved file ask for, checked before the
// chip is touched), applying it (one read before, one CONFIGURE and the read-back that confirms it), and
// rendering what changed.
#include <algorithm>
#include <cstdio>
#include <memory>

#include "hex.h"
#include "settings.h"

namespace cli {
namespace {

// Parsed options become a Plan, the Plan becomes an Outcome holding the chip's state before and
// after, and the Outcome is printed; the callback at the end runs these in that order. Each step
// hands its result on by value, and a failure throws, so nothing is rendered as done unless the
// write succeeded. The vectors here run parallel to settings(): index i means the same setting in
// texts, in options and in the plan's asked.
struct ConfigureOptions {
    std::vector<std::string> texts = std::vector<std::string>(settings().size());
    std::vector<const CLI::Option*> options = std::vector<const CLI::Option*>(settings().size());
    std::string from;
    const CLI::Option* fromOption = nullptr;
    bool dryRun = false;
};

Plan planOf(const ConfigureOptions& o) {
    Wanted wanted;
    for (std::size_t i = 0; i < settings().size(); ++i) {
        // The pointer stays null for a setting that has no option of its own. The count, not the
        // text, tells whether an option was given, so an empty value still counts as a wish.
        if (o.options[i] != nullptr && o.options[i]->count() > 0) {
            wanted.add(i, Wish{o.texts[i], std::string(settings()[i].option) + " " + o.texts[i], 0});
        }
    }
    if (o.fromOption->count() > 0) {
        wanted.add(readSavedSettings(o.from));
    }
    Plan plan = planned(wanted);
    // A command with nothing but --dry-run ends here, as a usage error, before any chip is opened.
    if (plan.empty()) {
        std::string options;
        for (const Setting& s : settings()) {
            options += s.option != nullptr ? std::string(options.empty() ? "" : ", ") + s.option : "";
        }
        throw UsageError("configure: give at least one setting to change (" + options +
                         ") or --from FILE; `kelvaro-cli show` prints the current ones");
    }
    return plan;
}

struct Outcome {
    ReadBack before;
    ReadBack after;
    std::optional<std::string> report;  // the CONFIGURE report's bytes, when they are printed
};

// A dry run opens and reads the chip too, since its report is built on the current configuration.
// The chip is closed on return, before anything is rendered.
Outcome apply(const Plan& plan, const Common& common, bool dryRun) {
    Outcome outcome;
    const Chip chip(common.selection());
    outcome.before = chip.read();
    const SimpleIOConfiguration sent = applied(outcome.before.config, plan);
    // This condition must cover both places where render dereferences the report: the JSON
    // document and the dry run's text. Encoding comes before the write, so a failure here leaves
    // the chip as it was.
    if (dryRun || common.json) {
        std::uint8_t report[SIMPLEIO_REPORT_SIZE]{};
        if (!SimpleIOEncodeConfigure(&sent, report)) {
            throw libraryError();
        }
        outcome.report = reportText(report);
    }
    // A dry run then replaces only the configuration, so the pin levels stay equal and get no row.
    outcome.after = outcome.before;
    if (dryRun) {
        outcome.after.config = sent;
        return outcome;
    }
    // The whole truth is what the chip holds now: the read-back that confirmed the write, no read more.
    if (!SimpleIOChipConfigure(chip.handle(), &sent, &outcome.after.config, &outcome.after.port)) {
        throw libraryError();
    }
    // Must follow the successful write and precede all printing, so that output failing later is
    // told apart from a chip left unchanged.
    markChipChanged();
    return outcome;
}

void render(const Plan& plan, const Outcome& outcome, const Common& common, bool dryRun) {
    const SimpleIOConfiguration& was = outcome.before.config;
    const SimpleIOConfiguration& now = outcome.after.config;
    for (const std::string& note : plan.notes) {
        printNote(note);
    }
    if (common.json) {
        Json changed = Json::array();
        for (const Setting& s : settings()) {
            // Compares the two states, not the plan: a setting that moved without being asked for
            // is listed, and one asked for at its current value is not.
            if (s.json(was) != s.json(now)) {
                changed.push_back(s.key);
            }
        }
        printJson(Json{{"device", deviceJson(outcome.before.device)},
                       {"dry_run", dryRun},
                       {"before", settingsJson(was)},
                       {"after", settingsJson(now)},
                       {"changed", changed},
                       {"notes", plan.notes},
                       {"reports", Json::array({Json{{"command", "CONFIGURE"}, {"bytes", *outcome.report}}})},
                       {"confirmed", !dryRun}});
        return;
    }
    std::vector<std::vector<std::string>> rows;
    for (std::size_t i = 0; i < settings().size(); ++i) {
        const Setting& s = settings()[i];
        if (s.label == nullptr) {
            continue;  // shown in its group's row
        }
        const std::string shared = s.sharedBy != nullptr ? std::string("  (") + s.sharedBy + ")" : "";
        // A text going from A to B gives "A -> B", asked for or not; an equal one gives "B
        // (unchanged)" if asked for, otherwise no row.
        if (s.text(was) != s.text(now)) {
            rows.push_back({s.label, s.text(was) + " -> " + s.text(now) + shared});
        } else if (plan.asked[i]) {
            rows.push_back({s.label, s.text(now) + " (unchanged)" + shared});
        }
    }
    if (outcome.before.port != outcome.after.port) {
        rows.push_back({"pin levels",
                        kelvaro::bits8(outcome.before.port) + " -> " + kelvaro::bits8(outcome.after.port)});
    }
    const std::string node = printable(outcome.before.device.path);
    std::string text = table(rows);
    if (dryRun) {
        text += "dry run: would send CONFIGURE " + *outcome.report + "\n";
        text += "dry run: nothing sent to " + node + "\n";
    } else {
        text += "configured " + node + "; the chip's read-back confirms it\n";
    }
    print(text);
}

}  // namespace

void addConfigureCommand(CLI::App& app, const Common& common) {
    // CLI11 keeps references to these strings and the flag after this function returns; the
    // callback's copy of the pointer keeps them alive. The vectors must not be resized once
    // options are bound to their elements.
    auto o = std::make_shared<ConfigureOptions>();
    CLI::App* command = app.add_subcommand(
        "configure", "Change the settings given, keep the rest, and print what the chip's read-back shows");
    for (std::size_t i = 0; i < settings().size(); ++i) {
        const Setting& s = settings()[i];
        if (s.option != nullptr) {
            const auto check = s.check;
            o->options[i] =
                command->add_option(s.option, o->texts[i], s.help)
                    ->type_name(s.typeName)
                    ->check(CLI::Validator([check](std::string& text) { return check(text); }, ""));
        }
    }
    o->fromOption =
        command
            ->add_option(
                "--from", o->from,
                "The settings of a file that show --json wrote (- for standard input); options given win")
            ->type_name("FILE");
    command->add_flag("--dry-run", o->dryRun,
                      "Print the report that would be sent, in hex, and send nothing");
    // The common options are held by reference, so they must outlive the parse; their values are
    // read only when the callback runs.
    command->callback([o, &common] {
        const Plan plan = planOf(*o);
        const Outcome outcome = apply(plan, common, o->dryRun);
        render(plan, outcome, common, o->dryRun);
    });
}

}  // namespace cli
