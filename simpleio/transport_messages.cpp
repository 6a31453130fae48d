// Texts shared by both transports, so the shipped and the simulated build fail in the same words.
#include <cstdio>

#include "transport.h"

namespace simpleio::transport {

std::string refusedOpenMessage(const std::string& node, const std::string& reason) {
    return "cannot open " + node + ": " + reason +
           ". To allow it, install packaging/60-kelvaro.rules into /etc/udev/rules.d (or /lib/udev/rules.d), "
           "run 'udevadm control --reload-rules', then unplug and replug the chip";
}

std::string notFoundMessage(std::uint16_t vendorId, std::uint16_t productId) {
    char text[64];
    std::snprintf(text, sizeof text, "no MCP2200 with id %04X:%04X found", vendorId, productId);
    return text;
}

}  // namespace simpleio::transport
