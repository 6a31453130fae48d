// The handle API: each handle is a chip of its own (chip.h), with its own turn queue, bound and I/O
// thread, running the same operations as the process-wide functions (operations.h).
//
// A handle is a number from a counter, never a pointer the library hands out: a number is never reused,
// and any handle is looked up in the registry before use, so a closed, unknown or forged one is refused
// (ARGUMENT) instead of being followed. A call holds its chip while it runs; a chip closed meanwhile
// goes once its last call has ended.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "checks.h"
#include "eeprom.h"
#include "fork.h"
#include "last_error.h"
#include "operations.h"
#include "simpleio.h"

namespace {

using namespace simpleio;

struct Registry {
    std::mutex mutex;
    std::uintptr_t next = 1;
    std::unordered_map<std::uintptr_t, std::shared_ptr<Chip>> open;
};

Registry& registry() {
    // Never destroyed: a thread may still be in a call while the process exits.
    static Registry* instance = new Registry;
    return *instance;
}

SimpleIOChip* enter(std::shared_ptr<Chip> chip) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    const std::uintptr_t id = r.next++;
    r.open.emplace(id, std::move(chip));
    return reinterpret_cast<SimpleIOChip*>(id);
}

// The chip of an open handle; null, with the thread's last error set, for any other.
std::shared_ptr<Chip> find(SimpleIOChip* handle) {
    Registry& r = registry();
    std::unique_lock lock(r.mutex);
    const auto found = r.open.find(reinterpret_cast<std::uintptr_t>(handle));
    if (found != r.open.end())
        return found->second;
    lock.unlock();
    fail(SIMPLEIO_ERROR_ARGUMENT, handle == nullptr
                                      ? "no chip given (the handle is NULL)"
                                      : "the chip handle is not open: it was closed, or never opened");
    return nullptr;
}

// Runs `body` on the handle's chip, or refuses the handle.
template <typename Body>
bool onChip(SimpleIOChip* handle, Body body) {
    return shielded(false, [&] {
        const std::shared_ptr<Chip> chip = find(handle);
        return chip != nullptr && body(*chip);
    });
}

std::shared_ptr<Chip> opened(uint16_t vendorId, uint16_t productId, const char* serialNumber,
                             const char* path) {
    if (!checks::textFits(serialNumber, SIMPLEIO_TEXT_SIZE, "the serial number") ||
        !checks::textFits(path, SIMPLEIO_PATH_SIZE, "the node"))
        return nullptr;
    auto chip = std::make_shared<Chip>(Selection{.vendorId = vendorId,
                                                 .productId = productId,
                                                 .serialNumber = serialNumber != nullptr ? serialNumber : "",
                                                 .path = path != nullptr ? path : ""},
                                       true);
    Failure failure;
    if (!openDevice(*chip, failure)) {
        fail(std::move(failure));
        return nullptr;
    }
    succeed();
    return chip;
}

}  // namespace

namespace simpleio {

void lockHandlesForFork() {
    registry().mutex.lock();
    for (const auto& [id, chip] : registry().open)
        chip->lockForFork();
}

void unlockHandlesAfterFork() {
    for (const auto& [id, chip] : registry().open)
        chip->unlockAfterFork();
    registry().mutex.unlock();
}

// A handle the parent had open stays open in the child, on the interface it keeps to.
void rebuildHandlesInChild() {
    for (const auto& [id, chip] : registry().open)
        chip->rebuildInChild();
    registry().mutex.unlock();
}

}  // namespace simpleio

