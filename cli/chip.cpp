#include "chip.h"

#include <memory>
#include <optional>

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
    // Room for the usual bench; a second call only when more are plugged in than that.
    std::vector<SimpleIODevice> devices(8);
    for (;;) {
        const int present = SimpleIOListChips(selection.ids.vendorId, selection.ids.productId, devices.data(),
                                              static_cast<int>(devices.size()));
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

namespace {

void refuseSeveral(const Selection& selection, const std::vector<SimpleIODevice>& matching) {
    std::string message = std::to_string(matching.size()) + " chips with ids " + idsText(selection.ids) +
                          (selection.serial.empty() ? "" : " and serial " + selection.serial) +
                          "; choose one with " + (selection.serial.empty() ? "--serial or " : "") + "--path:";
    for (std::size_t i = 0; i < matching.size(); ++i) {
        message += (i == 0 ? " " : ", ") + deviceLabel(matching[i]);
    }
    throw DeviceError(message, SIMPLEIO_OK, "ambiguous");
}

}  // namespace

namespace {

// The devices the selection means; several without a choice that tells them apart is refused.
std::vector<SimpleIODevice> matchingDevices(const Selection& selection) {
    std::vector<SimpleIODevice> matching;
    for (const SimpleIODevice& device : listDevices(selection)) {
        if (selection.matches(device)) {
            matching.push_back(device);
        }
    }
    if (matching.size() > 1) {
        refuseSeveral(selection, matching);
    }
    return matching;
}

}  // namespace

SimpleIODevice findDevice(const Selection& selection) {
    const std::vector<SimpleIODevice> matching = matchingDevices(selection);
    if (matching.empty()) {
        return Chip(selection).device();  // fails, with the library's own reason
    }
    return matching.front();
}

Chip::Chip(const Selection& selection) : ids_(selection.ids) {
    const std::vector<SimpleIODevice> matching = matchingDevices(selection);
    // Naming the one match by its node keeps a chip plugged in meanwhile from being taken instead; with
    // none, the library's own reason names the ids and the choice it could not find.
    const std::string path = matching.empty() ? selection.path : matching.front().path;
    handle_.reset(SimpleIOOpen(ids_.vendorId, ids_.productId, selection.serial.c_str(), path.c_str()));
    if (!handle_) {
        throw libraryError();
    }
    // The listing already described the one match (its serial port and driver looked up in sysfs): as
    // Chip::at does, that is what the handle was opened on.
    if (!matching.empty()) {
        device_ = matching.front();
    } else if (!SimpleIOChipDevice(handle_.get(), &device_)) {
        throw libraryError();
    }
}

Chip Chip::at(const Selection& selection, const SimpleIODevice& device) {
    std::unique_ptr<SimpleIOChip, Close> handle(
        SimpleIOOpen(selection.ids.vendorId, selection.ids.productId, nullptr, device.path));
    if (!handle) {
        throw libraryError();
    }
    return Chip(std::move(handle), device, selection.ids);
}

ReadBack Chip::read() const {
    ReadBack chip;
    chip.device = device_;
    if (!SimpleIOChipReadAll(handle_.get(), &chip.config, &chip.port)) {
        throw libraryError();
    }
    keepReading(*this, chip.config);
    return chip;
}

SimpleIODevice Chip::current() const {
    SimpleIODevice device = device_;
    SimpleIOChipDevice(handle_.get(), &device);
    return device;
}

Selection Chip::own() const {
    const bool serial = device_.serialNumber[0] != '\0';
    return {ids_, serial ? device_.serialNumber : "", serial ? "" : device_.path};
}

std::shared_ptr<const Chip> openChip(const Selection& selection) {
    if (std::shared_ptr<const Chip> kept = keptChip(selection)) {
        return kept;
    }
    auto chip = std::make_shared<const Chip>(selection);
    keepChip(selection, chip);
    return chip;
}

SimpleIOConfiguration knownConfiguration(const Chip& chip) {
    if (const std::optional<SimpleIOConfiguration> kept = keptConfiguration(chip)) {
        return *kept;
    }
    return chip.read().config;
}

}  // namespace cli
