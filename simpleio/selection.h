// Which interface a chip is, and the handle kept open to it: the search of the bus, the refusal of
// standard input devices, and opening, keeping and letting go of the handle. Used only under the chip's
// turn (call.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "chip.h"
#include "hid.h"
#include "last_error.h"
#include "simpleio.h"

namespace simpleio {

// "04D8:00DF", and "04D8:00DF (/dev/hidraw3)" once a handle is open: which chip a message is about.
std::string idText(const Chip& chip);
std::string chipText(const Chip& chip);

// What a standard HID usage says the device is ("a keyboard", "a mouse"...), or nullptr when the usage
// page is not one of a standard input device (the MCP2200's is vendor-defined).
const char* standardInputDevice(std::uint16_t usagePage, std::uint16_t usage);

// The interfaces with these ids, one per node, in hidapi's order. hidapi may list a node once per
// top-level collection: it then counts as a standard input device when any of them is one. Ids of 0
// list nothing.
bool listInterfaces(std::uint16_t vendorId, std::uint16_t productId, std::vector<hid::DeviceInfo>& found,
                    Failure& failure);

// The interface the chip would open now: the first listed with its ids that its serial number and node
// match. Fails with NOT_FOUND, or with REFUSED when it is a standard input device (`chosen` is filled
// then, to show what it is).
bool selectedDevice(const Selection& selection, hid::DeviceInfo& chosen, Failure& failure);

// Opens the selected interface into chip.device.
bool openDevice(Chip& chip, Failure& failure);
void closeDevice(Chip& chip);
// Lets go of the kept handle after a failure. A handle still inside a blocked write on the I/O thread is
// set aside, not closed: closing it would pull it from under the write.
void dropDevice(Chip& chip, bool writeStillRunning);
// Lets go of the kept handle, if any, so that the next call opens the device afresh.
void releaseDevice(Chip& chip);
// Closes a handle set aside once its write has ended.
void closeAbandoned(Chip& chip);

}  // namespace simpleio
