// A program of its own for the trace tests: the trace is switched once per process, by the environment
// it starts with. On its private bus it plugs a chip, sets one pin, reads the chip back and refuses one
// pin, and prints nothing itself: whatever comes out on standard error is the library's trace.
//
// With the argument "flip", its first call is InitMCP2200, and then it flips SIMPLEIO_TRACE (sets it to
// 1 when it was unset, unsets it when it was set) before the calls that trace.
#include <cstdlib>
#include <cstring>

#include "simchip.h"
#include "simpleio.h"

int main(int argc, char** argv) {
    simchip::Attached chip = simchip::Builder().config({.ioMap = 0x00}).plug();
    if (argc > 1 && std::strcmp(argv[1], "flip") == 0) {
        if (!InitMCP2200(SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID))
            return 1;
        if (std::getenv("SIMPLEIO_TRACE") != nullptr)
            unsetenv("SIMPLEIO_TRACE");
        else
            setenv("SIMPLEIO_TRACE", "1", 1);
    }
    const bool set = SetPin(3);
    std::uint8_t port = 0;
    const bool read = SimpleIOReadAll(nullptr, &port);
    const bool refused = !SetPin(9);
    return set && read && port == 0x08 && refused && chip->state().latch == 0x08 ? 0 : 1;
}
