// The opt-in trace for real chips: SIMPLEIO_TRACE=1 prints every report and every failure to stderr.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace simpleio::trace {

// Reads the switch, once per process: the library's calls do it first thing, so that the trace is on
// or off from the first call whatever the environment does later.
void readSwitch();
bool enabled();
// "simpleio: <what> 00 10 ..." — the bytes as hidapi passes them.
void bytes(std::string_view what, const std::uint8_t* data, std::size_t length);
void failure(std::string_view reason);

}  // namespace simpleio::trace
