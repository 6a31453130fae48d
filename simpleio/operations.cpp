// The library's exported functions: each checks its arguments, takes its turn (call.h) and runs its I/O
// (exchange.h) on the selected chip (selection.h). The chip's reports are built and judged in
// commands.cpp.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "call.h"
#include "checks.h"
#include "commands.h"
#include "exchange.h"
#include "last_error.h"
#include "ports.h"
#include "selection.h"
#include "simpleio.h"

namespace {

using namespace simpleio;
namespace cmd = simpleio::commands;

// The reports each call exchanges with the chip, for its reserve (call.h).
constexpr unsigned kPinReports = 1;        // SET_CLEAR_OUTPUT
constexpr unsigned kReadAllReports = 2;    // READ_ALL and its reply
constexpr unsigned kConfigureReports = 3;  // CONFIGURE, READ_ALL and its reply

// Runs one exported call: no exception may cross the C boundary.
template <typename Result, typename Body>
Result shielded(Result failed, Body body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        failWithoutAllocating(SIMPLEIO_ERROR_INTERNAL, "out of memory");
    } catch (...) {
        failWithoutAllocating(SIMPLEIO_ERROR_INTERNAL, "internal error");
    }
    return failed;
}

// Runs `body` on the library's state once the call has its turn; without the turn in time, fails with
// BUSY and returns `failed`. A call that ends in an exception lets go of the handle: its state is
// unknown.
template <typename Result, typename Body>
Result onTurn(Call& call, Result failed, Body body) {
    Turn turn(call);
    if (!turn.held()) {
        fail(std::move(call.failure));
        return failed;
    }
    try {
        return body(library());
    } catch (...) {
        releaseDevice(library());
        throw;
    }
}

bool configure(const cmd::Settings& settings) {
    if (!checks::settingsValid(settings))
        return false;
    const cmd::Report report = cmd::encodeConfigure(settings);
    Call call(kConfigureReports);
    return onTurn(call, false, [&](Library& lib) {
        return onDevice(lib, call, [&] {
            if (const Outcome drained = drainStaleInput(lib, call); drained != Outcome::Done)
                return drained;
            if (const Outcome sent = sendReport(lib, call, report, "CONFIGURE"); sent != Outcome::Done)
                return sent;
            // From here CONFIGURE has gone out: no failure may lead to sending it again.
            std::vector<std::uint8_t> reply;
            if (const Outcome read = readAll(lib, call, reply); read != Outcome::Done)
                return read == Outcome::Gone ? Outcome::Failed : read;
            const cmd::ReplyCheck check = cmd::checkReadAllReply(reply, report);
            if (check != cmd::ReplyCheck::Match) {
                call.failure = {SIMPLEIO_ERROR_MISMATCH, "the MCP2200 " + chipText(lib) +
                                                             " did not confirm the configuration: " +
                                                             cmd::describeReplyCheck(check, reply, report)};
                return Outcome::Failed;
            }
            return Outcome::Done;
        });
    });
}

bool sendPins(std::uint8_t set, std::uint8_t clear) {
    const cmd::Report report = cmd::encodeSetClear(set, clear);
    Call call(kPinReports);
    return onTurn(call, false, [&](Library& lib) {
        return onDevice(lib, call, [&] { return sendReport(lib, call, report, "SET_CLEAR_OUTPUT"); });
    });
}

// A change of the selection: closes any open handle.
template <typename Change>
bool select(Change change) {
    Call call(0);
    return onTurn(call, false, [&](Library& lib) {
        releaseDevice(lib);
        change(lib);
        return succeed();
    });
}

cmd::Settings settingsOf(const SimpleIOConfiguration& c) {
    return {.ioMap = c.ioMap,
            .baudRate = c.baudRate,
            .rxLedMode = c.rxLedMode,
            .txLedMode = c.txLedMode,
            .hardwareFlow = c.hardwareFlow,
            .usbConfiguredPin = c.usbConfiguredPin,
            .suspendPin = c.suspendPin,
            .invertPolarity = c.invertPolarity,
            .defaultOutputs = c.defaultOutputs,
            .ledBlinkSlow = c.ledBlinkSlow,
            .divisor = c.baudDivisor};
}

