// Which chip a command talks to, what it reads back, and the two ways a command fails.
#pragma once

#include <simpleio.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "values.h"

namespace cli {

// A bad command line (or a bad file given on it): exit status 2. Nothing was sent to the chip.
// `reason` names the kind of mistake for scripts ("bad_argument", "bad_file", "conflict").
struct UsageError : std::runtime_error {
    explicit UsageError(const std::string& what, const char* why = "bad_argument")
        : std::runtime_error(what), reason(why) {}
    const char* reason;
};

// The chip could not be reached or did not do what was asked: exit status 1. `kind` is the device
// library's kind of failure when it came from the library, SIMPLEIO_OK when the tool found it.
struct DeviceError : std::runtime_error {
    explicit DeviceError(const std::string& what, SimpleIOErrorKind libraryKind = SIMPLEIO_OK,
                         const char* why = nullptr)
        : std::runtime_error(what), kind(libraryKind), reason(why) {}
    SimpleIOErrorKind kind;
    const char* reason;       // the tool's own name for it ("ambiguous") when the library gave no kind
    bool documented = false;  // its JSON document is printed already (doctor's steps hold it)
};

// The device library's reason for the calling thread's last failure, with its kind.
DeviceError libraryError();

// --id, --serial, --path as given; empty serial or path: not given.
struct Selection {
    UsbIds ids = kFactoryIds;
    std::string serial;
    std::string path;

    bool chosen() const { return !serial.empty() || !path.empty(); }
    bool matches(const SimpleIODevice& device) const;
    // "serial A1 and node /dev/hidraw3", as far as given.
    std::string described() const;
};

// Selects the ids and lists every HID interface that carries them, in hidapi's order.
std::vector<SimpleIODevice> listDevices(const Selection& selection);

// "/dev/hidraw0 (serial A1)" or "/dev/hidraw0 (no serial number)".
std::string deviceLabel(const SimpleIODevice& device);

// Whether hidapi reports the interface with a standard usage (a keyboard, a mouse...), which the device
// library refuses to write to.
bool isStandardInputDevice(const SimpleIODevice& device);

// Points the device library at the one chip the selection means and returns what was listed for it.
// Several matches without a choice that tells them apart, or no match, is a DeviceError: the first
// lists the chips, the second carries the library's own reason.
SimpleIODevice selectChip(const Selection& selection);

// What READ_ALL gave: the configuration, in the chip's own LED model (each LED off, on or toggle; the
// blink speed in ledBlinkSlow), and the level of every pin.
struct ReadBack {
    SimpleIODevice device{};
    SimpleIOConfiguration config{};
    std::uint8_t port = 0;
};

// Reads the chip that selectChip chose last.
ReadBack readSelected(const SimpleIODevice& device);
// selectChip, then readSelected.
ReadBack readChip(const Selection& selection);

}  // namespace cli
