// The shipped transport: the real chip through hidapi's hidraw backend. Every hidapi call of the library
// is in this file. The operations serialise all calls, so the state here needs no lock of its own.
#include <hidapi/hidapi.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "commands.h"
#include "transport.h"

namespace simpleio::transport {

namespace {

hid_device* g_device = nullptr;
bool g_initialised = false;

// hidapi reports errors as wide strings; the library's texts are UTF-8.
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

bool permissionDenied(int error) {
    return error == EACCES || error == EPERM;
}

}  // namespace

bool open(std::uint16_t vendorId, std::uint16_t productId, std::string& error) {
    close();
    if (!g_initialised) {
        if (hid_init() != 0) {
            error = "cannot start hidapi: " + narrow(hid_error(nullptr));
            return false;
        }
        g_initialised = true;
    }

    hid_device_info* devices = hid_enumerate(vendorId, productId);
    if (devices == nullptr) {
        error = notFoundMessage(vendorId, productId);
        return false;
    }
    const std::string path = devices->path != nullptr ? devices->path : "";
    hid_free_enumeration(devices);

    g_device = hid_open_path(path.c_str());
    if (g_device != nullptr)
        return true;

    int openErrno = errno;
    const std::string reason = narrow(hid_error(nullptr));
    // hidapi may overwrite errno while it records its message, so ask the node itself as well.
    if (!permissionDenied(openErrno) && ::access(path.c_str(), R_OK | W_OK) != 0)
        openErrno = errno;
    if (permissionDenied(openErrno)) {
        error = refusedOpenMessage(path, std::strerror(openErrno));
        return false;
    }
    error = "cannot open " + path + ": " + reason;
    return false;
}

void close() {
    if (g_device != nullptr)
        hid_close(g_device);
    g_device = nullptr;
}

bool isOpen() {
    return g_device != nullptr;
}

bool write(std::span<const std::uint8_t> report, std::string& error) {
    if (g_device == nullptr) {
        error = "the device is not open";
        return false;
    }
    // The chip's reports carry no report id, and hidapi then wants a leading 0 in its place.
    // A write to a wedged device blocks until the kernel's USB timeout gives up; no bound of ours applies.
    unsigned char buffer[1 + commands::kReportSize] = {};
    const std::size_t length = std::min(report.size(), commands::kReportSize);
    std::copy_n(report.begin(), length, buffer + 1);
    if (hid_write(g_device, buffer, sizeof buffer) < 0) {
        error = narrow(hid_error(g_device));
        return false;
    }
    return true;
}

int read(std::span<std::uint8_t> buffer, int timeoutMs, std::string& error) {
    if (g_device == nullptr) {
        error = "the device is not open";
        return -1;
    }
    const int got = hid_read_timeout(g_device, buffer.data(), buffer.size(), std::max(timeoutMs, 0));
    if (got < 0)
        error = narrow(hid_error(g_device));
    return got;
}

}  // namespace simpleio::transport
