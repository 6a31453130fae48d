#include "chip.h"

#include "session.h"

namespace cli {

DeviceError libraryError() {
    const std::string reason = oneLine(SimpleIOLastError());
    return DeviceError(reason.empty() ? "the device library failed without saying why" : reason,
                       SimpleIOLastErrorKind());
}

bool Selection::matches(const SimpleIODevice& device) const {
    return (serial.empty() || serial == device.serialNumber) && (path.empty() || path == device.path);
}

std::string Selection::described() const {
    return (serial.empty() ? "" : "serial " + serial) + (!serial.empty() && !path.empty() ? " and " : "") +
           (path.empty() ? "" : "node " + path);
}

std::vector<SimpleIODevice> listDevices(const Selection& selection) {
    forgetChip();  // the ids selected anew drop the library's choice of chip
    if (!InitMCP2200(selection.ids.vendorId, selection.ids.productId)) {
        throw libraryError();
    }
    // Room for the usual bench; a second call only when more are plugged in than that.
    std::vector<SimpleIODevice> devices(8);
    for (;;) {
        const int present = SimpleIOListDevices(devices.data(), static_cast<int>(devices.size()));
        if (present < 0) {
            throw libraryError();
        }
        if (static_cast<std::size_t>(present) <= devices.size()) {
            devices.resize(static_cast<std::size_t>(present));
            return devices;
        }
        devices.resize(static_cast<std::size_t>(present));
    }
}

std::string deviceLabel(const SimpleIODevice& device) {
    const std::string serial = printable(device.serialNumber);
    return printable(device.path) + (serial.empty() ? " (no serial number)" : " (serial " + serial + ")");
}

bool isStandardInputDevice(const SimpleIODevice& device) {
    switch (device.usagePage) {
        case 0x01:  // Generic Desktop: mice, joysticks, keyboards
        case 0x07:  // Keyboard
        case 0x0C:  // Consumer
        case 0x0D:  // Digitizer
            return true;
        default:
            return false;
    }
}

SimpleIODevice selectChip(const Selection& selection) {
    // A session's later lines use the chip its first one chose, and the handle the library keeps open.
    if (const std::optional<SimpleIODevice> kept = keptChip(selection)) {
        return *kept;
    }
    std::vector<SimpleIODevice> matching;
    for (const SimpleIODevice& device : listDevices(selection)) {
        if (selection.matches(device)) {
            matching.push_back(device);
        }
    }
    if (matching.size() > 1) {
        std::string message = std::to_string(matching.size()) + " chips with ids " + idsText(selection.ids) +
                              (selection.serial.empty() ? "" : " and serial " + selection.serial) +
                              "; choose one with " + (selection.serial.empty() ? "--serial or " : "") +
                              "--path:";
        for (std::size_t i = 0; i < matching.size(); ++i) {
            message += (i == 0 ? " " : ", ") + deviceLabel(matching[i]);
        }
        throw DeviceError(message, SIMPLEIO_OK, "ambiguous");
    }
    // The library checks the choice again when it opens the chip; naming the one match by its node
    // keeps a chip plugged in meanwhile from being taken instead.
    const bool selected =
        SimpleIOSelectSerial(selection.serial.c_str()) &&
        SimpleIOSelectPath(matching.empty() ? selection.path.c_str() : matching.front().path);
    if (!selected) {
        throw libraryError();
    }
    if (matching.empty()) {
        // The library's own reason, which names the ids and the choice it could not find.
        SimpleIODevice device{};
        if (!SimpleIOSelectedDevice(&device)) {
            throw libraryError();
        }
        // Plugged in between the listing and now.
        keepChip(selection, device);
        return device;
    }
    keepChip(selection, matching.front());
    return matching.front();
}

ReadBack readSelected(const SimpleIODevice& device) {
    ReadBack chip;
    chip.device = device;
    if (!SimpleIOReadAll(&chip.config, &chip.port)) {
        throw libraryError();
    }
    keepReading(chip);
    return chip;
}

ReadBack readChip(const Selection& selection) {
    return readSelected(selectChip(selection));
}

}  // namespace cli
