// Every hidapi call of the library. hidapi is hidraw's on a real system; in the demo, the tests and the
// fuzzers the loader finds the simulated bus's libhidapi-hidraw.so.0 instead, so this is the code both
// run.
#include "hid.h"

#include <hidapi/hidapi.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cwchar>
#include <mutex>

#include "commands.h"
#include "last_error.h"
#include "trace.h"

namespace simpleio::hid {

namespace {

// hidapi's texts are wide strings; the library's are UTF-8.
std::string narrow(const wchar_t* text) {
    std::string out;
    if (text == nullptr)
        return out;
    for (; *text != L'\0'; ++text) {
        const auto c = static_cast<char32_t>(*text);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// hidapi 0.13 turns sysfs's UTF-8 (serial number, maker, product) and its own error texts into wide
// strings with mbstowcs(), in the calling thread's locale. In the C locale, which a program that never
// calls setlocale() runs in, a non-ASCII serial number comes back empty and its chip cannot be chosen. So
// every hidapi call that makes text runs under a UTF-8 LC_CTYPE for the calling thread alone, and that
// thread's own locale is put back after it; the process's locale is never touched. (The other categories
// are C's meanwhile: hidapi's strerror() texts come out in English, like the library's own.) Where
// C.UTF-8 is missing the call runs in the caller's locale, as it would without this.
class Utf8Text {
  public:
    Utf8Text() : previous_(utf8() != nullptr ? uselocale(utf8()) : nullptr) {}
    ~Utf8Text() {
        if (previous_ != nullptr)
            uselocale(previous_);
    }
    Utf8Text(const Utf8Text&) = delete;
    Utf8Text& operator=(const Utf8Text&) = delete;

  private:
    static locale_t utf8() {
        static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
        return locale;
    }
    locale_t previous_;  // the thread's own (LC_GLOBAL_LOCALE when it has none); null: nothing to put back
};

hid_device* raw(Device* device) {
    return reinterpret_cast<hid_device*>(device);
}

// hidapi keeps its start and the text of hid_error(NULL) process-wide: the calls that use them (starting,
// listing, opening) take this lock, since two chips' calls may run at once. Reads and writes use only
// their own device's state.
std::mutex& globalCalls() {
    static std::mutex* mutex = new std::mutex;
    return *mutex;
}

bool started(std::string& error) {
    static bool ok = false;
    if (!ok) {
        if (hid_init() != 0) {
            error = "cannot start hidapi: " + narrow(hid_error(nullptr));
            return false;
        }
        ok = true;
    }
    return true;
}

}  // namespace

bool enumerate(std::uint16_t vendorId, std::uint16_t productId, std::vector<DeviceInfo>& found,
               std::string& error) {
    found.clear();
    if (vendorId == 0 || productId == 0)
        return true;
    const Utf8Text utf8;
    const std::lock_guard lock(globalCalls());
    if (!started(error))
        return false;
    hid_device_info* list = hid_enumerate(vendorId, productId);
    for (const hid_device_info* d = list; d != nullptr; d = d->next) {
        // Never trust a match hidapi widened: only these exact ids may be opened.
        if (d->vendor_id != vendorId || d->product_id != productId || d->path == nullptr)
            continue;
        found.push_back({d->path, d->vendor_id, d->product_id, narrow(d->serial_number),
                         narrow(d->manufacturer_string), narrow(d->product_string), d->usage_page, d->usage});
    }
    hid_free_enumeration(list);
    return true;
}

Device* open(const std::string& path, int& errorNumber, std::string& error) {
    const Utf8Text utf8;
    const std::lock_guard lock(globalCalls());
    if (!started(error)) {
        errorNumber = 0;
        return nullptr;
    }
    errno = 0;
    hid_device* device = hid_open_path(path.c_str());
    errorNumber = errno;
    if (device == nullptr)
        error = errorNumber != 0 ? systemErrorText(errorNumber) : "the system gave no reason";
    return reinterpret_cast<Device*>(device);
}

void close(Device* device) {
    if (device != nullptr)
        hid_close(raw(device));
}

bool write(Device* device, const std::uint8_t* report, std::size_t length, int& errorNumber) {
    // The chip's reports carry no report id, and hidapi then wants a leading 0 in its place.
    unsigned char buffer[1 + commands::kReportSize] = {};
    length = std::min(length, commands::kReportSize);
    std::copy_n(report, length, buffer + 1);
    trace::bytes("write", buffer, sizeof buffer);
    int written = 0;
    {
        const Utf8Text utf8;
        // A write that a signal interrupted took nothing (the kernel returns EINTR only then), so it is
        // not a failure, and making it again sends the report once.
        do {
            errno = 0;
            written = hid_write(raw(device), buffer, sizeof buffer);
            errorNumber = errno;
        } while (written < 0 && errorNumber == EINTR);
    }
    if (written == static_cast<int>(sizeof buffer))
        return true;
    if (written >= 0)
        errorNumber = EIO;  // a short write: the chip got no whole report
    return false;
}

namespace {
// The errno of the calling thread's last failed read (0: the system gave none), for lastReadError.
thread_local int readErrorNumber = 0;
}  // namespace

int read(Device* device, std::uint8_t* buffer, std::size_t size, int timeoutMs) {
    using Clock = std::chrono::steady_clock;
    // hidapi gives up its poll() when a signal comes (a timer, SIGCHLD, a handler of the caller's), which
    // says nothing about the chip: the wait goes on for the time that is left.
    const auto until = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    int got = 0;
    {
        const Utf8Text utf8;
        for (int waitMs = std::max(timeoutMs, 0);;) {
            errno = 0;
            got = hid_read_timeout(raw(device), buffer, size, waitMs);
            if (got >= 0 || errno != EINTR)
                break;
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
            waitMs = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
    }
    if (got < 0)
        readErrorNumber = errno;
    if (got > 0)
        trace::bytes("read", buffer, static_cast<std::size_t>(got));
    return got;
}

std::string lastReadError() {
    // hidapi fails a read without an errno when the node hangs up or reports an error (poll's POLLHUP,
    // POLLERR): the device went away, or was reset.
    if (readErrorNumber != 0 && readErrorNumber != EINTR)
        return systemErrorText(readErrorNumber);
    return "the device hung up or reported an error (unplugged or reset?)";
}

void lockForFork() {
    globalCalls().lock();
}

void unlockAfterFork() {
    globalCalls().unlock();
}

}  // namespace simpleio::hid
