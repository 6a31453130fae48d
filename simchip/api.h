// What the test API's files share (api_*.cpp). Private to the stand-in library.
#pragma once

#include <stdexcept>
#include <string>

#include "bus.h"

namespace simchip::detail {

// Runs `body` on the device a Chip was made for, under the bus's lock.
template <typename Body>
auto onDevice(unsigned slot, std::uint64_t identity, Body body) {
    Mapping& bus = current();
    Lock lock(bus.file);
    if (slot >= kMaxDevices || bus.file->devices[slot].inUse == 0 ||
        bus.file->devices[slot].identity != identity)
        throw std::runtime_error("the simulated device is no longer on the bus " + bus.path);
    return body(*bus.file, bus.file->devices[slot]);
}

inline void checkInputQueueLimit(unsigned reports) {
    if (reports < 1 || reports > kMaxInputQueue)
        throw std::invalid_argument("an input queue holds 1 to " + std::to_string(kMaxInputQueue) +
                                    " reports, not " + std::to_string(reports));
}

inline void removeDevice(Device& d) {
    d.inUse = 0;
    d.plugged = 0;
}

}  // namespace simchip::detail
