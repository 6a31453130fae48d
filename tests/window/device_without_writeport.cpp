// A device library that has every operation but WritePort, under the shipped library's file name, for the
// start-up test: the program must refuse to start with it.
#include "simpleio.h"

bool InitMCP2200(uint32_t, uint32_t) {
    return true;
}
bool ConfigureMCP2200(uint8_t, uint32_t, uint32_t, uint32_t, bool, bool, bool, bool) {
    return true;
}
bool SetPin(uint32_t) {
    return true;
}
bool ClearPin(uint32_t) {
    return true;
}
