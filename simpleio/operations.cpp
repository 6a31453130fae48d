// The library's exported operations: argument checks, the kept handle, and the read-back check.
// The chip's reports are built and judged in commands.cpp; the device is reached through the transport
// seam.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <string>

#include "commands.h"
#include "simpleio.h"
#include "transport.h"

namespace {

namespace cmd = simpleio::commands;
namespace transport = simpleio::transport;

constexpr std::uint16_t kFactoryVendorId = 0x04D8;
constexpr std::uint16_t kFactoryProductId = 0x00DF;
// Half the one-second bound: a chip that answers at all does so within milliseconds, and the rest of the
// budget covers the writes.
constexpr auto kReplyDeadline = std::chrono::milliseconds(500);
// More stale input than this means something keeps sending; stop draining rather than spin.
constexpr int kMaxStaleReports = 64;
// Larger than any report, so an oversized reply is seen whole rather than cut to look valid.
constexpr std::size_t kReadBufferSize = 64;

struct Library {
    std::mutex mutex;
    std::uint16_t vendorId = kFactoryVendorId;
    std::uint16_t productId = kFactoryProductId;
    std::string lastError;
};

Library& library() {
    static Library instance;
    return instance;
}

std::string idText(const Library& lib) {
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", lib.vendorId, lib.productId);
    return text;
}

bool fail(Library& lib, std::string reason) {
    lib.lastError = std::move(reason);
    return false;
}

bool succeed(Library& lib) {
    lib.lastError.clear();
    return true;
}

// Runs one operation under the library's lock. No exception may cross the C boundary.
template <typename Body>
bool guarded(Body body) {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    try {
        return body(lib);
    } catch (const std::bad_alloc&) {
        lib.lastError = "out of memory";  // short enough not to allocate
    } catch (...) {
        lib.lastError = "internal error";
    }
    transport::close();
    return false;
}

// Opens the device unless the kept handle is still there. `reused` tells the caller whether a write
// failure may just mean the kept handle went stale (cable pulled and put back since it was opened).
bool ensureOpen(const Library& lib, bool& reused, std::string& error) {
    reused = transport::isOpen();
    return reused || transport::open(lib.vendorId, lib.productId, error);
}

bool reopen(const Library& lib, std::string& error) {
    transport::close();
    return transport::open(lib.vendorId, lib.productId, error);
}

enum class Outcome {
    Done,
    Stale,   // the handle failed before the chip could have answered: worth one reopen
    Failed,  // a read timed out or the reply was wrong: retrying would break the time bound
};

// Runs `attempt` on the device, opening it if need be. An attempt that finds a kept handle stale (the
// cable was pulled and put back since it was opened) is tried once more on a fresh handle; any other
// failure is final, and closes the device so that the next call starts afresh.
template <typename Attempt>
bool onDevice(Library& lib, Attempt attempt) {
    std::string error;
    bool reused = false;
    if (!ensureOpen(lib, reused, error))
        return fail(lib, error);
    Outcome outcome = attempt(error);
    if (outcome == Outcome::Stale && reused) {
        if (!reopen(lib, error))
            return fail(lib, error);
        outcome = attempt(error);
    }
    if (outcome == Outcome::Done)
        return succeed(lib);
    transport::close();
    return fail(lib, error);
}

bool sendPins(Library& lib, std::uint8_t set, std::uint8_t clear) {
    const cmd::Report report = cmd::encodeSetClear(set, clear);
    return onDevice(lib, [&](std::string& error) {
        std::string reason;
        if (transport::write(report, reason))
            return Outcome::Done;
        error = "sending SET_CLEAR_OUTPUT to " + idText(lib) + " failed: " + reason;
        return Outcome::Stale;
    });
}

// One pass over an open handle: drop stale input, send CONFIGURE and READ_ALL, judge the reply.
Outcome configureOnce(const Library& lib, const cmd::Report& configure,
                      std::chrono::steady_clock::time_point deadline, std::string& error) {
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    std::string reason;

    // A reply left over from an earlier call that gave up waiting would be taken for this one's.
    for (int i = 0; i < kMaxStaleReports; ++i) {
        const int got = transport::read(buffer, 0, reason);
        if (got == 0)
            break;
        if (got < 0) {
            error = "reading from " + idText(lib) + " failed: " + reason;
            return Outcome::Stale;
        }
    }

    if (!transport::write(configure, reason)) {
        error = "sending CONFIGURE to " + idText(lib) + " failed: " + reason;
        return Outcome::Stale;
    }
    if (!transport::write(cmd::encodeReadAll(), reason)) {
        error = "sending READ_ALL to " + idText(lib) + " failed: " + reason;
        return Outcome::Stale;
    }

    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int timeoutMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
    const int got = transport::read(buffer, timeoutMs, reason);
    if (got < 0) {
        error = "reading the READ_ALL reply from " + idText(lib) + " failed: " + reason;
        return Outcome::Failed;
    }
    if (got == 0) {
        error = "no reply to READ_ALL from " + idText(lib) + " within " +
                std::to_string(kReplyDeadline.count()) + " ms";
        return Outcome::Failed;
    }
    const std::span<const std::uint8_t> reply(buffer.data(), static_cast<std::size_t>(got));
    const cmd::ReplyCheck check = cmd::checkReadAllReply(reply, configure);
    if (check != cmd::ReplyCheck::Match) {
        error = "the chip " + idText(lib) +
                " did not confirm the configuration: " + cmd::describeReplyCheck(check, reply, configure);
        return Outcome::Failed;
    }
    return Outcome::Done;
}

bool configure(Library& lib, const cmd::Settings& settings) {
    if (!cmd::validBaudRate(settings.baudRate)) {
        return fail(lib, "baud rate " + std::to_string(settings.baudRate) + " is out of range " +
                             std::to_string(cmd::kMinBaudRate) + " to " + std::to_string(cmd::kMaxBaudRate));
    }
    if (!cmd::validLedMode(settings.rxLedMode)) {
        return fail(lib,
                    "rx LED mode " + std::to_string(settings.rxLedMode) + " is not one of 0, 1, 3, 4, 5");
    }
    if (!cmd::validLedMode(settings.txLedMode)) {
        return fail(lib,
                    "tx LED mode " + std::to_string(settings.txLedMode) + " is not one of 0, 1, 3, 4, 5");
    }
    const cmd::Report report = cmd::encodeConfigure(settings);
    const auto deadline = std::chrono::steady_clock::now() + kReplyDeadline;

    return onDevice(lib, [&](std::string& error) { return configureOnce(lib, report, deadline, error); });
}

}  // namespace

