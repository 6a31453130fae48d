// The host side of the simulated USB bus: what transport_sim.cpp uses to reach the simulated chip.
// Private to the simulated build; tests use simchip.h instead.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "simchip.h"

namespace simchip::bus {

// The node the bus shows for its chip, as hidraw would name it.
inline constexpr const char* kNode = "/dev/hidraw0";

// An open handle: the chip it reached and the plug generation it was opened in. Once the chip has been
// replugged (or replaced on the bus) the handle is dead, as a hidraw file is after the device goes.
struct Link {
    std::shared_ptr<Chip::State> chip;
    unsigned generation = 0;
};

enum class OpenResult { Opened, NotFound, Refused };
OpenResult open(std::uint16_t vendorId, std::uint16_t productId, Link& link);

enum class IoResult {
    Ok,
    Gone,    // the chip behind the handle has left the bus (ENODEV)
    Broken,  // the chip is there but the transfer failed (EPIPE)
};
IoResult write(const Link& link, std::span<const std::uint8_t> report);
// Takes the oldest reply the chip has queued for the host, if any; `got` says whether there was one.
IoResult takeReply(const Link& link, std::vector<std::uint8_t>& reply, bool& got);
// A read that waited and got nothing.
void noteTimeout(const Link& link);

}  // namespace simchip::bus
