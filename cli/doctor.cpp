// kelvaro-cli doctor: why a chip cannot be reached, one step at a time.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "command.h"
#include "hex.h"

namespace cli {
namespace {

// Walks from listing the HID devices to a READ_ALL exchange with the chip and reports each stage
// as a step with an id, text and hints. The command's callback enters runDoctor, which hands
// diagnose a Steps object and a vector for the matching devices. diagnose lists and filters the
// devices, and checkChip tries them one by one, with explainFailure turning a DeviceError into
// steps and a shorter error. Steps prints at once in text mode but collects in JSON mode, so
// runDoctor has to print the collected document on success and on failure alike. A hint belongs to
// the step reported just before it, so the step must come first.
constexpr const char* kRuleFile = "60-kelvaro.rules";
// Where udev reads rules from, in its own order of precedence.
constexpr const char* kRuleDirectories =
    "/etc/udev/rules.d:/run/udev/rules.d:/lib/udev/rules.d:/usr/lib/udev/rules.d:/usr/local/lib/udev/rules.d";

// The steps as they are found: printed at once as text, or kept for one JSON document.
class Steps {
  public:
    explicit Steps(bool json) : json_(json) {}

    // `id` names the step for scripts, whatever its prose says: list, present, match, input_device, open,
    // answer, unique, serial_port, driver.
    void ok(const char* id, const std::string& what) { step(id, true, what); }
    void failed(const char* id, const std::string& what) { step(id, false, what); }
    // Reached, but not as it should be: no failure of the doctor's.
    void warn(const char* id, const std::string& what) {
        // The entry keeps ok true and adds a "warning" key, which step() does not write. A script
        // therefore has to read a missing "warning" as no warning.
        if (json_) {
            steps_.push_back(
                Json{{"id", id}, {"ok", true}, {"warning", true}, {"what", what}, {"hints", Json::array()}});
        } else {
            say("[warn] " + what);
        }
    }
    void hint(const std::string& what) {
        if (json_) {
            // The hint goes into the last step's array, so a step must have been recorded before:
            // back() on an empty array is undefined. Text mode has no such dependency, which is
            // why a misplaced hint would show up only with JSON output.
            steps_.back()["hints"].push_back(what);
        } else {
            say("       " + what);
        }
    }

    Json json() const { return steps_; }

  private:
    // The text labels are padded to seven columns, the same width as the warning label and the
    // hint indent, so the prose lines up under one another.
    void step(const char* id, bool ok, const std::string& what) {
        if (json_) {
            steps_.push_back(Json{{"id", id}, {"ok", ok}, {"what", what}, {"hints", Json::array()}});
        } else {
            say((ok ? "[ok]   " : "[FAIL] ") + what);
        }
    }
    static void say(const std::string& line) { print(line + "\n"); }

