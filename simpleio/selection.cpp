/*
 * Finds the one HID interface a chip means and keeps its handle in the chip. openDevice asks
 * selectedDevice, which filters what listInterfaces gathered from hid::enumerate, and then opens
 * the chosen node; a failure on the way becomes a code and a message in Failure. Changes to the
 * kept handle and its path go through chip.update, while hid::close runs after it. A handle leaves
 * the chip by being closed, or by moving to chip.abandoned while a write still runs, where it
 * waits for closeAbandoned.
 */
#include "selection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "hex.h"

namespace simpleio {

namespace {

// Names just the criteria that are set, so a search by ids alone does not mention an empty serial
// number or node.
std::string selectionText(const Selection& selection) {
    std::string text = "id " + kelvaro::idsText(selection.vendorId, selection.productId);
    if (!selection.serialNumber.empty())
        text += ", serial number \"" + selection.serialNumber + "\"";
    if (!selection.path.empty())
        text += ", node " + selection.path;
    return text;
}

// Used for EACCES and EPERM, where the node exists but the user may not open it; `reason` is the
// system's text for that error.
std::string refusedOpenMessage(const std::string& node, const std::string& reason) {
    return "cannot open " + node + ": " + reason +
           ". To allow it, install the udev rule 60-kelvaro.rules (shipped in the package, or "
           "packaging/60-kelvaro.rules) into /etc/udev/rules.d, run 'udevadm control --reload-rules', then "
           "unplug and replug the chip";
}

std::string standardInputMessage(const hid::DeviceInfo& device, const char* what) {
    return "the interface " + kelvaro::idsText(device.vendorId, device.productId) + " at " + device.path +
           " is " + what + " (HID usage page 0x" + kelvaro::hex4(device.usagePage) + ", usage 0x" +
           kelvaro::hex4(device.usage) +
           "), not an MCP2200, whose interface is vendor-defined: nothing is written to a standard input "
           "device, even when its ids are chosen";
}

}  // namespace

std::string idText(const Chip& chip) {
    return kelvaro::idsText(chip.selection.vendorId, chip.selection.productId);
}

// openPath is filled by openDevice and cleared whenever the handle goes, so it doubles as the sign
// that a handle is open.
std::string chipText(const Chip& chip) {
    return chip.openPath.empty() ? idText(chip) : idText(chip) + " (" + chip.openPath + ")";
}

// The texts are literals, so the pointer stays valid for good. Callers use null as the answer "may
// be opened", so adding a page here also refuses its devices.
const char* standardInputDevice(std::uint16_t usagePage, std::uint16_t usage) {
    switch (usagePage) {
        case 0x01:  // Generic Desktop
            switch (usage) {
                case 0x01:
                    return "a pointer";
                case 0x02:
                    return "a mouse";
                case 0x04:
                    return "a joystick";
                case 0x05:
                    return "a game pad";
                case 0x06:
                    return "a keyboard";
                case 0x07:
                    return "a keypad";
                case 0x80:
                    return "a system control (power and sleep keys)";
                default:
                    // An unlisted usage on this page is still refused: usage 0x03 ends here, not
                    // at the null below.
                    return "a standard input device (Generic Desktop)";
            }
        case 0x07:
            return "a keyboard";
        case 0x0C:
            return "a consumer control (media and volume keys)";
        case 0x0D:  // Digitizer
            switch (usage) {
                case 0x02:
                    return "a pen";
                case 0x04:
                    return "a touch screen";
                case 0x05:
                    return "a touch pad";
                default:
                    return "a digitizer";
            }
        default:
            // Vendor-defined pages such as 0xFF00 end here, but so does any other page not listed
            // above.
            return nullptr;
    }
}

// Enumerates into a local list first, so `found` keeps its old contents when hidapi fails. An
// empty result is a success; selectedDevice turns it into NOT_FOUND.
bool listInterfaces(std::uint16_t vendorId, std::uint16_t productId, std::vector<hid::DeviceInfo>& found,
                    Failure& failure) {
    std::vector<hid::DeviceInfo> listed;
    std::string error;
    if (!hid::enumerate(vendorId, productId, listed, error)) {
        failure = {SIMPLEIO_ERROR_INTERNAL, error};
        return false;
    }
    found.clear();
    for (hid::DeviceInfo& entry : listed) {
        const auto same = std::find_if(found.begin(), found.end(),
                                       [&](const hid::DeviceInfo& kept) { return kept.path == entry.path; });
        if (same == found.end()) {
            found.push_back(std::move(entry));
        } else if (standardInputDevice(same->usagePage, same->usage) == nullptr &&
                   standardInputDevice(entry.usagePage, entry.usage) != nullptr) {
            // A node listed first as page 0xFF00 and again as page 0x01, usage 0x06 becomes a
            // keyboard here, and selectedDevice refuses it. In the opposite order the first entry
            // is already a keyboard and stays. The other fields remain those of the first entry.
            same->usagePage = entry.usagePage;
            same->usage = entry.usage;
        }
    }
    return true;
}

bool selectedDevice(const Selection& selection, hid::DeviceInfo& chosen, Failure& failure) {
    // Tested before the search, so that the caller reads why nothing matches instead of a plain
    // "not found".
    if (selection.vendorId == 0 || selection.productId == 0) {
        failure = {SIMPLEIO_ERROR_NOT_FOUND, "id " +
                                                 kelvaro::idsText(selection.vendorId, selection.productId) +
                                                 " selects no device: an id of 0 would match any HID device"};
        return false;
    }
    std::vector<hid::DeviceInfo> found;
    if (!listInterfaces(selection.vendorId, selection.productId, found, failure))
        return false;
    // An empty serial number or path matches everything, and when both are set both must match.
    // With neither set, the first interface listed wins.
    const auto match = std::find_if(found.begin(), found.end(), [&](const hid::DeviceInfo& d) {
        return (selection.serialNumber.empty() || d.serialNumber == selection.serialNumber) &&
               (selection.path.empty() || d.path == selection.path);
    });
    if (match == found.end()) {
        failure = {SIMPLEIO_ERROR_NOT_FOUND, "no MCP2200 with " + selectionText(selection) + " found"};
        return false;
    }
    // Moved out before the check below, because a refusal must still show the caller which device
    // it was.
    chosen = std::move(*match);
    // The first match decides: a refused interface is not skipped in favour of a later one.
    if (const char* what = standardInputDevice(chosen.usagePage, chosen.usage)) {
        failure = {SIMPLEIO_ERROR_REFUSED, standardInputMessage(chosen, what)};
        return false;
    }
    return true;
}

// A chip that keeps to the interface it first found: by its serial number when it has one, else by its
// node.
void keepTo(Selection& selection, const hid::DeviceInfo& found) {
    // Whatever was chosen by the user or by an earlier open stands, so later opens cannot drift to
    // another chip.
    if (!selection.serialNumber.empty() || !selection.path.empty())
        return;
    // The serial number is preferred because it still fits after a replug that gives the chip
    // another node.
    if (!found.serialNumber.empty())
        selection.serialNumber = found.serialNumber;
    else
        selection.path = found.path;
}

// Overwrites chip.device without closing it, so any earlier handle must have been let go before
// the call. On failure the chip's handle and selection stay as they were.
bool openDevice(Chip& chip, Failure& failure) {
    // Every write goes through the I/O thread: starting it now lets it come up while the bus is searched.
    chip.writer();
    hid::DeviceInfo chosen;
    if (!selectedDevice(chip.selection, chosen, failure))
        return false;
    int errorNumber = 0;
    std::string reason;
    if (hid::Device* const opened = hid::open(chosen.path, errorNumber, reason)) {
        chip.update([&] {
            chip.device = opened;
            chip.openPath = chosen.path;
            if (chip.keepsToFirst)
                keepTo(chip.selection, chosen);
            // Comes last because the move empties `chosen`, which the path and keepTo still read
            // above.
            chip.lastOpened = std::move(chosen);
        });
        return true;
    }
    if (errorNumber == EACCES || errorNumber == EPERM) {
        failure = {SIMPLEIO_ERROR_ACCESS, refusedOpenMessage(chosen.path, systemErrorText(errorNumber))};
    } else if (errorNumber == ENOENT || errorNumber == ENODEV) {
        // The node was listed a moment ago, so these two errors mean the chip was unplugged
        // between the search and the open.
        failure = {SIMPLEIO_ERROR_NOT_FOUND,
                   "the MCP2200 at " + chosen.path + " went away before it could be opened"};
    } else {
        failure = {SIMPLEIO_ERROR_IO, "cannot open " + chosen.path + ": " + reason};
    }
    return false;
}

// The handle is taken out of the chip before it is closed, so chip.device never points to a closed
// handle.
void closeDevice(Chip& chip) {
    hid::Device* closing = nullptr;
    chip.update([&] {
        closing = std::exchange(chip.device, nullptr);
        chip.openPath.clear();
    });
    hid::close(closing);
}

void dropDevice(Chip& chip, bool writeStillRunning) {
    if (writeStillRunning) {
        chip.update([&] {
            // There is one slot for a handle set aside, so it must be empty by now: closeAbandoned
            // comes before a second handle can be put here.
            chip.abandoned = std::exchange(chip.device, nullptr);
            chip.openPath.clear();
        });
    } else {
        closeDevice(chip);
    }
}

void releaseDevice(Chip& chip) {
    // Without this test, a call with no handle while an abandoned write still runs would overwrite
    // chip.abandoned with null and lose the handle waiting there.
    if (chip.device != nullptr)
        dropDevice(chip, chip.writeRunning());
}

// Does not check for itself that the write is over; the caller must know that before calling.
void closeAbandoned(Chip& chip) {
    hid::Device* closing = nullptr;
    chip.update([&] { closing = std::exchange(chip.abandoned, nullptr); });
    hid::close(closing);
}

}  // namespace simpleio
