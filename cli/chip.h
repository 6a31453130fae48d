// Which chip a command talks to, and the two ways a command fails.
#pragma once

#include <simpleio.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "values.h"

namespace cli {

// A bad command line: exit status 2.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The chip could not be reached or did not do what was asked: exit status 1.
struct DeviceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The device library's reason for the calling thread's last failure, as one line.
std::string libraryError();

// --id, --serial, --path as given; empty serial or path: not given.
struct Selection {
    UsbIds ids = kFactoryIds;
    std::string serial;
    std::string path;

    bool chosen() const { return !serial.empty() || !path.empty(); }
    bool matches(const SimpleIODevice& device) const;
};

// Selects the ids and lists every HID interface that carries them, in hidapi's order.
std::vector<SimpleIODevice> listDevices(const Selection& selection);

// "/dev/hidraw0 (serial A1)" or "/dev/hidraw0 (no serial number)".
std::string deviceLabel(const SimpleIODevice& device);

// Points the device library at the one chip the selection means and returns what was listed for it.
// Several matches without a choice that tells them apart, or no match, is a DeviceError: the first
// lists the chips, the second carries the library's own reason.
SimpleIODevice selectChip(const Selection& selection);

}  // namespace cli
