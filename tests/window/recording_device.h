// A stand-in for the device library that records every call, for tests of the window alone.
#pragma once

#include <string>
#include <vector>

namespace recording {

// Every call since the last reset, in order, as "InitMCP2200(1240,223)", "SetPin(3)", ...
// Booleans are written 0 and 1.
std::vector<std::string> calls();
void reset();
// What ConfigureMCP2200 answers from now on (true after reset).
void setConfigureResult(bool result);

}  // namespace recording
