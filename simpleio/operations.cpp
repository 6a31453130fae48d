// The library's exported operations: the selection, the kept handle, argument checks, the time bound and
// the read-back check. The chip's reports are built and judged in commands.cpp; hidapi is reached only
// through hid.cpp, and every write goes through the I/O thread (writer.cpp).
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "commands.h"
#include "hid.h"
#include "simpleio.h"
#include "trace.h"
#include "writer.h"

namespace {

namespace cmd = simpleio::commands;
namespace hid = simpleio::hid;
using simpleio::Writer;
using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kFactoryVendorId = SIMPLEIO_FACTORY_VENDOR_ID;
constexpr std::uint16_t kFactoryProductId = SIMPLEIO_FACTORY_PRODUCT_ID;
// Every call returns within a second; this leaves room for the work around the I/O.
constexpr auto kCallBudget = std::chrono::milliseconds(900);
// More stale input than this means something keeps sending; stop draining rather than spin.
constexpr int kMaxStaleReports = 64;
// Larger than any report, so an oversized reply is seen whole rather than cut to look valid.
constexpr std::size_t kReadBufferSize = 64;

// Why the calling thread's last call failed. Per thread, like errno.
struct ThreadError {
    std::string text;
    SimpleIOErrorKind kind = SIMPLEIO_OK;
};
thread_local ThreadError t_error;

struct Library {
    std::timed_mutex mutex;
    std::uint16_t vendorId = kFactoryVendorId;
    std::uint16_t productId = kFactoryProductId;
    std::string serialNumber;  // "" : any
    std::string path;          // "" : any
    hid::Device* device = nullptr;
    std::string openPath;  // the node `device` was opened at
    // A handle whose write was still blocked when its call gave up: the first call after that write has
    // ended closes it.
    hid::Device* abandoned = nullptr;
};

Library& library() {
    // Never destroyed: the I/O thread may still use a handle while the process exits.
    static Library* instance = new Library;
    return *instance;
}

// The failure of one call, before it becomes the thread's last error.
struct Failure {
    SimpleIOErrorKind kind = SIMPLEIO_OK;
    std::string text;
};

bool fail(SimpleIOErrorKind kind, std::string text) {
    simpleio::trace::failure(text);
    t_error.kind = kind;
    t_error.text = std::move(text);
    return false;
}

bool fail(Failure failure) {
    return fail(failure.kind, std::move(failure.text));
}

bool succeed() {
    t_error.kind = SIMPLEIO_OK;
    t_error.text.clear();
    return true;
}

std::string hex4(std::uint16_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", value);
    return text;
}

std::string idText(const Library& lib) {
    return hex4(lib.vendorId) + ":" + hex4(lib.productId);
}

// "04D8:00DF (/dev/hidraw3)": which chip a message is about.
std::string chipText(const Library& lib) {
    return lib.openPath.empty() ? idText(lib) : idText(lib) + " (" + lib.openPath + ")";
}

std::string selectionText(const Library& lib) {
    std::string text = "id " + idText(lib);
    if (!lib.serialNumber.empty())
        text += ", serial number \"" + lib.serialNumber + "\"";
    if (!lib.path.empty())
        text += ", node " + lib.path;
    return text;
}

std::string refusedOpenMessage(const std::string& node, const std::string& reason) {
    return "cannot open " + node + ": " + reason +
           ". To allow it, install the udev rule 60-kelvaro.rules (shipped in the package, or "
           "packaging/60-kelvaro.rules) into /etc/udev/rules.d, run 'udevadm control --reload-rules', then "
           "unplug and replug the chip";
}

void closeDevice(Library& lib) {
    hid::close(lib.device);
    lib.device = nullptr;
    lib.openPath.clear();
}

// The handle may still be inside a blocked write on the I/O thread: then it is set aside, not closed.
void dropDevice(Library& lib, bool writeStillRunning) {
    if (writeStillRunning) {
        lib.abandoned = lib.device;
        lib.device = nullptr;
        lib.openPath.clear();
    } else {
        closeDevice(lib);
    }
}

// Lets go of the kept handle, if any, so that the next call opens the device afresh.
void releaseDevice(Library& lib) {
    if (lib.device != nullptr)
        dropDevice(lib, Writer::instance().busy());
}

bool selectedDevice(const Library& lib, hid::DeviceInfo& chosen, Failure& failure) {
    if (lib.vendorId == 0 || lib.productId == 0) {
        failure = {SIMPLEIO_ERROR_NOT_FOUND,
                   "id " + idText(lib) + " selects no device: an id of 0 would match any HID device"};
        return false;
    }
    std::vector<hid::DeviceInfo> found;
    std::string error;
    if (!hid::enumerate(lib.vendorId, lib.productId, found, error)) {
        failure = {SIMPLEIO_ERROR_INTERNAL, error};
        return false;
    }
    const auto match = std::find_if(found.begin(), found.end(), [&](const hid::DeviceInfo& d) {
        return (lib.serialNumber.empty() || d.serialNumber == lib.serialNumber) &&
               (lib.path.empty() || d.path == lib.path);
    });
    if (match == found.end()) {
        failure = {SIMPLEIO_ERROR_NOT_FOUND, "no MCP2200 with " + selectionText(lib) + " found"};
        return false;
    }
    chosen = *match;
    return true;
}

bool openDevice(Library& lib, Failure& failure) {
    // Every write goes through the I/O thread: starting it now lets it come up while the bus is searched.
    Writer::instance();
    hid::DeviceInfo chosen;
    if (!selectedDevice(lib, chosen, failure))
        return false;
    int errorNumber = 0;
    std::string reason;
    lib.device = hid::open(chosen.path, errorNumber, reason);
    if (lib.device != nullptr) {
        lib.openPath = chosen.path;
        return true;
    }
    if (errorNumber == EACCES || errorNumber == EPERM) {
        failure = {SIMPLEIO_ERROR_ACCESS, refusedOpenMessage(chosen.path, std::strerror(errorNumber))};
    } else if (errorNumber == ENOENT || errorNumber == ENODEV) {
        failure = {SIMPLEIO_ERROR_NOT_FOUND,
                   "the MCP2200 at " + chosen.path + " went away before it could be opened"};
    } else {
        failure = {SIMPLEIO_ERROR_IO, "cannot open " + chosen.path + ": " + reason};
    }
    return false;
}

enum class Outcome {
    Done,
    Gone,     // the kept handle's device has left the bus: worth one reopen
    Failed,   // final; the handle is closed
    Pending,  // a write is still blocked; the handle is set aside until it ends
};

struct Call {
    Clock::time_point started;
    Clock::time_point deadline;
    Failure failure;
};

// Sends one report through the I/O thread within the call's deadline.
Outcome sendReport(Library& lib, Call& call, const cmd::Report& report, const char* name) {
    int errorNumber = 0;
    switch (Writer::instance().write(lib.device, report.data(), report.size(), call.started, call.deadline,
                                     errorNumber)) {
        case Writer::Result::Written:
            return Outcome::Done;
        case Writer::Result::Pending:
            call.failure = {SIMPLEIO_ERROR_TIMEOUT,
                            "the MCP2200 " + chipText(lib) + " did not take the " + name + " report within " +
                                std::to_string(kCallBudget.count()) +
                                " ms; the write is still blocked, and calls fail until it ends"};
            return Outcome::Pending;
        case Writer::Result::Failed:
            break;
    }
    const std::string reason = errorNumber != 0 ? std::strerror(errorNumber) : hid::lastError(lib.device);
    call.failure = {SIMPLEIO_ERROR_IO,
                    "sending " + std::string(name) + " to " + chipText(lib) + " failed: " + reason};
    if (errorNumber == ENODEV)
        return Outcome::Gone;
    if (errorNumber == ETIMEDOUT)
        call.failure.kind = SIMPLEIO_ERROR_TIMEOUT;
    return Outcome::Failed;
}

int msLeft(const Call& call) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(call.deadline - Clock::now());
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

// A reply left over from an earlier call that gave up waiting would be taken for this call's.
Outcome drainStaleInput(Library& lib, Call& call) {
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    for (int i = 0; i < kMaxStaleReports; ++i) {
        const int got = hid::read(lib.device, buffer.data(), buffer.size(), 0);
        if (got == 0)
            return Outcome::Done;
        if (got < 0) {
            call.failure = {SIMPLEIO_ERROR_IO,
                            "reading from " + chipText(lib) + " failed: " + hid::lastError(lib.device)};
            return Outcome::Gone;  // before anything was sent: safe to try once on a fresh handle
        }
    }
    return Outcome::Done;
}

// Sends READ_ALL and waits for its reply, skipping any other input report until the deadline.
Outcome readAll(Library& lib, Call& call, std::vector<std::uint8_t>& reply) {
    if (const Outcome sent = sendReport(lib, call, cmd::encodeReadAll(), "READ_ALL"); sent != Outcome::Done)
        return sent;
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    int skipped = 0;
    std::string firstSkipped;
    for (;;) {
        const int got = hid::read(lib.device, buffer.data(), buffer.size(), msLeft(call));
        if (got < 0) {
            call.failure = {SIMPLEIO_ERROR_IO, "reading the READ_ALL reply from " + chipText(lib) +
                                                   " failed: " + hid::lastError(lib.device)};
            return Outcome::Failed;
        }
        const std::span<const std::uint8_t> report(buffer.data(), static_cast<std::size_t>(got));
        if (got > 0 && cmd::isReadAllReply(report)) {
            reply.assign(report.begin(), report.end());
            return Outcome::Done;
        }
        if (got > 0) {
            if (skipped++ == 0) {
                char text[64];
                std::snprintf(text, sizeof text, "%d bytes starting %02x", got, buffer[0]);
                firstSkipped = text;
            }
            if (msLeft(call) > 0)
                continue;
        }
        std::string text = "no reply to READ_ALL from " + chipText(lib) + " within " +
                           std::to_string(kCallBudget.count()) + " ms";
        if (skipped > 0)
            text += " (" + std::to_string(skipped) + " other input report" + (skipped > 1 ? "s" : "") +
                    " skipped, the first " + firstSkipped + ")";
        call.failure = {SIMPLEIO_ERROR_TIMEOUT, std::move(text)};
        return Outcome::Failed;
    }
}

// Runs `attempt` on the selected device, opening it if need be. An attempt that finds a kept handle gone
// (the cable was pulled and put back since it was opened) is tried once more on a fresh handle; any
// other failure is final and closes the handle, so that the next call starts afresh.
template <typename Attempt>
bool onDevice(Library& lib, Call& call, Attempt attempt) {
    Writer& writer = Writer::instance();
    if (writer.busy()) {
        return fail(SIMPLEIO_ERROR_BUSY, "an earlier report to " + idText(lib) +
                                             " has been blocked in the kernel for " +
                                             std::to_string(writer.busyFor().count()) +
                                             " ms (the chip is not taking reports); nothing was sent");
    }
    if (lib.abandoned != nullptr) {
        hid::close(lib.abandoned);
        lib.abandoned = nullptr;
    }
    const bool reused = lib.device != nullptr;
    if (!reused && !openDevice(lib, call.failure))
        return fail(std::move(call.failure));
    Outcome outcome = attempt();
    if (outcome == Outcome::Gone && reused) {
        closeDevice(lib);
        if (!openDevice(lib, call.failure))
            return fail(std::move(call.failure));
        outcome = attempt();
    }
    if (outcome == Outcome::Done)
        return succeed();
    dropDevice(lib, outcome == Outcome::Pending);
    return fail(std::move(call.failure));
}

// Runs one exported call under the library's lock and within the time bound. No exception may cross the
// C boundary.
template <typename Body>
auto guarded(Body body) -> decltype(body(std::declval<Library&>(), std::declval<Call&>())) {
    using Result = decltype(body(std::declval<Library&>(), std::declval<Call&>()));
    constexpr Result failed = static_cast<Result>(std::is_same_v<Result, bool> ? 0 : -1);
    const auto now = Clock::now();
    Call call{now, now + kCallBudget, {}};
    Library& lib = library();
    std::unique_lock lock(lib.mutex, std::defer_lock);
    try {
        if (!lock.try_lock_until(call.deadline)) {
            fail(SIMPLEIO_ERROR_BUSY, "another thread's call kept the chip busy for " +
                                          std::to_string(kCallBudget.count()) + " ms; nothing was sent");
            return failed;
        }
        return body(lib, call);
    } catch (const std::bad_alloc&) {
        t_error.kind = SIMPLEIO_ERROR_INTERNAL;
        t_error.text = "out of memory";  // short enough not to allocate
    } catch (...) {
        t_error.kind = SIMPLEIO_ERROR_INTERNAL;
        t_error.text = "internal error";
    }
    if (lock.owns_lock())
        releaseDevice(lib);
    return failed;
}

bool checkSettings(const cmd::Settings& settings) {
    if (!cmd::validBaud(settings)) {
        return fail(SIMPLEIO_ERROR_ARGUMENT, "baud rate " + std::to_string(settings.baudRate) +
                                                 " is out of range " + std::to_string(cmd::kMinBaudRate) +
                                                 " to " + std::to_string(cmd::kMaxBaudRate));
    }
    for (const auto& [name, code] :
         {std::pair{"rx", settings.rxLedMode}, std::pair{"tx", settings.txLedMode}}) {
        if (!cmd::validLedMode(code)) {
            return fail(SIMPLEIO_ERROR_ARGUMENT, std::string(name) + " LED mode " + std::to_string(code) +
                                                     " is not one of 0, 1, 3, 4, 5");
        }
    }
    return true;
}

bool configure(Library& lib, Call& call, const cmd::Settings& settings) {
    if (!checkSettings(settings))
        return false;
    const cmd::Report report = cmd::encodeConfigure(settings);
    return onDevice(lib, call, [&] {
        if (const Outcome drained = drainStaleInput(lib, call); drained != Outcome::Done)
            return drained;
        if (const Outcome sent = sendReport(lib, call, report, "CONFIGURE"); sent != Outcome::Done)
            return sent;
        std::vector<std::uint8_t> reply;
        if (const Outcome read = readAll(lib, call, reply); read != Outcome::Done)
            return read == Outcome::Gone ? Outcome::Failed : read;  // CONFIGURE has already gone out
        const cmd::ReplyCheck check = cmd::checkReadAllReply(reply, report);
        if (check != cmd::ReplyCheck::Match) {
            call.failure = {SIMPLEIO_ERROR_MISMATCH, "the MCP2200 " + chipText(lib) +
                                                         " did not confirm the configuration: " +
                                                         cmd::describeReplyCheck(check, reply, report)};
            return Outcome::Failed;
        }
        return Outcome::Done;
    });
}

bool sendPins(Library& lib, Call& call, std::uint8_t set, std::uint8_t clear) {
    const cmd::Report report = cmd::encodeSetClear(set, clear);
    return onDevice(lib, call, [&] { return sendReport(lib, call, report, "SET_CLEAR_OUTPUT"); });
}

bool masksApart(std::uint8_t set, std::uint8_t clear) {
    if ((set & clear) == 0)
        return true;
    return fail(SIMPLEIO_ERROR_ARGUMENT,
                "pins " + cmd::bits8(set & clear) + " are both to be set and to be cleared");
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

bool pinInRange(std::uint32_t pin) {
    return pin <= 7 ||
           fail(SIMPLEIO_ERROR_ARGUMENT, "pin " + std::to_string(pin) + " is out of range 0 to 7");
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
}

bool selectText(Library& lib, std::string& field, const char* text, std::size_t size, const char* what) {
    const std::string value = text != nullptr ? text : "";
    if (value.size() >= size) {
        return fail(SIMPLEIO_ERROR_ARGUMENT,
                    std::string(what) + " is longer than " + std::to_string(size - 1) + " bytes");
    }
    releaseDevice(lib);
    field = value;
    return succeed();
}

}  // namespace

extern "C" {

SIMPLEIO_API bool InitMCP2200(uint32_t vendorId, uint32_t productId) {
    return guarded([&](Library& lib, Call&) {
        const auto tooWide = [](const char* name, uint32_t id) {
            char text[80];
            std::snprintf(text, sizeof text, "%s id 0x%X does not fit in 16 bits", name, id);
            return std::string(text);
        };
        if (vendorId > 0xFFFF)
            return fail(SIMPLEIO_ERROR_ARGUMENT, tooWide("vendor", vendorId));
        if (productId > 0xFFFF)
            return fail(SIMPLEIO_ERROR_ARGUMENT, tooWide("product", productId));
        releaseDevice(lib);
        lib.vendorId = static_cast<std::uint16_t>(vendorId);
        lib.productId = static_cast<std::uint16_t>(productId);
        lib.serialNumber.clear();
        lib.path.clear();
        return succeed();
    });
}

SIMPLEIO_API bool ConfigureMCP2200(uint8_t ioMap, uint32_t baudRate, uint32_t rxLedMode, uint32_t txLedMode,
                                   bool hardwareFlow, bool usbConfiguredPin, bool suspendPin,
                                   bool invertPolarity) {
    return guarded([&](Library& lib, Call& call) {
        return configure(lib, call,
                         {.ioMap = ioMap,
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
    return guarded([&](Library& lib, Call& call) {
        return pinInRange(pin) && sendPins(lib, call, static_cast<std::uint8_t>(1u << pin), 0);
    });
}

SIMPLEIO_API bool ClearPin(uint32_t pin) {
    return guarded([&](Library& lib, Call& call) {
        return pinInRange(pin) && sendPins(lib, call, 0, static_cast<std::uint8_t>(1u << pin));
    });
}

SIMPLEIO_API bool WritePort(uint32_t portValue) {
    return guarded([&](Library& lib, Call& call) {
        if (portValue > 0xFF) {
            return fail(SIMPLEIO_ERROR_ARGUMENT,
                        "port value " + std::to_string(portValue) + " is out of range 0 to 255");
        }
        const auto set = static_cast<std::uint8_t>(portValue);
        return sendPins(lib, call, set, static_cast<std::uint8_t>(~set));
    });
}

SIMPLEIO_API const char* SimpleIOLastError(void) {
    return t_error.text.c_str();
}

SIMPLEIO_API SimpleIOErrorKind SimpleIOLastErrorKind(void) {
    return t_error.kind;
}

SIMPLEIO_API int SimpleIOListDevices(SimpleIODevice* devices, int capacity) {
    return guarded([&](Library& lib, Call&) -> int {
        if (capacity < 0 || (devices == nullptr && capacity > 0)) {
            fail(SIMPLEIO_ERROR_ARGUMENT,
                 "no room given for the list (capacity " + std::to_string(capacity) + ")");
            return -1;
        }
        std::vector<hid::DeviceInfo> found;
        std::string error;
        if (!hid::enumerate(lib.vendorId, lib.productId, found, error)) {
            fail(SIMPLEIO_ERROR_INTERNAL, error);
            return -1;
        }
        const std::size_t filled = std::min(found.size(), static_cast<std::size_t>(capacity));
        for (std::size_t i = 0; i < filled; ++i)
            fillDevice(devices[i], found[i]);
        succeed();
        return static_cast<int>(std::min<std::size_t>(found.size(), 0x7FFFFFFF));
    });
}

SIMPLEIO_API bool SimpleIOSelectSerial(const char* serialNumber) {
    return guarded([&](Library& lib, Call&) {
        return selectText(lib, lib.serialNumber, serialNumber, SIMPLEIO_TEXT_SIZE, "the serial number");
    });
}

SIMPLEIO_API bool SimpleIOSelectPath(const char* path) {
    return guarded(
        [&](Library& lib, Call&) { return selectText(lib, lib.path, path, SIMPLEIO_PATH_SIZE, "the node"); });
}

SIMPLEIO_API bool SimpleIOSelectedDevice(SimpleIODevice* device) {
    return guarded([&](Library& lib, Call&) {
        if (device == nullptr)
            return fail(SIMPLEIO_ERROR_ARGUMENT, "no room given for the device");
        hid::DeviceInfo chosen;
        Failure failure;
        if (!selectedDevice(lib, chosen, failure))
            return fail(std::move(failure));
        fillDevice(*device, chosen);
        return succeed();
    });
}

SIMPLEIO_API bool SimpleIOReadAll(SimpleIOConfiguration* configuration, uint8_t* portValue) {
    return guarded([&](Library& lib, Call& call) {
        std::vector<std::uint8_t> reply;
        const bool ok = onDevice(lib, call, [&] {
            if (const Outcome drained = drainStaleInput(lib, call); drained != Outcome::Done)
                return drained;
            return readAll(lib, call, reply);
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
    return guarded([&](Library& lib, Call& call) {
        if (configuration == nullptr)
            return fail(SIMPLEIO_ERROR_ARGUMENT, "no configuration given");
        return configure(lib, call, settingsOf(*configuration));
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

SIMPLEIO_API bool SimpleIOSetClear(uint8_t setMask, uint8_t clearMask) {
    return guarded([&](Library& lib, Call& call) {
        return masksApart(setMask, clearMask) && sendPins(lib, call, setMask, clearMask);
    });
}

SIMPLEIO_API bool SimpleIOEncodeConfigure(const SimpleIOConfiguration* configuration, uint8_t* report) {
    if (configuration == nullptr || report == nullptr)
        return fail(SIMPLEIO_ERROR_ARGUMENT, "no configuration or no room for the report given");
    const cmd::Settings settings = settingsOf(*configuration);
    if (!checkSettings(settings))
        return false;
    const cmd::Report encoded = cmd::encodeConfigure(settings);
    std::copy(encoded.begin(), encoded.end(), report);
    return succeed();
}

SIMPLEIO_API bool SimpleIOEncodeSetClear(uint8_t setMask, uint8_t clearMask, uint8_t* report) {
    if (report == nullptr)
        return fail(SIMPLEIO_ERROR_ARGUMENT, "no room for the report given");
    if (!masksApart(setMask, clearMask))
        return false;
    const cmd::Report encoded = cmd::encodeSetClear(setMask, clearMask);
    std::copy(encoded.begin(), encoded.end(), report);
    return succeed();
}

}  // extern "C"
