// hidapi's C functions over the simulated bus: what the device library calls, with hidapi's rules and
// hidraw's errno values. A write is the hot path: one lock, no allocation.
#include <hidapi/hidapi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <thread>

#include "bus.h"

using namespace simchip::detail;
using simchip::Fault;
using simchip::Kind;

struct hid_device_ {
    Mapping* bus;
    unsigned slot;
    std::uint64_t identity;
    std::uint32_t generation;
    std::uint64_t readNext;  // the next input report this handle reads
    bool nonblocking;
    hid_device_info* info;
    wchar_t error[256];
};

namespace {

constexpr std::size_t kMinWrite = 2;  // the report id and one byte
constexpr std::size_t kMaxWrite = 4096;
// A blocking read of a device that sends nothing would wait for ever; no test should.
constexpr auto kLongestBlockingRead = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(1);
constexpr auto kStallStep = std::chrono::milliseconds(10);

thread_local wchar_t t_globalError[512];

// UTF-8 to wchar_t (UTF-32 here); a byte that starts no character becomes U+FFFD.
void widen(const char* text, wchar_t* out, std::size_t capacity) {
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p != 0 && n + 1 < capacity) {
        char32_t c = *p;
        int extra = 0;
        if (c >= 0xF0 && c < 0xF8) {
            c &= 0x07;
            extra = 3;
        } else if (c >= 0xE0) {
            c &= 0x0F;
            extra = 2;
        } else if (c >= 0xC0) {
            c &= 0x1F;
            extra = 1;
        } else if (c >= 0x80) {
            c = 0xFFFD;
        }
        ++p;
        for (int i = 0; i < extra; ++i) {
            if ((*p & 0xC0) != 0x80) {
                c = 0xFFFD;
                break;
            }
            c = c << 6 | (*p++ & 0x3F);
        }
        out[n++] = static_cast<wchar_t>(c);
    }
    out[n] = L'\0';
}

wchar_t* wideCopy(const char* text) {
    const std::size_t capacity = std::strlen(text) + 1;
    auto* out = static_cast<wchar_t*>(std::malloc(capacity * sizeof(wchar_t)));
    if (out != nullptr)
        widen(text, out, capacity);
    return out;
}

void setGlobalError(const std::string& text) {
    widen(text.c_str(), t_globalError, std::size(t_globalError));
}

void setDeviceError(hid_device* dev, const char* text) {
    widen(text, dev->error, std::size(dev->error));
}

// Fails a call on `dev` the way hidraw does: errno and the device's error text.
int failDevice(hid_device* dev, int error, const char* text = nullptr) {
    setDeviceError(dev, text != nullptr ? text : std::strerror(error));
    errno = error;
    return -1;
}

