// The seam between the operations and the device: open, write, read with a timeout.
// Exactly one implementation is linked into each build of the library: transport_hidapi.cpp for the
// shipped build, transport_sim.cpp for the simulated one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace simpleio::transport {

// Opens the first HID interface with these ids. Returns false with the reason in `error`.
// A refused open names the device node and points to the udev rule (see refusedOpenMessage).
bool open(std::uint16_t vendorId, std::uint16_t productId, std::string& error);

// Closes the open device, if any.
void close();

bool isOpen();

// Writes one report (without the report id; the transport adds what its backend needs).
// Returns false with the reason in `error`.
bool write(std::span<const std::uint8_t> report, std::string& error);

// Reads one report into `buffer`, waiting at most `timeoutMs` (0: only what has already arrived; a
// negative timeout counts as 0, never as "wait forever").
// Returns the number of bytes read, 0 when nothing arrived in time, -1 on error (reason in `error`).
int read(std::span<std::uint8_t> buffer, int timeoutMs, std::string& error);

// The text both transports give for an open that the system refused.
std::string refusedOpenMessage(const std::string& node, const std::string& reason);

// The text both transports give when no device with these ids is present.
std::string notFoundMessage(std::uint16_t vendorId, std::uint16_t productId);

}  // namespace simpleio::transport
