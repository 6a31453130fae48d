/*
 * Device functions that reach no hardware: each of the five operations turns its arguments into
 * one line of text and appends it to a list shared by the whole process. They answer true, except
 * ConfigureMCP2200, which answers a flag that a test can set. The list and the flag outlive any
 * one window, so a test has to call reset() before it counts calls.
 */
#include "recording_device.h"

#include <cstdint>
#include <sstream>

#include "simpleio.h"

namespace {

std::vector<std::string>& log() {
    static std::vector<std::string> calls;
    return calls;
}

bool configureResult = true;

template <typename... Args>
bool record(const char* name, Args... args) {
    std::ostringstream line;
    line << name << '(';
    // Each argument is widened to 64 bits before printing, because a uint8_t would otherwise be
    // streamed as a character: an ioMap of 129 must read "129".
    const char* separator = "";
    ((line << separator << static_cast<std::uint64_t>(args), separator = ","), ...);
    line << ')';
    log().push_back(line.str());
    return true;
}

}  // namespace

namespace recording {

std::vector<std::string> calls() {
    return log();
}

void reset() {
    log().clear();
    configureResult = true;
}

void setConfigureResult(bool result) {
    configureResult = result;
}

}  // namespace recording

// Declared through the library's own header, so a mismatch with its contract fails to compile.
extern "C" {

bool InitMCP2200(std::uint32_t vendorId, std::uint32_t productId) {
    return record("InitMCP2200", vendorId, productId);
}

bool ConfigureMCP2200(std::uint8_t ioMap, std::uint32_t baudRate, std::uint32_t rxLedMode,
                      std::uint32_t txLedMode, bool hardwareFlow, bool usbConfiguredPin, bool suspendPin,
                      bool invertPolarity) {
    record("ConfigureMCP2200", ioMap, baudRate, rxLedMode, txLedMode, hardwareFlow, usbConfiguredPin,
           suspendPin, invertPolarity);
    return configureResult;
}

bool SetPin(std::uint32_t pin) {
    return record("SetPin", pin);
}
bool ClearPin(std::uint32_t pin) {
    return record("ClearPin", pin);
}
bool WritePort(std::uint32_t portValue) {
    return record("WritePort", portValue);
}
const char* SimpleIOLastError(void) {
    return "";
}
}