    bool json_;
    // Starts as an array because a default Json is null: with no step recorded the document then
    // shows [] instead of null. In text mode it stays empty.
    Json steps_ = Json::array();
};

// Splits the colon-separated list, taken from the environment if the variable is set, and drops
// empty entries. "a::b" gives "a" and "b": the second pass finds its colon at start, so end equals
// start and nothing is added. A variable that is set but empty replaces the default too and yields
// no directories.
std::vector<std::string> ruleDirectories() {
    const char* configured = std::getenv("KELVARO_UDEV_RULES_PATH");
    const std::string list = configured != nullptr ? configured : kRuleDirectories;
    std::vector<std::string> directories;
    std::size_t start = 0;
    while (start <= list.size()) {
        // find returns npos, the largest size_t, when no colon is left; min turns that into the
        // end of the list, so the last entry needs no case of its own. start then becomes size +
        // 1, which ends the loop.
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) {
            directories.push_back(list.substr(start, end - start));
        }
        start = end + 1;
    }
    return directories;
}

std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items) {
        // The separator goes in front of an item once there is text, so {"a", "b"} becomes "a, b"
        // with nothing trailing, and an empty list gives an empty string.
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Refused open: is the rule there, and what to do either way.
void explainRefusedOpen(Steps& steps, const Selection& selection) {
    // Expects the failed "open" step to be recorded already, since what follows is hints alone.
    // The search stops at the first directory that holds the rule, so the path shown is the one
    // that comes first in the list.
    const std::vector<std::string> directories = ruleDirectories();
    std::string installed;
    for (const std::string& directory : directories) {
        std::error_code error;
        const std::filesystem::path rule = std::filesystem::path(directory) / kRuleFile;
        // The overload with an error code does not throw: a directory that cannot be examined
        // counts as one without the rule, and the search goes on.
        if (std::filesystem::exists(rule, error)) {
            installed = rule.string();
            break;
        }
    }
    const std::string reload =
        "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw";
    if (installed.empty()) {
        steps.hint(std::string("the udev rule ") + kRuleFile + " is not installed (looked in " +
                   joined(directories) + ")");
        steps.hint("install the kelvaro package, or copy the rule from the source tree and reload udev:");
        steps.hint(std::string("  sudo cp packaging/") + kRuleFile + " /etc/udev/rules.d/");
        steps.hint("  " + reload);
    } else {
        steps.hint("the udev rule is installed (" + installed + "), yet the node was refused:");
        steps.hint("- udev applies it when the chip appears: unplug and replug the chip, or run");
        steps.hint("  " + reload);
        steps.hint("- it grants the user logged in at the seat (uaccess): not a session over ssh or cron");
    }
    // Checked after both branches, because other ids are a reason for refusal whether or not the
    // rule is installed. One differing id, vendor or product, is enough.
    if (selection.ids.vendorId != kFactoryIds.vendorId || selection.ids.productId != kFactoryIds.productId) {
        steps.hint("- the rule covers the factory ids " + idsText(kFactoryIds) + " only: a chip with ids " +
                   idsText(selection.ids) + " needs a line of its own (see the comment in the rule file)");
    }
}

// Shared by two paths: checkChip calls it for a device already marked refused in the list,
// explainFailure for one refused while it was being opened. Both so give the same step id and
// hints.
void explainInputDevice(Steps& steps, const std::string& node, const SimpleIODevice& device) {
    steps.failed(
        "input_device",
        node + " is a standard input device (HID usage page 0x" + kelvaro::hex4(device.usagePage) +
            ", a keyboard, mouse or the like), not an MCP2200: the device library writes nothing to it");
    steps.hint("an MCP2200's interface is vendor-defined; a device that carries these ids and types keys is");
    steps.hint(
        "another product of the same maker, or the ids given are not the chip's: check them with `lsusb`");
}

// What a failed open or READ_ALL of the chip at `device` tells, as steps; returns the failure.
DeviceError explainFailure(Steps& steps, const Selection& selection, const SimpleIODevice& device,
                           const DeviceError& error, bool opened) {
    const std::string node = printable(device.path);
    const std::string reason = error.what();
    const SimpleIOErrorKind kind = error.kind;
    // checkChip reports "open" itself only after READ_ALL has succeeded. When the read fails after
    // a good open, that step is still owed and is added here, ahead of the failed "answer".
    if (opened) {
        steps.ok("open", node + " opens for this user");
    }
    // The kind picks the step id that scripts see: access and not found fail "open", timeout,
    // mismatch and busy fail "answer", refused fails "input_device". The error is returned, not
    // thrown, so that diagnose can go on to the next matching chip; it keeps the kind and carries
    // a shorter text, as the reason is mostly left to the step.
    switch (kind) {
        case SIMPLEIO_ERROR_ACCESS:
            steps.failed("open", node + " cannot be opened by this user: " + reason);
            explainRefusedOpen(steps, selection);
            return DeviceError(node + " cannot be opened by this user", kind);
        case SIMPLEIO_ERROR_REFUSED:
            explainInputDevice(steps, node, device);
            return DeviceError(node + " is a standard input device, not an MCP2200", kind);
        case SIMPLEIO_ERROR_NOT_FOUND:
            steps.failed("open", node + " went away before it could be opened: " + reason);
            steps.hint("is the cable loose? Run the doctor again once the chip stays plugged in");
            return DeviceError(node + " went away", kind);
        case SIMPLEIO_ERROR_TIMEOUT:
        case SIMPLEIO_ERROR_MISMATCH:
            steps.failed("answer", node + " does not answer READ_ALL: " + reason);
            steps.hint(
                "unplug and replug the chip; a device that carries these ids but is no MCP2200 never "
                "answers");
            return DeviceError(node + " does not answer READ_ALL", kind);
        case SIMPLEIO_ERROR_BUSY:
            steps.failed("answer", node + " is still busy with an earlier write: " + reason);
            steps.hint(
                "wait a few seconds and run the doctor again; if it stays busy, unplug and replug the chip");
            return DeviceError(node + " is busy", kind);
        default:
            // Kinds without a case of their own do not tell which stage failed, so the flag from
            // checkChip decides between the two ids.
            steps.failed(opened ? "answer" : "open",
                         node + ": opening it or sending READ_ALL failed: " + reason);
            steps.hint("unplug and replug the chip; `dmesg` may tell what the USB side saw");
            return DeviceError(node + ": " + reason, kind);
    }
}

// The chip's serial port, and who else holds its HID interface.
void checkNeighbours(Steps& steps, const SimpleIODevice& device) {
    // Runs after the chip has answered and reports ok or warn, not failed, so nothing found here
    // changes whether the doctor succeeds.
    const std::string node = printable(device.path);
    if (*device.serialPort != '\0') {
        steps.ok("serial_port", node + ": its serial port is " + printable(device.serialPort));
    } else {
        steps.warn("serial_port",
                   node + ": no serial port of its own was found (no tty under its USB device)");
        steps.hint("the kernel's cdc_acm driver makes the chip's serial port: is it loaded? `dmesg` tells");
    }
    const std::string driver = printable(device.driver);
    // There are three outcomes: hid-generic is ok, another name is a warning, and an empty name
    // adds no "driver" step at all. Scripts must cope with that step being absent.
    if (driver == "hid-generic") {
        steps.ok("driver", node + ": its HID interface is held by hid-generic");
    } else if (!driver.empty()) {
        steps.warn("driver", node + ": its HID interface is held by the kernel driver " + driver +
                                 ", not hid-generic: that driver drives the same pins as this tool");
        steps.hint("what one of them sets, the other may change at any time; to leave the pins to");
        steps.hint("kelvaro-cli, unbind " + driver +
                   " from the chip's HID interface under /sys/bus/hid/drivers/" + driver +
                   "/, or keep its module from loading");
    }
}

// Opens the chip at `device` and asks it for READ_ALL. Returns why it failed, nothing when it answered.
std::optional<DeviceError> checkChip(Steps& steps, const Selection& selection, const SimpleIODevice& device) {
    const std::string node = printable(device.path);
    // A device marked refused is not opened; the error carries the same kind as a refusal met
    // during the open.
    if (device.refused) {
        explainInputDevice(steps, node, device);
        return DeviceError(node + " is a standard input device, not an MCP2200", SIMPLEIO_ERROR_REFUSED);
    }
    // Tells the handler below how far the attempt got: still false if Chip::at threw, true if the
    // read did. It is declared outside the try block so that the handler can see it.
    bool opened = false;
    try {
        const Chip chip = Chip::at(selection, device);
        opened = true;
        const ReadBack read = chip.read();
        steps.ok("open", node + " opens for this user");
        steps.ok("answer", node + " answers READ_ALL: io map " + kelvaro::bits8(read.config.ioMap) +
                               ", baud rate " + std::to_string(read.config.baudRate) + ", pins " +
                               kelvaro::bits8(read.port));
        checkNeighbours(steps, device);
        return std::nullopt;
    } catch (const DeviceError& error) {
        return explainFailure(steps, selection, device, error, opened);
    }
}

// The steps; returns the node reached, or throws a DeviceError naming the first failure.
std::string diagnose(Steps& steps, const Selection& selection, std::vector<SimpleIODevice>& matching) {
    // Fills `matching` before a chip is opened, so the caller still has the devices for its JSON
    // document when this throws. Steps run in order: list, present, match, then the checks of each
    // matching chip, then unique.
    const std::string ids = idsText(selection.ids);
    std::vector<SimpleIODevice> present;
    try {
        present = listDevices(selection);
    } catch (const DeviceError& error) {
        steps.failed("list", "cannot list the HID devices: " + std::string(error.what()));
        throw;
    }
    if (present.empty()) {
        steps.failed("present", "no HID interface with ids " + ids + " is present");
        steps.hint("is the chip plugged in? `lsusb` lists it when its USB side works");
        steps.hint("a chip given other ids is found with --id VID:PID");
        steps.hint("the chip shows as /dev/hidrawN only while the kernel's hidraw driver has it");
        throw DeviceError("doctor: no chip with ids " + ids + " is present", SIMPLEIO_ERROR_NOT_FOUND);
    }
    std::vector<std::string> labels;
    std::vector<std::string> serials;
    // Labels and serials are gathered for every device present, matching or not: the "present"
    // step shows them all, and a failed match can then name the serial numbers that are there.
    for (const SimpleIODevice& device : present) {
        labels.push_back(deviceLabel(device));
        serials.push_back(*device.serialNumber == '\0' ? "(none)" : printable(device.serialNumber));
        if (selection.matches(device)) {
            matching.push_back(device);
        }
    }
    steps.ok("present", std::to_string(present.size()) + (present.size() == 1 ? " chip" : " chips") +
                            " with ids " + ids + ": " + joined(labels));
    // "present" has already been reported as ok here. The error kind is the same as for no chip at
    // all, so the failed step's id, "match" instead of "present", tells the two apart.
    if (matching.empty()) {
        const std::string wanted = selection.described();
        const std::string there = "serial numbers present: " + joined(serials);
        steps.failed("match", "none of them has " + wanted + " (" + there + ")");
        throw DeviceError("doctor: no chip with ids " + ids + " has " + wanted + "; " + there,
                          SIMPLEIO_ERROR_NOT_FOUND);
    }

    // Every matching chip is checked even after one fails, but the first failure is the one
    // thrown. With chips A, B and C where B and C fail, A leaves this empty, B fills it, and C's
    // failure shows up in the steps alone.
    std::optional<DeviceError> firstFailure;
    for (const SimpleIODevice& device : matching) {
        std::optional<DeviceError> failure = checkChip(steps, selection, device);
        if (!firstFailure) {
            firstFailure = std::move(failure);
        }
    }
    if (matching.size() > 1) {
        // If a serial number was given, more than one chip has already matched it, so --path is
        // the option left to offer.
        steps.failed("unique", std::to_string(matching.size()) + " chips match: the other commands need " +
                                   (selection.serial.empty() ? "--serial or --path" : "--path") +
                                   " to choose one");
        // Ambiguity becomes the error only if no chip failed by itself. No library call went
        // wrong, so the kind is SIMPLEIO_OK and the reason "ambiguous" has to carry the meaning;
        // the rethrow below passes that reason on.
        if (!firstFailure) {
            firstFailure = DeviceError(std::to_string(matching.size()) + " chips match; choose one",
                                       SIMPLEIO_OK, "ambiguous");
        }
    }
    if (firstFailure) {
        throw DeviceError("doctor: " + std::string(firstFailure->what()), firstFailure->kind,
                          firstFailure->reason);
    }
    // Exactly one device is left here: none would have thrown at "match", and several would have
    // set firstFailure at "unique".
    return printable(matching.front().path);
}

void runDoctor(const Common& common) {
    const Selection selection = common.selection();
    Steps steps(common.json);
    std::string reached;
    std::vector<SimpleIODevice> matching;
    // Captures by reference and builds the list when called, so it shows what diagnose had put
    // into `matching` by then, even if diagnose threw.
    const auto devices = [&matching] {
        Json list = Json::array();
        for (const SimpleIODevice& device : matching) {
            list.push_back(deviceJson(device));
        }
        return list;
    };
    try {
        reached = diagnose(steps, selection, matching);
    } catch (const DeviceError& error) {
        // The steps exist only in memory in JSON mode, so the document is printed here before the
        // error travels on. "reaches" is null to keep the same key as in the success document, and
        // update() merges in the error's own keys.
        if (common.json) {
            Json document{{"ids", idsText(selection.ids)},
                          {"devices", devices()},
                          {"steps", steps.json()},
                          {"reaches", nullptr}};
            document.update(errorJson(1, error.what(), reasonOf(error)));
            printJson(document);
            // The caught error is const, so a copy takes the flag. It is set once the document is
            // out, and travels with the exception to whoever handles it.
            DeviceError documented = error;
            documented.documented = true;
            throw documented;
        }
        throw;
    }
    if (common.json) {
        printJson(Json{{"ids", idsText(selection.ids)},
                       {"devices", devices()},
                       {"steps", steps.json()},
                       {"reaches", reached}});
    } else {
        print("all is well: kelvaro-cli reaches " + reached + "\n");
    }
}

}  // namespace

// The callback holds a reference to `common` and reads it when it runs, after parsing, so `common`
// must outlive this function and the parse.
void addDoctorCommand(CLI::App& app, const Common& common) {
    app.add_subcommand("doctor", "Explain, step by step, why the chip cannot be reached")
        ->callback([&common] { runDoctor(common); });
}

}  // namespace cli
