// Which chip a command talks to, what it reads back, and the two ways a command fails.
#pragma once

#include <simpleio.h>

#include <cstdint>
#include <memory>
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

// Lists every HID interface that carries the selection's ids, in hidapi's order.
std::vector<SimpleIODevice> listDevices(const Selection& selection);

// The one device the selection means, as listed, without opening it (what needs no word with the chip);
// fails as Chip(selection) does.
SimpleIODevice findDevice(const Selection& selection);

// "/dev/hidraw0 (serial A1)" or "/dev/hidraw0 (no serial number)".
std::string deviceLabel(const SimpleIODevice& device);

// What READ_ALL gave: the configuration as the device library reads it, and the level of every pin.
struct ReadBack {
    SimpleIODevice device{};
    SimpleIOConfiguration config{};
    std::uint8_t port = 0;
};

// One chip opened through the device library's handle, closed when this goes. It keeps to the chip it
// opened: after a replug it reopens that one, never another with the same ids.
class Chip {
  public:
    // The one chip the selection means. Several matches without a choice that tells them apart is a
    // DeviceError that lists them ("ambiguous"); no match carries the library's own reason.
    explicit Chip(const Selection& selection);
    // The chip at `device`'s node, whatever it is (the doctor's look at each one).
    static Chip at(const Selection& selection, const SimpleIODevice& device);

    const SimpleIODevice& device() const { return device_; }
    SimpleIOChip* handle() const { return handle_.get(); }
    ReadBack read() const;
    // Where it is now: after a replug, the node it was reopened at.
    SimpleIODevice current() const;
    // The selection that finds this chip again: its serial number, or its node when it has none.
    Selection own() const;

  private:
    struct Close {
        void operator()(SimpleIOChip* chip) const { SimpleIOClose(chip); }
    };
    Chip(std::unique_ptr<SimpleIOChip, Close> handle, const SimpleIODevice& device, UsbIds ids)
        : handle_(std::move(handle)), device_(device), ids_(ids) {}
    std::unique_ptr<SimpleIOChip, Close> handle_;
    SimpleIODevice device_{};
    UsbIds ids_;
};

}  // namespace cli
