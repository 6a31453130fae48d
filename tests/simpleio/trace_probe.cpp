// A program of its own for the trace test: the trace is switched once per process, by the environment
// it starts with. On its private bus it plugs a chip, sets one pin and refuses one, and prints nothing
// itself: whatever comes out on standard error is the library's trace.
#include "simchip.h"
#include "simpleio.h"

int main() {
    simchip::Attached chip = simchip::Builder().plug();
    const bool set = SetPin(3);
    const bool refused = !SetPin(9);
    return set && refused && chip->latch() == 0x08 ? 0 : 1;
}
