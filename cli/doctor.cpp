#include "doctor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace cli {
namespace {

constexpr const char* kRuleFile = "60-kelvaro.rules";
// Where udev reads rules from, in its own order of precedence.
constexpr const char* kRuleDirectories =
    "/etc/udev/rules.d:/run/udev/rules.d:/lib/udev/rules.d:/usr/lib/udev/rules.d:/usr/local/lib/udev/rules.d";

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
}
void ok(const std::string& what) {
    say("[ok]   " + what);
}
void failed(const std::string& what) {
    say("[FAIL] " + what);
}
void hint(const std::string& what) {
    say("       " + what);
}

std::vector<std::string> ruleDirectories() {
    const char* configured = std::getenv("KELVARO_UDEV_RULES_PATH");
    const std::string list = configured != nullptr ? configured : kRuleDirectories;
    std::vector<std::string> directories;
    std::size_t start = 0;
    while (start <= list.size()) {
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
        text += (text.empty() ? "" : ", ") + item;
    }
    return text;
}

// Refused open: is the rule there, and what to do either way.
void explainRefusedOpen(const Selection& selection) {
    const std::vector<std::string> directories = ruleDirectories();
    std::string installed;
    for (const std::string& directory : directories) {
        std::error_code error;
        const std::filesystem::path rule = std::filesystem::path(directory) / kRuleFile;
        if (std::filesystem::exists(rule, error)) {
            installed = rule.string();
            break;
        }
    }
    const std::string reload =
        "sudo udevadm control --reload-rules && sudo udevadm trigger --subsystem-match=hidraw";
    if (installed.empty()) {
        hint(std::string("the udev rule ") + kRuleFile + " is not installed (looked in " +
             joined(directories) + ")");
        hint("install the kelvaro package, or copy the rule from the source tree and reload udev:");
        hint(std::string("  sudo cp packaging/") + kRuleFile + " /etc/udev/rules.d/");
        hint("  " + reload);
    } else {
        hint("the udev rule is installed (" + installed + "), yet the node was refused:");
        hint("- udev applies it when the chip appears: unplug and replug the chip, or run");
        hint("  " + reload);
        hint("- it grants the user logged in at the seat (uaccess): not a session over ssh or cron");
    }
    if (selection.ids.vendorId != kFactoryIds.vendorId || selection.ids.productId != kFactoryIds.productId) {
        hint("- the rule covers the factory ids 04D8:00DF only: a chip with ids " + idsText(selection.ids) +
             " needs a line of its own (see the comment in the rule file)");
    }
}

// Opens the chip at `device` and asks it for READ_ALL. Returns the reason it failed, "" when it answered.
std::string checkChip(const Selection& selection, const SimpleIODevice& device) {
    const std::string node = printable(device.path);
    if (!SimpleIOSelectSerial(nullptr) || !SimpleIOSelectPath(device.path)) {
        failed(node + ": " + libraryError());
        return libraryError();
    }
    SimpleIOConfiguration config{};
    std::uint8_t port = 0;
    if (SimpleIOReadAll(&config, &port)) {
        ok(node + " opens for this user");
        ok(node + " answers READ_ALL: io map " + bitsText(config.ioMap) + ", baud rate " +
           std::to_string(config.baudRate) + ", pins " + bitsText(port));
        return {};
    }
    const std::string reason = libraryError();
    switch (SimpleIOLastErrorKind()) {
        case SIMPLEIO_ERROR_ACCESS:
            failed(node + " cannot be opened by this user: " + reason);
            explainRefusedOpen(selection);
            return node + " cannot be opened by this user";
        case SIMPLEIO_ERROR_NOT_FOUND:
            failed(node + " went away before it could be opened: " + reason);
            hint("is the cable loose? Run the doctor again once the chip stays plugged in");
            return node + " went away";
        case SIMPLEIO_ERROR_TIMEOUT:
        case SIMPLEIO_ERROR_MISMATCH:
            ok(node + " opens for this user");
            failed(node + " does not answer READ_ALL: " + reason);
            hint(
                "unplug and replug the chip; a device that carries these ids but is no MCP2200 never "
                "answers");
            return node + " does not answer READ_ALL";
        case SIMPLEIO_ERROR_BUSY:
            failed(node + " is still busy with an earlier write: " + reason);
            hint("wait a few seconds and run the doctor again; if it stays busy, unplug and replug the chip");
            return node + " is busy";
        default:
            failed(node + ": opening it or sending READ_ALL failed: " + reason);
            hint("unplug and replug the chip; `dmesg` may tell what the USB side saw");
            return node + ": " + reason;
    }
}

}  // namespace

int runDoctor(const Selection& selection) {
    const std::string ids = idsText(selection.ids);
    std::vector<SimpleIODevice> present;
    try {
        present = listDevices(selection);
    } catch (const DeviceError& error) {
        failed("cannot list the HID devices: " + std::string(error.what()));
        throw;
    }
    if (present.empty()) {
        failed("no HID interface with ids " + ids + " is present");
        hint("is the chip plugged in? `lsusb` lists it when its USB side works");
        hint("a chip given other ids is found with --id VID:PID");
        hint("the chip shows as /dev/hidrawN only while the kernel's hidraw driver has it");
        throw DeviceError("doctor: no chip with ids " + ids + " is present");
    }
    std::vector<std::string> labels;
    std::vector<SimpleIODevice> matching;
    for (const SimpleIODevice& device : present) {
        labels.push_back(deviceLabel(device));
        if (selection.matches(device)) {
            matching.push_back(device);
        }
    }
    ok(std::to_string(present.size()) + (present.size() == 1 ? " chip" : " chips") + " with ids " + ids +
       ": " + joined(labels));
    if (matching.empty()) {
        const std::string wanted = (selection.serial.empty() ? "" : "serial " + selection.serial) +
                                   (!selection.serial.empty() && !selection.path.empty() ? " and " : "") +
                                   (selection.path.empty() ? "" : "node " + selection.path);
        failed("none of them has " + wanted);
        throw DeviceError("doctor: no chip with ids " + ids + " has " + wanted);
    }

    std::string firstFailure;
    for (const SimpleIODevice& device : matching) {
        const std::string reason = checkChip(selection, device);
        if (firstFailure.empty()) {
            firstFailure = reason;
        }
    }
    if (matching.size() > 1) {
        failed(std::to_string(matching.size()) + " chips match: the other commands need " +
               (selection.serial.empty() ? "--serial or --path" : "--path") + " to choose one");
        if (firstFailure.empty()) {
            firstFailure = std::to_string(matching.size()) + " chips match; choose one";
        }
    }
    if (!firstFailure.empty()) {
        throw DeviceError("doctor: " + firstFailure);
    }
    say("all is well: kelvaro-cli reaches " + printable(matching.front().path));
    return 0;
}

}  // namespace cli