// Copies UTF-8 text into a fixed field, cut at a character boundary so that it stays valid UTF-8.
void copyText(char* field, std::size_t size, const std::string& text) {
    std::size_t length = std::min(text.size(), size - 1);
    if (length < text.size()) {
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

void fillDevice(SimpleIODevice& out, const hid::DeviceInfo& in) {
    copyText(out.path, sizeof out.path, in.path);
    out.vendorId = in.vendorId;
    out.productId = in.productId;
    copyText(out.serialNumber, sizeof out.serialNumber, in.serialNumber);
    copyText(out.manufacturer, sizeof out.manufacturer, in.manufacturer);
    copyText(out.product, sizeof out.product, in.product);
    out.usagePage = in.usagePage;
    out.usage = in.usage;
    const ports::Owner owner = ports::owner(in.path, in.vendorId, in.productId, in.serialNumber);
    copyText(out.serialPort, sizeof out.serialPort, owner.serialPort);
    copyText(out.driver, sizeof out.driver, owner.driver);
}

bool encoded(const cmd::Report& report, uint8_t* out) {
    std::copy(report.begin(), report.end(), out);
    return succeed();
}

}  // namespace

extern "C" {

SIMPLEIO_API bool InitMCP2200(uint32_t vendorId, uint32_t productId) {
    return shielded(false, [&] {
        return checks::idsFit(vendorId, productId) && select([&](Library& lib) {
                   lib.vendorId = static_cast<std::uint16_t>(vendorId);
                   lib.productId = static_cast<std::uint16_t>(productId);
                   lib.serialNumber.clear();
                   lib.path.clear();
               });
    });
}

SIMPLEIO_API bool ConfigureMCP2200(uint8_t ioMap, uint32_t baudRate, uint32_t rxLedMode, uint32_t txLedMode,
                                   bool hardwareFlow, bool usbConfiguredPin, bool suspendPin,
                                   bool invertPolarity) {
    return shielded(false, [&] {
        return configure({.ioMap = ioMap,
                          .baudRate = baudRate,
                          .rxLedMode = rxLedMode,
                          .txLedMode = txLedMode,
                          .hardwareFlow = hardwareFlow,
                          .usbConfiguredPin = usbConfiguredPin,
                          .suspendPin = suspendPin,
                          .invertPolarity = invertPolarity});
    });
}

SIMPLEIO_API bool SetPin(uint32_t pin) {
    return shielded(
        false, [&] { return checks::pinInRange(pin) && sendPins(static_cast<std::uint8_t>(1u << pin), 0); });
}

SIMPLEIO_API bool ClearPin(uint32_t pin) {
    return shielded(
        false, [&] { return checks::pinInRange(pin) && sendPins(0, static_cast<std::uint8_t>(1u << pin)); });
}

SIMPLEIO_API bool WritePort(uint32_t portValue) {
    return shielded(false, [&] {
        const auto set = static_cast<std::uint8_t>(portValue);
        return checks::portInRange(portValue) && sendPins(set, static_cast<std::uint8_t>(~set));
    });
}

SIMPLEIO_API bool SimpleIOSetClear(uint8_t setMask, uint8_t clearMask) {
    return shielded(false,
                    [&] { return checks::masksApart(setMask, clearMask) && sendPins(setMask, clearMask); });
}

SIMPLEIO_API const char* SimpleIOLastError(void) {
    return lastErrorText().c_str();
}

SIMPLEIO_API SimpleIOErrorKind SimpleIOLastErrorKind(void) {
    return lastErrorKind();
}

SIMPLEIO_API int SimpleIOListDevices(SimpleIODevice* devices, int capacity) {
    return shielded(-1, [&] {
        if (capacity < 0 || (devices == nullptr && capacity > 0)) {
            fail(SIMPLEIO_ERROR_ARGUMENT,
                 "no room given for the list (capacity " + std::to_string(capacity) + ")");
            return -1;
        }
        Call call(0);
        return onTurn(call, -1, [&](Library& lib) {
            std::vector<hid::DeviceInfo> found;
            Failure failure;
            if (!listInterfaces(lib, found, failure)) {
                fail(std::move(failure));
                return -1;
            }
            const std::size_t filled = std::min(found.size(), static_cast<std::size_t>(capacity));
            for (std::size_t i = 0; i < filled; ++i)
                fillDevice(devices[i], found[i]);
            succeed();
            return static_cast<int>(std::min<std::size_t>(found.size(), 0x7FFFFFFF));
        });
    });
}

SIMPLEIO_API bool SimpleIOSelectSerial(const char* serialNumber) {
    return shielded(false, [&] {
        return checks::textFits(serialNumber, SIMPLEIO_TEXT_SIZE, "the serial number") &&
               select([&](Library& lib) { lib.serialNumber = serialNumber != nullptr ? serialNumber : ""; });
    });
}

SIMPLEIO_API bool SimpleIOSelectPath(const char* path) {
    return shielded(false, [&] {
        return checks::textFits(path, SIMPLEIO_PATH_SIZE, "the node") &&
               select([&](Library& lib) { lib.path = path != nullptr ? path : ""; });
    });
}

SIMPLEIO_API bool SimpleIOSelectedDevice(SimpleIODevice* device) {
    return shielded(false, [&] {
        if (!checks::given(device, "room for the device"))
            return false;
        Call call(0);
        return onTurn(call, false, [&](Library& lib) {
            hid::DeviceInfo chosen;
            Failure failure;
            const bool ok = selectedDevice(lib, chosen, failure);
            if (ok || failure.kind == SIMPLEIO_ERROR_REFUSED)
                fillDevice(*device, chosen);
            return ok ? succeed() : fail(std::move(failure));
        });
    });
}

SIMPLEIO_API bool SimpleIOReadAll(SimpleIOConfiguration* configuration, uint8_t* portValue) {
    return shielded(false, [&] {
        Call call(kReadAllReports);
        std::vector<std::uint8_t> reply;
        const bool ok = onTurn(call, false, [&](Library& lib) {
            return onDevice(lib, call, [&] {
                if (const Outcome drained = drainStaleInput(lib, call); drained != Outcome::Done)
                    return drained;
                return readAll(lib, call, reply);
            });
        });
        if (!ok)
            return false;
        if (configuration != nullptr) {
            const cmd::Settings c = cmd::decodeReadAll(reply);
            *configuration = {.ioMap = c.ioMap,
                              .baudRate = c.baudRate,
                              .baudDivisor = c.divisor,
                              .rxLedMode = c.rxLedMode,
                              .txLedMode = c.txLedMode,
                              .hardwareFlow = c.hardwareFlow,
                              .usbConfiguredPin = c.usbConfiguredPin,
                              .suspendPin = c.suspendPin,
                              .invertPolarity = c.invertPolarity,
                              .defaultOutputs = c.defaultOutputs,
                              .ledBlinkSlow = c.ledBlinkSlow};
        }
        if (portValue != nullptr)
            *portValue = cmd::portValueOf(reply);
        return true;
    });
}

SIMPLEIO_API bool SimpleIOConfigure(const SimpleIOConfiguration* configuration) {
    return shielded(false, [&] {
        return checks::given(configuration, "configuration") && configure(settingsOf(*configuration));
    });
}

SIMPLEIO_API uint16_t SimpleIOBaudDivisor(uint32_t baudRate) {
    return cmd::validBaudRate(baudRate) ? cmd::baudDivisor(baudRate) : 0;
}

SIMPLEIO_API uint32_t SimpleIOBaudRateOfDivisor(uint16_t divisor) {
    return cmd::baudRateOf(divisor);
}

SIMPLEIO_API uint32_t SimpleIOActualBaudRate(uint32_t baudRate) {
    return cmd::validBaudRate(baudRate) ? cmd::baudRateOf(cmd::baudDivisor(baudRate)) : 0;
}

SIMPLEIO_API bool SimpleIOEncodeConfigure(const SimpleIOConfiguration* configuration, uint8_t* report) {
    return shielded(false, [&] {
        if (configuration == nullptr || report == nullptr)
            return fail(SIMPLEIO_ERROR_ARGUMENT, "no configuration or no room for the report given");
        const cmd::Settings settings = settingsOf(*configuration);
        return checks::settingsValid(settings) && encoded(cmd::encodeConfigure(settings), report);
    });
}

SIMPLEIO_API bool SimpleIOEncodeSetClear(uint8_t setMask, uint8_t clearMask, uint8_t* report) {
    return shielded(false, [&] {
        return checks::given(report, "room for the report") && checks::masksApart(setMask, clearMask) &&
               encoded(cmd::encodeSetClear(setMask, clearMask), report);
    });
}

}  // extern "C"
