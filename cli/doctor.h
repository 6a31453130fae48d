// kelvaro-cli doctor: why a chip cannot be reached, one step at a time.
#pragma once

#include "chip.h"

namespace cli {

// Prints each step on standard output and, when a step fails, one line on standard error. Returns 0 when
// a command with this selection would reach its chip, 1 otherwise.
int runDoctor(const Selection& selection);

}  // namespace cli