extern "C" {

SIMPLEIO_API bool InitMCP2200(uint32_t vendorId, uint32_t productId) {
    return guarded([&](Library& lib) {
        const auto tooWide = [](const char* name, uint32_t id) {
            char text[80];
            std::snprintf(text, sizeof text, "%s id 0x%X does not fit in 16 bits", name, id);
            return std::string(text);
        };
        if (vendorId > 0xFFFF)
            return fail(lib, tooWide("vendor", vendorId));
        if (productId > 0xFFFF)
            return fail(lib, tooWide("product", productId));
        transport::close();
        lib.vendorId = static_cast<std::uint16_t>(vendorId);
        lib.productId = static_cast<std::uint16_t>(productId);
        return succeed(lib);
    });
}

SIMPLEIO_API bool ConfigureMCP2200(uint8_t ioMap, uint32_t baudRate, uint32_t rxLedMode, uint32_t txLedMode,
                                   bool hardwareFlow, bool usbConfiguredPin, bool suspendPin,
                                   bool invertPolarity) {
    return guarded([&](Library& lib) {
        cmd::Settings settings;
        settings.ioMap = ioMap;
        settings.baudRate = baudRate;
        settings.rxLedMode = rxLedMode;
        settings.txLedMode = txLedMode;
        settings.hardwareFlow = hardwareFlow;
        settings.usbConfiguredPin = usbConfiguredPin;
        settings.suspendPin = suspendPin;
        settings.invertPolarity = invertPolarity;
        return configure(lib, settings);
    });
}

SIMPLEIO_API bool SetPin(uint32_t pin) {
    return guarded([&](Library& lib) {
        if (pin > 7)
            return fail(lib, "pin " + std::to_string(pin) + " is out of range 0 to 7");
        return sendPins(lib, static_cast<std::uint8_t>(1u << pin), 0);
    });
}

SIMPLEIO_API bool ClearPin(uint32_t pin) {
    return guarded([&](Library& lib) {
        if (pin > 7)
            return fail(lib, "pin " + std::to_string(pin) + " is out of range 0 to 7");
        return sendPins(lib, 0, static_cast<std::uint8_t>(1u << pin));
    });
}

SIMPLEIO_API bool WritePort(uint32_t portValue) {
    return guarded([&](Library& lib) {
        if (portValue > 0xFF) {
            return fail(lib, "port value " + std::to_string(portValue) + " is out of range 0 to 255");
        }
        const auto set = static_cast<std::uint8_t>(portValue);
        return sendPins(lib, set, static_cast<std::uint8_t>(~set));
    });
}

SIMPLEIO_API const char* SimpleIOLastError(void) {
    Library& lib = library();
    std::lock_guard lock(lib.mutex);
    return lib.lastError.c_str();
}

}  // extern "C"
