// What else of the chip the kernel shows beside its HID interface: the serial port of the same USB device,
// and the driver that holds the HID interface. Read from sysfs through libudev, never from hidapi.
#pragma once

#include <cstdint>
#include <string>

namespace simpleio::ports {

struct Owner {
    // The chip's own tty ("/dev/ttyACM0"); "" when none belongs to it.
    std::string serialPort;
    // The kernel driver bound to the HID interface ("hid-generic"); "" when none is, or it cannot be told.
    std::string driver;
};

// Looks up the HID interface whose node is `node` (as hidapi lists it). The serial port is named only
// when the USB device that both hang under carries exactly these ids and this serial number (a missing
// serial attribute counts as ""), and only when exactly one tty hangs under it. Never fails: what cannot
// be found is "".
Owner owner(const std::string& node, std::uint16_t vendorId, std::uint16_t productId,
            const std::string& serialNumber);

}  // namespace simpleio::ports
