// The library's only way to the chip: thin wrappers over hidapi, so that every hidapi call sits in
// hid.cpp. A device is used by one thread at a time: its chip's turn serialises its calls, and its I/O
// thread only ever writes on a handle that nothing else touches meanwhile. Calls on different devices may
// run at once; hid.cpp locks what hidapi keeps process-wide.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simpleio::hid {

struct Device;  // an open interface (hidapi's hid_device)

struct DeviceInfo {
    std::string path;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    // The HID usage page and usage hidapi reports (0 when it could not read them).
    std::uint16_t usagePage = 0;
    std::uint16_t usage = 0;
};

// Lists the interfaces whose ids equal both ids exactly, in hidapi's order. Both ids must be non-zero:
// hidapi reads 0 as "any". Returns false with the reason when hidapi cannot start.
bool enumerate(std::uint16_t vendorId, std::uint16_t productId, std::vector<DeviceInfo>& found,
               std::string& error);

// Opens the interface at `path`. On failure returns nullptr with errno's value in `errorNumber` (0 when
// unknown) and hidapi's reason in `error`.
Device* open(const std::string& path, int& errorNumber, std::string& error);
void close(Device* device);

// Writes one report, without a report id (hidapi's leading 0 is added here). Blocks for as long as the
// kernel does. Returns true when the whole report was taken; otherwise false with errno's value (0 when
// unknown).
bool write(Device* device, const std::uint8_t* report, std::size_t length, int& errorNumber);

// Reads one input report, waiting at most timeoutMs (0: only what has arrived). Returns its length, 0
// when nothing came in time, -1 on failure.
int read(Device* device, std::uint8_t* buffer, std::size_t size, int timeoutMs);

// Why the calling thread's last read of the device failed, in the library's words: the system's error
// text when the system gave one, otherwise what hidapi's failure means for the caller. hidapi's own text
// is written for its developers ("unexpected poll error"), so it is never passed on.
std::string lastReadError();

// fork(): the lock of hidapi's process-wide state is taken before it (it waits for a search of the bus
// or an open in another thread to end), so that the child copies that state whole; let go after it in
// both.
void lockForFork();
void unlockAfterFork();

}  // namespace simpleio::hid
