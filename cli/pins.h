// How set, clear, port and write send their one SET_CLEAR_OUTPUT report and say what it does not do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "command.h"

namespace cli {

// What a latch write does not do on the pins of `mask` that are no plain outputs: an input keeps what
// drives it, a pin taken by a function follows the function.
std::vector<std::string> latchNotes(const SimpleIOConfiguration& config, std::uint8_t mask);

// Sends (or, on a dry run, prints) one SET_CLEAR_OUTPUT report and says what it did, notes included.
void writePins(const Common& common, const SimpleIODevice& device, std::uint8_t set, std::uint8_t clear,
               bool dryRun, const std::vector<std::string>& notes);

}  // namespace cli
