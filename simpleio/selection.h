// Which interface the operations talk to, and the handle kept open to it: the selected ids, serial
// number and node, the search of the bus, the refusal of standard input devices, and opening, keeping
// and letting go of the handle. Used only under a call's turn (call.h), which serialises every call.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hid.h"
#include "last_error.h"
#include "simpleio.h"

namespace simpleio {

struct Library {
    std::uint16_t vendorId = SIMPLEIO_FACTORY_VENDOR_ID;
    std::uint16_t productId = SIMPLEIO_FACTORY_PRODUCT_ID;
    std::string serialNumber;  // "": any
    std::string path;          // "": any
    hid::Device* device = nullptr;
    std::string openPath;  // the node `device` was opened at
    // A handle whose write was still blocked when its call gave up: the first call after that write has
    // ended closes it.
    hid::Device* abandoned = nullptr;
    // A call gave up waiting for a READ_ALL reply that may still come: until one is drained, the next
    // read-back asks twice and takes only the second reply (exchange.cpp).
    bool replyOwed = false;
};

Library& library();

// "04D8:00DF", and "04D8:00DF (/dev/hidraw3)" once a handle is open: which chip a message is about.
std::string idText(const Library& lib);
std::string chipText(const Library& lib);

// What a standard HID usage says the device is ("a keyboard", "a mouse"...), or nullptr when the usage
// page is not one of a standard input device (the MCP2200's is vendor-defined).
const char* standardInputDevice(std::uint16_t usagePage, std::uint16_t usage);

// The interfaces with the selected ids, one per node, in hidapi's order; the serial number and node
// chosen do not narrow it. hidapi may list a node once per top-level collection: it then counts as a
// standard input device when any of them is one.
bool listInterfaces(const Library& lib, std::vector<hid::DeviceInfo>& found, Failure& failure);

// The interface the operations would open now: the first listed that the chosen serial number and node
// match. Fails with NOT_FOUND, or with REFUSED when it is a standard input device (`chosen` is filled
// then, to show what it is).
bool selectedDevice(const Library& lib, hid::DeviceInfo& chosen, Failure& failure);

// Opens the selected interface into lib.device.
bool openDevice(Library& lib, Failure& failure);
void closeDevice(Library& lib);
// Lets go of the kept handle after a failure. A handle still inside a blocked write on the I/O thread is
// set aside, not closed: closing it would pull it from under the write.
void dropDevice(Library& lib, bool writeStillRunning);
// Lets go of the kept handle, if any, so that the next call opens the device afresh.
void releaseDevice(Library& lib);
// Closes a handle set aside once its write has ended.
void closeAbandoned(Library& lib);

}  // namespace simpleio
