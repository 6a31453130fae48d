// A device library that does nothing and always succeeds, so timing the window's handlers measures the
// window alone.
#include <cstdint>

extern "C" {

bool InitMCP2200(std::uint32_t, std::uint32_t) {
    return true;
}

bool ConfigureMCP2200(std::uint8_t, std::uint32_t, std::uint32_t, std::uint32_t, bool, bool, bool, bool) {
    return true;
}

bool SetPin(std::uint32_t) {
    return true;
}

bool ClearPin(std::uint32_t) {
    return true;
}

bool WritePort(std::uint32_t) {
    return true;
}

}  // extern "C"
