#include "selection.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "hex.h"
#include "writer.h"

namespace simpleio {

namespace {

std::string selectionText(const Library& lib) {
    std::string text = "id " + idText(lib);
    if (!lib.serialNumber.empty())
        text += ", serial number \"" + lib.serialNumber + "\"";
    if (!lib.path.empty())
        text += ", node " + lib.path;
    return text;
}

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

Library& library() {
    // Never destroyed: the I/O thread may still use a handle while the process exits.
    static Library* instance = new Library;
    return *instance;
}

std::string idText(const Library& lib) {
    return kelvaro::idsText(lib.vendorId, lib.productId);
}

std::string chipText(const Library& lib) {
    return lib.openPath.empty() ? idText(lib) : idText(lib) + " (" + lib.openPath + ")";
}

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
            return nullptr;
    }
}

bool listInterfaces(const Library& lib, std::vector<hid::DeviceInfo>& found, Failure& failure) {
    std::vector<hid::DeviceInfo> listed;
    std::string error;
    if (!hid::enumerate(lib.vendorId, lib.productId, listed, error)) {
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
            same->usagePage = entry.usagePage;
            same->usage = entry.usage;
        }
    }
    return true;
}

bool selectedDevice(const Library& lib, hid::DeviceInfo& chosen, Failure& failure) {
    if (lib.vendorId == 0 || lib.productId == 0) {
        failure = {SIMPLEIO_ERROR_NOT_FOUND,
                   "id " + idText(lib) + " selects no device: an id of 0 would match any HID device"};
        return false;
    }
    std::vector<hid::DeviceInfo> found;
    if (!listInterfaces(lib, found, failure))
        return false;
    const auto match = std::find_if(found.begin(), found.end(), [&](const hid::DeviceInfo& d) {
        return (lib.serialNumber.empty() || d.serialNumber == lib.serialNumber) &&
               (lib.path.empty() || d.path == lib.path);
    });
    if (match == found.end()) {
        failure = {SIMPLEIO_ERROR_NOT_FOUND, "no MCP2200 with " + selectionText(lib) + " found"};
        return false;
    }
    chosen = std::move(*match);
    if (const char* what = standardInputDevice(chosen.usagePage, chosen.usage)) {
        failure = {SIMPLEIO_ERROR_REFUSED, standardInputMessage(chosen, what)};
        return false;
    }
    return true;
}

bool openDevice(Library& lib, Failure& failure) {
    // Every write goes through the I/O thread: starting it now lets it come up while the bus is searched.
    Writer::instance();
    hid::DeviceInfo chosen;
    if (!selectedDevice(lib, chosen, failure))
        return false;
    int errorNumber = 0;
    std::string reason;
    lib.device = hid::open(chosen.path, errorNumber, reason);
    if (lib.device != nullptr) {
        lib.openPath = chosen.path;
        return true;
    }
    if (errorNumber == EACCES || errorNumber == EPERM) {
        failure = {SIMPLEIO_ERROR_ACCESS, refusedOpenMessage(chosen.path, systemErrorText(errorNumber))};
    } else if (errorNumber == ENOENT || errorNumber == ENODEV) {
        failure = {SIMPLEIO_ERROR_NOT_FOUND,
                   "the MCP2200 at " + chosen.path + " went away before it could be opened"};
    } else {
        failure = {SIMPLEIO_ERROR_IO, "cannot open " + chosen.path + ": " + reason};
    }
    return false;
}

void closeDevice(Library& lib) {
    hid::close(lib.device);
    lib.device = nullptr;
    lib.openPath.clear();
}

void dropDevice(Library& lib, bool writeStillRunning) {
    if (writeStillRunning) {
        lib.abandoned = lib.device;
        lib.device = nullptr;
        lib.openPath.clear();
    } else {
        closeDevice(lib);
    }
}

void releaseDevice(Library& lib) {
    if (lib.device != nullptr)
        dropDevice(lib, Writer::instance().busy());
}

void closeAbandoned(Library& lib) {
    if (lib.abandoned != nullptr) {
        hid::close(lib.abandoned);
        lib.abandoned = nullptr;
    }
}

}  // namespace simpleio
