// hidapi's functions that move reports over the simulated bus, with hidapi's rules and hidraw's errno
// values. A write is the hot path: one lock, no allocation.
#include <hidapi/hidapi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>

#include "handle.h"

using namespace simchip::detail;
using simchip::Fault;
using simchip::Kind;

namespace {

constexpr std::size_t kMinWrite = 2;  // the report id and one byte
constexpr std::size_t kMaxWrite = 4096;
// A blocking read of a device that sends nothing would wait for ever; no test should.
constexpr auto kLongestBlockingRead = std::chrono::seconds(10);
constexpr auto kPollStep = std::chrono::milliseconds(1);
constexpr auto kStallStep = std::chrono::milliseconds(10);

// Sleeps until a steady-clock time, in nanoseconds, without spinning: a frame's wait costs no CPU.
void sleepUntil(std::int64_t ns) {
    const timespec until{.tv_sec = static_cast<time_t>(ns / 1'000'000'000),
                         .tv_nsec = static_cast<long>(ns % 1'000'000'000)};
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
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

}  // namespace

extern "C" {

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

}  // extern "C"
