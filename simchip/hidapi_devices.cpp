// hidapi's functions that find, open and describe devices on the simulated bus.
#include <hidapi/hidapi.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>

#include "handle.h"

using namespace simchip::detail;
using simchip::Fault;

extern "C" {

// Attaches to the bus early so that a failure shows here. The calls that need the bus fetch it
// through currentOrNull themselves, so hid_enumerate and hid_open_path also work without this
// call.
SIMCHIP_API int hid_init(void) {
    globalError()[0] = L'\0';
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

// An id of 0 matches any vendor or product. The caller owns the list and frees it with
// hid_free_enumeration. nullptr stands for no bus as well as no match; only the text of
// hid_error(NULL) tells them apart.
SIMCHIP_API hid_device_info* hid_enumerate(unsigned short vendor_id, unsigned short product_id) {
    globalError()[0] = L'\0';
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
    // Slot order need not be node order: nodes 3 and 1 in slots 0 and 1 are listed as hidraw1,
    // hidraw3. hid_open takes the first match, so it gets the lowest node.
    std::sort(found, found + count, [](const Listing& a, const Listing& b) { return a.node < b.node; });
    hid_device_info* first = nullptr;
    // Points at the link to fill next, first the head and then the last entry's next, so the first
    // entry needs no special case. describe zeroes each entry, which ends the list.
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
        // Read before freeInfo releases the entry that holds it.
        hid_device_info* next = devs->next;
        freeInfo(devs);
        devs = next;
    }
}

SIMCHIP_API hid_device* hid_open_path(const char* path) {
    globalError()[0] = L'\0';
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
    // Stands unless the loop finds a visible device at this path, which turns it into 0 or EACCES.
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
            // Taken under the same lock as the identity and generation, so all three describe one
            // moment of the device.
            readNext = d.inputNext;  // a fresh file sees only input sent after it was opened
            copy = Listing::of(d);
            break;
        }
    }
    if (failure != 0) {
        setGlobalError(std::string("Failed to open a device with path '") + path +
                       "': " + std::strerror(failure));
        // Set after the message is built, since allocating the string may change errno.
        errno = failure;
        return nullptr;
    }
    // Zeroed memory gives a handle in blocking mode with an empty error text, which hid_error
    // reports as "Success".
    auto* dev = static_cast<hid_device*>(std::calloc(1, sizeof(hid_device)));
    if (dev == nullptr) {
        errno = ENOMEM;
        return nullptr;
    }
    dev->bus = bus;
    dev->slot = slot;
    // The handle keeps a slot number, not a Device pointer; reach() checks identity and generation
    // on later calls to see whether the slot still holds the device that was opened.
    dev->identity = copy.identity;
    dev->generation = copy.generation;
    dev->readNext = readNext;
    // When memory runs out this is nullptr and the open still succeeds; the string getters then
    // fail with EINVAL.
    dev->info = describe(copy);
    return dev;
}

// Picks a path from a snapshot, then hid_open_path looks it up again under a new lock, so a device
// that vanishes in between makes the open fail. A null serial_number accepts the first match.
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

// Also frees the info that hid_get_device_info handed out, so those pointers end with the handle.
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
    // maxlen counts wide characters including the terminator: "ABCDEF" with maxlen 4 gives "ABC".
    // A maxlen of 0 fails with EINVAL.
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

// The handle keeps ownership: callers must not free the result.
SIMCHIP_API hid_device_info* hid_get_device_info(hid_device* dev) {
    if (dev == nullptr) {
        errno = EINVAL;
        return nullptr;
    }
    return dev->info;
}

// Failures to open leave no handle, so their text is read with a null dev, on the thread that made
// the call. The buffer is reused by later calls.
SIMCHIP_API const wchar_t* hid_error(hid_device* dev) {
    const wchar_t* text = dev != nullptr ? dev->error : globalError();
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