// Sleeps until a steady-clock time, in nanoseconds, without spinning: a frame's wait costs no CPU.
void sleepUntil(std::int64_t ns) {
    const timespec until{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                         .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
}

void nodePath(std::uint32_t node, char* out, std::size_t size) {
    std::snprintf(out, size, "/dev/hidraw%u", node);
}

bool matches(const Device& d, unsigned short vendorId, unsigned short productId) {
    return (vendorId == 0 || d.vendorId == vendorId) && (productId == 0 || d.productId == productId);
}

// What enumeration shows of a device, copied out under the lock so that it is described after it.
struct Listing {
    std::uint32_t kind;
    std::uint16_t vendorId, productId;
    std::uint32_t node;
    std::uint64_t identity;
    std::uint32_t generation;
    std::uint16_t usagePage, usage;
    char serial[kTextSize];
    char manufacturer[kTextSize];
    char product[kTextSize];

    static Listing of(const Device& d) {
        Listing l{d.kind,      d.vendorId, d.productId, d.node, d.identity, d.generation,
                  d.usagePage, d.usage,    {},          {},     {}};
        std::memcpy(l.serial, d.serial, kTextSize);
        std::memcpy(l.manufacturer, d.manufacturer, kTextSize);
        std::memcpy(l.product, d.product, kTextSize);
        return l;
    }
};

hid_device_info* describe(const Listing& d) {
    auto* info = static_cast<hid_device_info*>(std::calloc(1, sizeof(hid_device_info)));
    if (info == nullptr)
        return nullptr;
    char path[32];
    nodePath(d.node, path, sizeof path);
    info->path = strdup(path);
    info->vendor_id = d.vendorId;
    info->product_id = d.productId;
    info->serial_number = wideCopy(d.serial);
    info->release_number = 0x0101;
    info->manufacturer_string = wideCopy(d.manufacturer);
    info->product_string = wideCopy(d.product);
    const bool chip = d.kind == static_cast<std::uint32_t>(Kind::Mcp2200);
    info->usage_page = d.usagePage;
    info->usage = d.usage;
    info->interface_number = chip ? 2 : 0;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

void freeInfo(hid_device_info* info) {
    std::free(info->path);
    std::free(info->serial_number);
    std::free(info->manufacturer_string);
    std::free(info->product_string);
    std::free(info);
}

// The device behind a handle, when the handle still reaches it; caller holds the lock.
Device* reach(hid_device* dev) {
    Device& d = dev->bus->file->devices[dev->slot];
    return reachable(d, dev->identity, dev->generation) ? &d : nullptr;
}

bool sameBus(hid_device* dev) {
    return dev->bus == peekCurrent();
}

// Checks shared by every call that sends a report: 0 when it may go ahead, else the call's result.
int refuseWrite(hid_device* dev, const unsigned char* data, size_t length) {
    if (dev == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (data == nullptr || length < kMinWrite || length > kMaxWrite)
        return failDevice(dev, EINVAL);
    if (!sameBus(dev))
        return failDevice(dev, ENODEV);
    return 0;
}

int copyString(hid_device* dev, const wchar_t* text, wchar_t* out, std::size_t maxlen) {
    if (out == nullptr || maxlen == 0)
        return failDevice(dev, EINVAL);
    std::wcsncpy(out, text != nullptr ? text : L"", maxlen);
    out[maxlen - 1] = L'\0';
    dev->error[0] = L'\0';
    return 0;
}

}  // namespace

extern "C" {

SIMCHIP_API int hid_init(void) {
    t_globalError[0] = L'\0';
    std::string error;
    if (currentOrNull(error) == nullptr) {
        setGlobalError(error);
        return -1;
    }
    return 0;
}

SIMCHIP_API int hid_exit(void) {
    // The mapping stays: another part of the process may still hold handles, and it costs nothing.
    return 0;
}

SIMCHIP_API hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    t_globalError[0] = L'\0';
    std::string error;
    Mapping* bus = currentOrNull(error);
    if (bus == nullptr) {
        setGlobalError(error);
        return nullptr;
    }
    // Copied out under the lock, described after it: the lock is never held across an allocation.
    Listing found[kMaxDevices];
    unsigned count = 0;
    {
        Lock lock(bus->file);
        for (const Device& d : bus->file->devices) {
            if (visible(d) && matches(d, vendor_id, product_id))
                found[count++] = Listing::of(d);
        }
    }
    std::sort(found, found + count, [](const Listing& a, const Listing& b) { return a.node < b.node; });
    hid_device_info* first = nullptr;
    hid_device_info** tail = &first;
    for (unsigned i = 0; i < count; ++i) {
        hid_device_info* info = describe(found[i]);
        if (info == nullptr)
            break;
        *tail = info;
        tail = &info->next;
    }
    if (first == nullptr) {
        setGlobalError(vendor_id == 0 && product_id == 0 ? "No HID devices found in the system."
                                                         : "No HID devices with requested VID/PID found "
                                                           "in the system.");
    }
    return first;
}

SIMCHIP_API void hid_free_enumeration(hid_device_info* devs) {
    while (devs != nullptr) {
        hid_device_info* next = devs->next;
        freeInfo(devs);
        devs = next;
    }
}

SIMCHIP_API hid_device* hid_open_path(const char* path) {
    t_globalError[0] = L'\0';
    std::string error;
    Mapping* bus = currentOrNull(error);
    if (bus == nullptr) {
        setGlobalError(error);
        errno = EIO;
        return nullptr;
    }
    if (path == nullptr) {
        setGlobalError("Failed to open a device with path '(null)': Invalid argument");
        errno = EINVAL;
        return nullptr;
    }
    int failure = ENOENT;
    Listing copy{};
    unsigned slot = 0;
    std::uint64_t readNext = 0;
    {
        Lock lock(bus->file);
        for (unsigned i = 0; i < kMaxDevices; ++i) {
            Device& d = bus->file->devices[i];
            char node[32];
            nodePath(d.node, node, sizeof node);
            if (!visible(d) || std::strcmp(node, path) != 0)
                continue;
            if (d.fault == static_cast<std::uint32_t>(Fault::RefuseOpen)) {
                failure = EACCES;
                break;
            }
            ++d.opens;
            failure = 0;
            slot = i;
            readNext = d.inputNext;  // a fresh file sees only input sent after it was opened
            copy = Listing::of(d);
            break;
        }
    }
    if (failure != 0) {
        setGlobalError(std::string("Failed to open a device with path '") + path +
                       "': " + std::strerror(failure));
        errno = failure;
        return nullptr;
    }
    auto* dev = static_cast<hid_device*>(std::calloc(1, sizeof(hid_device)));
    if (dev == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    dev->bus = bus;
    dev->slot = slot;
    dev->identity = copy.identity;
    dev->generation = copy.generation;
    dev->readNext = readNext;
    dev->info = describe(copy);
    return dev;
}

SIMCHIP_API hid_device* hid_open(unsigned short vendor_id, unsigned short product_id,
                                 const wchar_t* serial_number) {
    hid_device_info* devices = hid_enumerate(vendor_id, product_id);
    std::string path;
    for (const hid_device_info* d = devices; d != nullptr; d = d->next) {
        if (serial_number == nullptr ||
            (d->serial_number != nullptr && std::wcscmp(d->serial_number, serial_number) == 0)) {
            path = d->path;
            break;
        }
    }
    hid_free_enumeration(devices);
    if (path.empty()) {
        setGlobalError("Device with requested VID/PID/(SerialNumber) not found");
        errno = ENOENT;
        return nullptr;
    }
    return hid_open_path(path.c_str());
}

SIMCHIP_API int hid_write(hid_device* dev, const unsigned char* data, size_t length) {
    if (const int refused = refuseWrite(dev, data, length); refused != 0)
        return refused;
    // A report id of 0 is not sent: the device gets the bytes after it.
    const std::uint8_t* report = data;
    std::size_t reportLength = length;
    if (data[0] == 0) {
        ++report;
        --reportLength;
    }
    LogEntry echo;
    bool echoing = false;
    unsigned stallMs = 0;
    std::int64_t frame = 0;
    {
        Lock lock(dev->bus->file);
        Device* d = reach(dev);
        if (d == nullptr)
            return failDevice(dev, ENODEV);
        if (d->stallWrites > 0) {
            --d->stallWrites;
            ++d->failedWrites;
            stallMs = d->stallMs;
        } else if (d->fault == static_cast<std::uint32_t>(Fault::WriteError)) {
            ++d->failedWrites;
            return failDevice(dev, EPIPE);
        } else {
            // The chip acts on the report now, in the frame booked for it; the call returns at that
            // frame, when the host controller reports the transfer done.
            frame = d->usbTime != 0 ? takeOutFrame(*d) : 0;
            echoing = deliver(*dev->bus->file, *d, report, reportLength, frame, echo);
        }
    }
    if (stallMs > 0) {
        // Blocked in the kernel until the USB timeout; the bus stays free for everyone else meanwhile.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stallMs);
        for (auto now = std::chrono::steady_clock::now(); now < until;
             now = std::chrono::steady_clock::now()) {
            std::this_thread::sleep_for(
                std::min<std::chrono::steady_clock::duration>(kStallStep, until - now));
            Lock lock(dev->bus->file);
            if (reach(dev) == nullptr)
                return failDevice(dev, ENODEV);
        }
        return failDevice(dev, ETIMEDOUT);
    }
    if (frame != 0)
        sleepUntil(frame * kFrameNs);
    if (echoing) {
        // One write per line, so lines of several processes on one terminal do not interleave.
        const std::string line = render(echo) + "\n";
        [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
    }
    dev->error[0] = L'\0';
    return static_cast<int>(length);
}

SIMCHIP_API int hid_read_timeout(hid_device* dev, unsigned char* data, size_t length, int milliseconds) {
    if (dev == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (data == nullptr)
        return failDevice(dev, EINVAL);
    if (!sameBus(dev))
        return failDevice(dev, ENODEV, "hid_read_timeout: unexpected poll error (device disconnected)");
    const auto start = std::chrono::steady_clock::now();
    const auto deadline =
        milliseconds < 0 ? start + kLongestBlockingRead : start + std::chrono::milliseconds(milliseconds);
    for (;;) {
        // A report sent but not yet polled (USB time) wakes the reader when it is; else poll.
        std::int64_t wakeAt = 0;
        {
            Lock lock(dev->bus->file);
            Device* d = reach(dev);
            if (d == nullptr)
                return failDevice(dev, ENODEV,
                                  "hid_read_timeout: unexpected poll error (device disconnected)");
            // Reports this handle was too slow for are gone, as from hidraw's full buffer.
            if (const unsigned limit = inputLimitOf(*d); d->inputNext - dev->readNext > limit)
                dev->readNext = d->inputNext - limit;
            if (dev->readNext < d->inputNext) {
                const InputReport& report = ringOf(*dev->bus->file, *d)[dev->readNext % kInputRing];
                if (report.readyAt <= steadyNs()) {
                    ++dev->readNext;
                    ++d->reportsRead;
                    const std::size_t n = std::min<std::size_t>(report.length, length);
                    std::memcpy(data, report.data, n);
                    dev->error[0] = L'\0';
                    return static_cast<int>(n);
                }
                wakeAt = report.readyAt;
            }
            const auto now = std::chrono::steady_clock::now();
            if (now >= deadline) {
                if (milliseconds != 0)
                    ++d->readTimeouts;
                if (milliseconds < 0) {
                    return failDevice(dev, ETIMEDOUT,
                                      "hid_read_timeout: the simulated device sent nothing for 10 s");
                }
                dev->error[0] = L'\0';
                return 0;
            }
        }
        const std::int64_t deadlineNs =
            std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch()).count();
        const std::int64_t pollNs = steadyNs() + std::chrono::nanoseconds(kPollStep).count();
        sleepUntil(std::min(wakeAt != 0 ? wakeAt : pollNs, deadlineNs));
    }
}

SIMCHIP_API int hid_read(hid_device* dev, unsigned char* data, size_t length) {
    if (dev == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return hid_read_timeout(dev, data, length, dev->nonblocking ? 0 : -1);
}

SIMCHIP_API int hid_set_nonblocking(hid_device* dev, int nonblock) {
    if (dev == nullptr) {
        errno = EINVAL;
        return -1;
    }
    dev->nonblocking = nonblock != 0;
    return 0;
}

// The MCP2200 has no feature or input reports on its control endpoint: it stalls the request. Another
// kind of device takes a feature report and counts it, so a test sees any report it got.
SIMCHIP_API int hid_send_feature_report(hid_device* dev, const unsigned char* data, size_t length) {
    if (const int refused = refuseWrite(dev, data, length); refused != 0)
        return refused;
    Lock lock(dev->bus->file);
    Device* d = reach(dev);
    if (d == nullptr)
        return failDevice(dev, ENODEV);
    if (d->kind == static_cast<std::uint32_t>(Kind::Mcp2200))
        return failDevice(dev, EPIPE);
    ++d->reportsWritten;
    dev->error[0] = L'\0';
    return static_cast<int>(length);
}

namespace {
int getReport(hid_device* dev, const unsigned char* data, size_t length) {
    if (dev == nullptr) {
        errno = EINVAL;
        return -1;
    }
    if (data == nullptr || length == 0)
        return failDevice(dev, EINVAL);
    if (!sameBus(dev))
        return failDevice(dev, ENODEV);
    Lock lock(dev->bus->file);
    if (reach(dev) == nullptr)
        return failDevice(dev, ENODEV);
    return failDevice(dev, EPIPE);
}
}  // namespace

SIMCHIP_API int hid_get_feature_report(hid_device* dev, unsigned char* data, size_t length) {
    return getReport(dev, data, length);
}

SIMCHIP_API int hid_get_input_report(hid_device* dev, unsigned char* data, size_t length) {
    return getReport(dev, data, length);
}

SIMCHIP_API void hid_close(hid_device* dev) {
    if (dev == nullptr)
        return;
    if (dev->info != nullptr)
        freeInfo(dev->info);
    std::free(dev);
}

// The strings as they were when the handle was opened, as hidapi keeps them.
SIMCHIP_API int hid_get_manufacturer_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    if (dev == nullptr || dev->info == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return copyString(dev, dev->info->manufacturer_string, string, maxlen);
}

SIMCHIP_API int hid_get_product_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    if (dev == nullptr || dev->info == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return copyString(dev, dev->info->product_string, string, maxlen);
}

SIMCHIP_API int hid_get_serial_number_string(hid_device* dev, wchar_t* string, size_t maxlen) {
    if (dev == nullptr || dev->info == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return copyString(dev, dev->info->serial_number, string, maxlen);
}

SIMCHIP_API int hid_get_indexed_string(hid_device* dev, int, wchar_t*, size_t) {
    if (dev == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return failDevice(dev, ENOSYS, "hid_get_indexed_string: not supported by hidraw");
}

SIMCHIP_API hid_device_info* hid_get_device_info(hid_device* dev) {
    if (dev == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return dev->info;
}

SIMCHIP_API const wchar_t* hid_error(hid_device* dev) {
    const wchar_t* text = dev != nullptr ? dev->error : t_globalError;
    return text[0] != L'\0' ? text : L"Success";
}

SIMCHIP_API const hid_api_version* hid_version(void) {
    static const hid_api_version version{HID_API_VERSION_MAJOR, HID_API_VERSION_MINOR, HID_API_VERSION_PATCH};
    return &version;
}

SIMCHIP_API const char* hid_version_str(void) {
    return HID_API_VERSION_STR;
}

}  // extern "C"
