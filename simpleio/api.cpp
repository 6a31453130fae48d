// The process-wide functions: each checks its arguments and runs the library's operation on the default
// chip (operations.h), whose selection InitMCP2200 and SimpleIOSelect* change. The chip's reports are
// built and judged in commands.cpp.
#include <algorithm>
#include <string>

#include "checks.h"
#include "commands.h"
#include "last_error.h"
#include "operations.h"
#include "simpleio.h"

namespace {

using namespace simpleio;
namespace cmd = simpleio::commands;

// A change of the default chip's selection: closes any open handle.
template <typename Change>
bool select(Change change) {
    Chip& chip = defaultChip();
    Call call(0);
    return onTurn(chip, call, false, [&] {
        // Closing the handle and changing the selection happen in the same turn, so no other call
        // that waits its turn can run between the two and use the old handle with the new
        // selection.
        releaseDevice(chip);
        chip.update([&] { change(chip.selection); });
        return succeed();
    });
}

// The default chip's selection, read in its turn (BUSY when the calls ahead take too long).
bool currentSelection(Selection& selection) {
    Chip& chip = defaultChip();
    Call call(0);
    return onTurn(chip, call, false, [&] {
        // The caller gets a copy and goes on with it after the turn has ended, so a later change
        // of selection does not affect a search already under way.
        selection = chip.selection;
        // Plain true, not succeed(): reading the selection is only the first step, and the calling
        // function reports the outcome of the whole operation.
        return true;
    });
}

// The buffer's length is not known here: `out` must have room for a complete report. Both callers
// check it for null before they get this far.
bool encoded(const cmd::Report& report, uint8_t* out) {
    std::copy(report.begin(), report.end(), out);
    return succeed();
}

}  // namespace

