// What hidapi's functions over the simulated bus share (hidapi_*.cpp): the handle, the error texts, and a
// device as enumeration shows it. Private to the stand-in library.
#pragma once

#include <hidapi/hidapi.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "bus.h"

struct hid_device_ {
    simchip::detail::Mapping* bus;
    unsigned slot;
    std::uint64_t identity;
    std::uint32_t generation;
    std::uint64_t readNext;  // the next input report this handle reads
    bool nonblocking;
    hid_device_info* info;
    wchar_t error[256];
};

namespace simchip::detail {

// UTF-8 to wchar_t (UTF-32 here); a byte that starts no character becomes U+FFFD.
void widen(const char* text, wchar_t* out, std::size_t capacity);
wchar_t* wideCopy(const char* text);  // malloc'ed, nullptr when out of memory

// The text of hid_error(NULL), kept per thread.
wchar_t* globalError();
void setGlobalError(const std::string& text);
void setDeviceError(hid_device* dev, const char* text);
// Fails a call on `dev` the way hidraw does: errno and the device's error text (strerror's unless given).
int failDevice(hid_device* dev, int error, const char* text = nullptr);

void nodePath(std::uint32_t node, char* out, std::size_t size);  // "/dev/hidraw<node>"
bool matches(const Device& d, unsigned short vendorId, unsigned short productId);

// What enumeration shows of a device, copied out under the lock so that it is described after it.
struct Listing {
    std::uint32_t kind;
    std::uint16_t vendorId, productId;
    std::uint32_t node;
    std::uint64_t identity;
    std::uint32_t generation;
    std::uint16_t usagePage, usage;
    char serial[kTextSize];
    char manufacturer[kTextSize];
    char product[kTextSize];

    static Listing of(const Device& d) {
        Listing l{d.kind,      d.vendorId, d.productId, d.node, d.identity, d.generation,
                  d.usagePage, d.usage,    {},          {},     {}};
        std::memcpy(l.serial, d.serial, kTextSize);
        std::memcpy(l.manufacturer, d.manufacturer, kTextSize);
        std::memcpy(l.product, d.product, kTextSize);
        return l;
    }
};

// A hid_device_info for one device (malloc'ed, as hidapi's), nullptr when out of memory.
hid_device_info* describe(const Listing& d);
void freeInfo(hid_device_info* info);

// The device behind a handle, when the handle still reaches it; caller holds the lock.
Device* reach(hid_device* dev);
// Whether the handle was opened on the bus this process uses now.
bool sameBus(hid_device* dev);
int copyString(hid_device* dev, const wchar_t* text, wchar_t* out, std::size_t maxlen);

}  // namespace simchip::detail