extern "C" {

SIMPLEIO_API SimpleIOChip* SimpleIOOpen(uint16_t vendorId, uint16_t productId, const char* serialNumber,
                                        const char* path) {
    return shielded(static_cast<SimpleIOChip*>(nullptr), [&]() -> SimpleIOChip* {
        std::shared_ptr<Chip> chip = opened(vendorId, productId, serialNumber, path);
        return chip != nullptr ? enter(std::move(chip)) : nullptr;
    });
}

SIMPLEIO_API bool SimpleIOClose(SimpleIOChip* handle) {
    return shielded(false, [&] {
        std::shared_ptr<Chip> chip;
        {
            Registry& r = registry();
            std::lock_guard lock(r.mutex);
            const auto found = r.open.find(reinterpret_cast<std::uintptr_t>(handle));
            if (found != r.open.end()) {
                chip = std::move(found->second);
                r.open.erase(found);
            }
        }
        if (chip == nullptr)
            return find(handle) != nullptr;  // sets the refusal
        return succeed();                    // the chip goes here, or with the last call still running on it
    });
}

SIMPLEIO_API bool SimpleIOChipDevice(SimpleIOChip* handle, SimpleIODevice* device) {
    return onChip(handle, [&](Chip& chip) {
        if (!checks::given(device, "room for the device"))
            return false;
        Call call(0);
        return onTurn(chip, call, false, [&] {
            fillDevice(*device, chip.lastOpened);
            return succeed();
        });
    });
}

SIMPLEIO_API bool SimpleIOChipConfigure(SimpleIOChip* handle, const SimpleIOConfiguration* wanted,
                                        SimpleIOConfiguration* confirmed, uint8_t* portValue) {
    return onChip(handle, [&](Chip& chip) { return configureWanted(chip, wanted, confirmed, portValue); });
}

SIMPLEIO_API bool SimpleIOChipReadAll(SimpleIOChip* handle, SimpleIOConfiguration* configuration,
                                      uint8_t* portValue) {
    return onChip(handle, [&](Chip& chip) { return readBack(chip, configuration, portValue); });
}

SIMPLEIO_API bool SimpleIOChipSetClear(SimpleIOChip* handle, uint8_t setMask, uint8_t clearMask) {
    return onChip(handle, [&](Chip& chip) {
        return checks::masksApart(setMask, clearMask) && sendPins(chip, setMask, clearMask);
    });
}

SIMPLEIO_API bool SimpleIOChipWritePort(SimpleIOChip* handle, uint8_t portValue) {
    return onChip(
        handle, [&](Chip& chip) { return sendPins(chip, portValue, static_cast<std::uint8_t>(~portValue)); });
}

SIMPLEIO_API bool SimpleIOChipReadEeprom(SimpleIOChip* handle, uint32_t address, uint8_t* bytes,
                                         uint32_t count) {
    return onChip(handle, [&](Chip& chip) {
        return checks::eepromRange(address, count) &&
               (count == 0 || checks::given(bytes, "room for the bytes")) &&
               (count == 0 ? succeed() : readEeprom(chip, address, bytes, count));
    });
}

SIMPLEIO_API bool SimpleIOChipWriteEeprom(SimpleIOChip* handle, uint32_t address, const uint8_t* bytes,
                                          uint32_t count, uint32_t* written) {
    if (written != nullptr)
        *written = 0;
    return onChip(handle, [&](Chip& chip) {
        if (!checks::eepromRange(address, count) || (count > 0 && !checks::given(bytes, "bytes to write")))
            return false;
        if (count == 0)
            return succeed();
        std::uint32_t done = 0;
        const bool ok = writeEeprom(chip, address, bytes, count, done);
        if (written != nullptr)
            *written = done;
        return ok;
    });
}

SIMPLEIO_API bool SimpleIOChipReadEepromByte(SimpleIOChip* handle, uint32_t address, uint8_t* value) {
    return SimpleIOChipReadEeprom(handle, address, value, 1);
}

SIMPLEIO_API bool SimpleIOChipWriteEepromByte(SimpleIOChip* handle, uint32_t address, uint8_t value) {
    return SimpleIOChipWriteEeprom(handle, address, &value, 1, nullptr);
}

SIMPLEIO_API int SimpleIOListChips(uint16_t vendorId, uint16_t productId, SimpleIODevice* devices,
                                   int capacity) {
    return shielded(-1, [&] { return listInto(vendorId, productId, devices, capacity); });
}

}  // extern "C"
