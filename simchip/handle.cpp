// The handle's helpers: wide texts, error texts, and a device as enumeration describes it.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>

#include "handle.h"

namespace simchip::detail {

namespace {

// One buffer per thread, so a failure in one thread never overwrites the text another is reading.
thread_local wchar_t t_globalError[512];

}  // namespace

// UTF-8 to wchar_t (UTF-32 here); a byte that starts no character becomes U+FFFD.
void widen(const char* text, wchar_t* out, std::size_t capacity) {
    std::size_t n = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    // Keeps one element free for the terminator, which is written even for empty text, so capacity
    // must be at least 1.
    while (*p != 0 && n + 1 < capacity) {
        char32_t c = *p;
        int extra = 0;
        // The lead byte gives the count of continuation bytes, each adding six bits: C3 A9 starts
        // as 0x03 with one extra, then 0x03 << 6 | 0x29 gives 0xE9.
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
            // The offending byte is not consumed, so the outer loop decodes it afresh. The
            // terminating zero fails this test too, which stops a cut-off sequence from running
            // past the end.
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
    // Each wide character uses up at least one byte, so the byte count is always enough room.
    const std::size_t capacity = std::strlen(text) + 1;
    auto* out = static_cast<wchar_t*>(std::malloc(capacity * sizeof(wchar_t)));
    if (out != nullptr)
        widen(text, out, capacity);
    return out;
}

wchar_t* globalError() {
    return t_globalError;
}

void setGlobalError(const std::string& text) {
    widen(text.c_str(), t_globalError, std::size(t_globalError));
}

void setDeviceError(hid_device* dev, const char* text) {
    widen(text, dev->error, std::size(dev->error));
}

// Fails a call on `dev` the way hidraw does: errno and the device's error text.
int failDevice(hid_device* dev, int error, const char* text) {
    setDeviceError(dev, text != nullptr ? text : std::strerror(error));
    // Set last, so that nothing called while storing the text can change it.
    errno = error;
    return -1;
}

void nodePath(std::uint32_t node, char* out, std::size_t size) {
    std::snprintf(out, size, "/dev/hidraw%u", node);
}

// A zero id matches any device.
bool matches(const Device& d, unsigned short vendorId, unsigned short productId) {
    return (vendorId == 0 || d.vendorId == vendorId) && (productId == 0 || d.productId == productId);
}

// The caller owns the result and releases it with freeInfo. A string that could not be allocated
// stays null.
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

// Frees this one entry and does not follow its next pointer.
void freeInfo(hid_device_info* info) {
    std::free(info->path);
    std::free(info->serial_number);
    std::free(info->manufacturer_string);
    std::free(info->product_string);
    std::free(info);
}

// The device behind a handle, when the handle still reaches it; caller holds the lock.
Device* reach(hid_device* dev) {
    // The slot may hold another device by now, or the same one replugged, hence the check of
    // identity and generation.
    Device& d = dev->bus->file->devices[dev->slot];
    return reachable(d, dev->identity, dev->generation) ? &d : nullptr;
}

// Compares mappings, not paths: a second attach of the same file counts as another bus.
bool sameBus(hid_device* dev) {
    return dev->bus == peekCurrent();
}

int copyString(hid_device* dev, const wchar_t* text, wchar_t* out, std::size_t maxlen) {
    if (out == nullptr || maxlen == 0)
        return failDevice(dev, EINVAL);
    std::wcsncpy(out, text != nullptr ? text : L"", maxlen);
    // wcsncpy leaves no terminator when the text fills the buffer.
    out[maxlen - 1] = L'\0';
    dev->error[0] = L'\0';
    return 0;
}

}  // namespace simchip::detail
