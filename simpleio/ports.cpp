// The chip's serial port and its HID driver, from sysfs through libudev. The chip is one composite USB
// device: the CDC ACM serial port (interfaces 0 and 1, a tty) and the HID interface (interface 2, hidraw)
// hang under the same USB device. So the tty is found by walking from the hidraw node up to that USB
// device and down again to the ttys under it, never from the nodes' names or numbers.
#include "ports.h"

#include <libudev.h>

#include <cstdlib>
#include <memory>
#include <vector>

namespace simpleio::ports {

namespace {

struct UdevFree {
    void operator()(udev* u) const { udev_unref(u); }
    void operator()(udev_device* d) const { udev_device_unref(d); }
    void operator()(udev_enumerate* e) const { udev_enumerate_unref(e); }
};
using Udev = std::unique_ptr<udev, UdevFree>;
using UdevDevice = std::unique_ptr<udev_device, UdevFree>;
using UdevEnumerate = std::unique_ptr<udev_enumerate, UdevFree>;

std::string text(const char* value) {
    return value != nullptr ? value : "";
}

// The hidraw device whose node is exactly `node`, by its DEVNAME as the kernel gives it.
UdevDevice hidrawDevice(udev* context, const std::string& node) {
    const UdevEnumerate scan(udev_enumerate_new(context));
    if (scan == nullptr || udev_enumerate_add_match_subsystem(scan.get(), "hidraw") < 0 ||
        udev_enumerate_scan_devices(scan.get()) < 0)
        return nullptr;
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
        UdevDevice device(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (device != nullptr && text(udev_device_get_devnode(device.get())) == node)
            return device;
    }
    return nullptr;
}

// Whether the USB device is the chip that hidapi listed: its own ids and serial number, as sysfs has them.
bool isTheChip(udev_device* usb, std::uint16_t vendorId, std::uint16_t productId,
               const std::string& serialNumber) {
    const auto id = [&](const char* name) -> long {
        const char* value = udev_device_get_sysattr_value(usb, name);
        if (value == nullptr || *value == '\0')
            return -1;
        char* end = nullptr;
        const long number = std::strtol(value, &end, 16);
        return *end == '\0' || *end == '\n' ? number : -1;
    };
    return id("idVendor") == vendorId && id("idProduct") == productId &&
           text(udev_device_get_sysattr_value(usb, "serial")) == serialNumber;
}

// The nodes of the ttys whose own USB device is `usb`.
std::vector<std::string> ttysUnder(udev* context, udev_device* usb) {
    std::vector<std::string> nodes;
    const UdevEnumerate scan(udev_enumerate_new(context));
    if (scan == nullptr || udev_enumerate_add_match_subsystem(scan.get(), "tty") < 0 ||
        udev_enumerate_add_match_parent(scan.get(), usb) < 0 || udev_enumerate_scan_devices(scan.get()) < 0)
        return nodes;
    const std::string usbPath = text(udev_device_get_syspath(usb));
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(scan.get())) {
        const UdevDevice tty(udev_device_new_from_syspath(context, udev_list_entry_get_name(entry)));
        if (tty == nullptr)
            continue;
        // The match on the parent is by path; the tty's own USB device must be this one, not a device
        // on a hub below it.
        udev_device* parent = udev_device_get_parent_with_subsystem_devtype(tty.get(), "usb", "usb_device");
        const std::string node = text(udev_device_get_devnode(tty.get()));
        if (parent != nullptr && text(udev_device_get_syspath(parent)) == usbPath && !node.empty())
            nodes.push_back(node);
    }
    return nodes;
}

}  // namespace

Owner owner(const std::string& node, std::uint16_t vendorId, std::uint16_t productId,
            const std::string& serialNumber) {
    Owner found;
    const Udev context(udev_new());
    if (context == nullptr)
        return found;
    const UdevDevice hidraw = hidrawDevice(context.get(), node);
    if (hidraw == nullptr)
        return found;
    // Parents belong to their child and are freed with it.
    if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(hidraw.get(), "hid", nullptr))
        found.driver = text(udev_device_get_driver(hid));
    udev_device* usb = udev_device_get_parent_with_subsystem_devtype(hidraw.get(), "usb", "usb_device");
    if (usb == nullptr || !isTheChip(usb, vendorId, productId, serialNumber))
        return found;
    // The chip has one serial port; more than one tty under its device is no chip we know, and naming
    // one of them would be a guess.
    if (const std::vector<std::string> ttys = ttysUnder(context.get(), usb); ttys.size() == 1)
        found.serialPort = ttys.front();
    return found;
}

}  // namespace simpleio::ports
