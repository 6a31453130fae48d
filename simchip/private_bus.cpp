// Linked into every test, fuzzer and benchmark that uses the simulated bus: before main, the process
// gets a private, empty bus (and so do the programs it starts), so no run ever touches the user's bus
// or another test process's.
#include "simchip.h"

namespace {

simchip::ScopedBus g_privateBus;

}  // namespace