extern "C" {

SIMPLEIO_API bool InitMCP2200(uint32_t vendorId, uint32_t productId) {
    return shielded(false, [&] {
        // The && order matters: ids that fail the check never reach the casts to sixteen bits, and
        // the selection stays as it was.
        return checks::idsFit(vendorId, productId) && select([&](Selection& selection) {
                   // The whole selection is replaced, so a serial number or node chosen earlier is
                   // dropped. A caller that wants both must call InitMCP2200 before
                   // SimpleIOSelectSerial or SimpleIOSelectPath.
                   selection = {.vendorId = static_cast<std::uint16_t>(vendorId),
                                .productId = static_cast<std::uint16_t>(productId),
                                .serialNumber = {},
                                .path = {}};
               });
    });
}

SIMPLEIO_API bool ConfigureMCP2200(uint8_t ioMap, uint32_t baudRate, uint32_t rxLedMode, uint32_t txLedMode,
                                   bool hardwareFlow, bool usbConfiguredPin, bool suspendPin,
                                   bool invertPolarity) {
    return shielded(false, [&] {
        // The arguments are gathered into Settings so that they go through the same check as those
        // of SimpleIOEncodeConfigure.
        const cmd::Settings settings{.ioMap = ioMap,
                                     .baudRate = baudRate,
                                     .rxLedMode = rxLedMode,
                                     .txLedMode = txLedMode,
                                     .hardwareFlow = hardwareFlow,
                                     .usbConfiguredPin = usbConfiguredPin,
                                     .suspendPin = suspendPin,
                                     .invertPolarity = invertPolarity};
        return checks::settingsValid(settings) && configureChip(defaultChip(), settings, nullptr, nullptr);
    });
}

SIMPLEIO_API bool SetPin(uint32_t pin) {
    return shielded(false, [&] {
        // Pin 3 gives the set mask 0x08 and an empty clear mask, so the other pins are not named
        // in either. The range check must come first, since a shift by 32 or more is undefined.
        return checks::pinInRange(pin) && sendPins(defaultChip(), static_cast<std::uint8_t>(1u << pin), 0);
    });
}

SIMPLEIO_API bool ClearPin(uint32_t pin) {
    return shielded(false, [&] {
        // The mirror of SetPin: the same one-bit mask, passed as the pins to clear.
        return checks::pinInRange(pin) && sendPins(defaultChip(), 0, static_cast<std::uint8_t>(1u << pin));
    });
}

SIMPLEIO_API bool WritePort(uint32_t portValue) {
    return shielded(false, [&] {
        // The clear mask is the complement, so each of the eight pins is in exactly one mask: 0xA5
        // sets 0xA5 and clears 0x5A. The check looks at the full portValue, so 0x1FF is not
        // silently taken as 0xFF.
        const auto set = static_cast<std::uint8_t>(portValue);
        return checks::portInRange(portValue) &&
               sendPins(defaultChip(), set, static_cast<std::uint8_t>(~set));
    });
}

SIMPLEIO_API bool SimpleIOSetClear(uint8_t setMask, uint8_t clearMask) {
    return shielded(false, [&] {
        // A pin named in both masks would be asked to go high and low at once, so overlapping
        // masks are refused before anything is sent.
        return checks::masksApart(setMask, clearMask) && sendPins(defaultChip(), setMask, clearMask);
    });
}

SIMPLEIO_API const char* SimpleIOLastError(void) {
    // The pointer leads into the library's own string: the caller must not free it, and should
    // copy the text before a later call changes it.
    return lastErrorText().c_str();
}

SIMPLEIO_API SimpleIOErrorKind SimpleIOLastErrorKind(void) {
    return lastErrorKind();
}

SIMPLEIO_API int SimpleIOListDevices(SimpleIODevice* devices, int capacity) {
    return shielded(-1, [&] {
        // A null array is acceptable only together with a capacity of 0.
        if (capacity < 0 || (devices == nullptr && capacity > 0))
            return listInto(0, 0, devices, capacity);  // refused before the selection is read
        Selection selection;
        if (!currentSelection(selection))
            return -1;
        // Only the two ids narrow the list; a selected serial number or node does not, so other
        // devices with the same ids can still be found.
        return listInto(selection.vendorId, selection.productId, devices, capacity);
    });
}

SIMPLEIO_API bool SimpleIOSelectSerial(const char* serialNumber) {
    return shielded(false, [&] {
        return checks::textFits(serialNumber, SIMPLEIO_TEXT_SIZE, "the serial number") &&
               select([&](Selection& selection) {
                   // Null and "" both store an empty string. Only this field changes: the ids and
                   // any selected node stay in force.
                   selection.serialNumber = serialNumber != nullptr ? serialNumber : "";
               });
    });
}

SIMPLEIO_API bool SimpleIOSelectPath(const char* path) {
    return shielded(false, [&] {
        // As with the serial number, null clears the choice and the other fields are kept.
        return checks::textFits(path, SIMPLEIO_PATH_SIZE, "the node") &&
               select([&](Selection& selection) { selection.path = path != nullptr ? path : ""; });
    });
}

SIMPLEIO_API bool SimpleIOSelectedDevice(SimpleIODevice* device) {
    return shielded(false, [&] {
        if (!checks::given(device, "room for the device"))
            return false;
        Selection selection;
        if (!currentSelection(selection))
            return false;
        hid::DeviceInfo chosen;
        Failure failure;
        const bool ok = selectedDevice(selection, chosen, failure);
        // A refused device is still described to the caller although the function returns false.
        // After any other failure *device is left untouched, so its contents mean nothing new.
        if (ok || failure.kind == SIMPLEIO_ERROR_REFUSED)
            fillDevice(*device, chosen);
        return ok ? succeed() : fail(std::move(failure));
    });
}

SIMPLEIO_API bool SimpleIOReadAll(SimpleIOConfiguration* configuration, uint8_t* portValue) {
    return shielded(false, [&] { return readBack(defaultChip(), configuration, portValue); });
}

SIMPLEIO_API bool SimpleIOConfigureConfirmed(const SimpleIOConfiguration* wanted,
                                             SimpleIOConfiguration* confirmed, uint8_t* portValue) {
    return shielded(false, [&] { return configureWanted(defaultChip(), wanted, confirmed, portValue); });
}

SIMPLEIO_API bool SimpleIOConfigure(const SimpleIOConfiguration* configuration) {
    // Passes null for both results, for callers that do not want the confirmed values. There is no
    // shielded() here because the function it calls has its own.
    return SimpleIOConfigureConfirmed(configuration, nullptr, nullptr);
}

SIMPLEIO_API uint16_t SimpleIOBaudDivisor(uint32_t baudRate) {
    // 0 stands for a rate that is not valid. No chip is involved, and no error is recorded here.
    return cmd::validBaudRate(baudRate) ? cmd::baudDivisor(baudRate) : 0;
}

SIMPLEIO_API uint32_t SimpleIOBaudRateOfDivisor(uint16_t divisor) {
    return cmd::baudRateOf(divisor);
}

SIMPLEIO_API uint32_t SimpleIOActualBaudRate(uint32_t baudRate) {
    // Goes from rate to divisor and back, which shows the rate the chip would really run at when
    // no divisor matches the request exactly.
    return cmd::validBaudRate(baudRate) ? cmd::baudRateOf(cmd::baudDivisor(baudRate)) : 0;
}

SIMPLEIO_API bool SimpleIOEncodeConfigure(const SimpleIOConfiguration* configuration, uint8_t* report) {
    return shielded(false, [&] {
        // Both pointers are tested first because settingsOf() is given the dereferenced
        // configuration.
        if (configuration == nullptr || report == nullptr)
            return fail(SIMPLEIO_ERROR_ARGUMENT, "no configuration or no room for the report given");
        const cmd::Settings settings = settingsOf(*configuration);
        // The report is written only if the settings are valid; otherwise the caller's buffer
        // keeps its old bytes.
        return checks::settingsValid(settings) && encoded(cmd::encodeConfigure(settings), report);
    });
}

SIMPLEIO_API bool SimpleIOEncodeSetClear(uint8_t setMask, uint8_t clearMask, uint8_t* report) {
    return shielded(false, [&] {
        // The checks run from left to right, so nothing is encoded or copied without a buffer and
        // two masks that do not overlap. Nothing is sent to a chip.
        return checks::given(report, "room for the report") && checks::masksApart(setMask, clearMask) &&
               encoded(cmd::encodeSetClear(setMask, clearMask), report);
    });
}

}  // extern "C"
