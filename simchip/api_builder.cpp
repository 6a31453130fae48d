// Builder, which puts devices on the bus, and Attached, which owns one while it lives.
#include <algorithm>
#include <stdexcept>

#include "api.h"
#include "bus.h"

namespace simchip {

using namespace detail;

// Gathers the settings for one simulated device, then writes them into a free slot of the shared
// bus file. The setters only change this object and return the builder, so they chain in any order
// and the bus stays untouched until plug(). An empty optional means "not chosen"; plug() fills it
// in according to the final kind. The Attached it returns carries an owner flag, which decides
// whether destruction removes the device; a move or release() gives that duty up.
struct Builder::Settings {
    Kind kind = Kind::Mcp2200;
    std::optional<std::pair<std::uint16_t, std::uint16_t>> ids;
    std::optional<std::string> serial;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    Config config;
    std::uint8_t latch = 0;
    std::uint8_t inputLevels = 0;
    bool logToStderr = false;
    std::optional<Usage> usage;
    unsigned inputQueueLimit = kHidrawQueue;
    bool usbTime = false;
    std::optional<Eeprom> eeprom;
    std::optional<std::string> tty;
};

Builder::Builder() : settings_(std::make_shared<Settings>()) {}

Builder& Builder::kind(Kind kind) {
    settings_->kind = kind;
    return *this;
}

Builder& Builder::ids(std::uint16_t vendorId, std::uint16_t productId) {
    settings_->ids = {vendorId, productId};
    return *this;
}

Builder& Builder::serialNumber(std::string serial) {
    settings_->serial = std::move(serial);
    return *this;
}

Builder& Builder::manufacturer(std::string text) {
    settings_->manufacturer = std::move(text);
    return *this;
}

Builder& Builder::product(std::string text) {
    settings_->product = std::move(text);
    return *this;
}

Builder& Builder::config(const Config& config) {
    settings_->config = config;
    return *this;
}

Builder& Builder::latch(std::uint8_t latch) {
    settings_->latch = latch;
    return *this;
}

Builder& Builder::inputLevels(std::uint8_t levels) {
    settings_->inputLevels = levels;
    return *this;
}

Builder& Builder::logToStderr(bool on) {
    settings_->logToStderr = on;
    return *this;
}

Builder& Builder::usage(std::uint16_t page, std::uint16_t usage) {
    settings_->usage = Usage{page, usage};
    return *this;
}

Builder& Builder::usbTime(bool on) {
    settings_->usbTime = on;
    return *this;
}

Builder& Builder::eeprom(const Eeprom& bytes) {
    settings_->eeprom = bytes;
    return *this;
}

Builder& Builder::tty(std::string tty) {
    settings_->tty = std::move(tty);
    return *this;
}

Builder& Builder::inputQueueLimit(unsigned reports) {
    // Checked before storing, so a rejected limit leaves the earlier one in place.
    checkInputQueueLimit(reports);
    settings_->inputQueueLimit = reports;
    return *this;
}

// Leaves the settings unchanged, so each further call plugs in another device with the same
// choices, including an explicit serial number.
Attached Builder::plug() const {
    const Settings& s = *settings_;
    const bool keyboard = s.kind == Kind::Keyboard;
    const auto ids = s.ids.value_or(keyboard ? std::pair{kKeyboardVendorId, kKeyboardProductId}
                                             : std::pair{kFactoryVendorId, kFactoryProductId});
    const std::string manufacturer = s.manufacturer.value_or(keyboard ? "Generic" : "Kelvaro simulator");
    const std::string product = s.product.value_or(keyboard ? "USB Keyboard" : "MCP2200 (simulated)");
    const Usage usage = s.usage.value_or(keyboard ? kKeyboardUsage : kVendorDefinedUsage);

    Mapping& bus = current();
    // Held from allocation to the last field, so that nobody else who takes the lock sees a
    // half-filled slot.
    Lock lock(bus.file);
    Device* d = allocate(*bus.file);
    if (d == nullptr)
        throw std::runtime_error("the simulated bus is full (32 devices)");
    d->kind = static_cast<std::uint32_t>(s.kind);
    d->vendorId = ids.first;
    d->productId = ids.second;
    if (s.serial)
        copyText(d->serial, *s.serial);
    else
        autoSerial(*bus.file, d->serial);
    copyText(d->manufacturer, manufacturer);
    copyText(d->product, product);
    setConfig(*d, s.config);
    d->latch = s.latch;
    d->inputLevels = s.inputLevels;
    d->logToStderr = s.logToStderr ? 1 : 0;
    d->usagePage = usage.page;
    d->usage = usage.usage;
    d->inputLimit = s.inputQueueLimit;
    d->usbTime = s.usbTime ? 1 : 0;
    // Without chosen bytes, the EEPROM stays as allocate() left it.
    if (s.eeprom)
        std::copy(s.eeprom->begin(), s.eeprom->end(), d->eeprom);
    // An explicit name wins for either kind; a keyboard without one gets no automatic tty.
    if (s.tty)
        copyText(d->tty, *s.tty);
    else if (!keyboard)
        autoTty(*bus.file, d->tty);
    // Pointer subtraction gives the slot number: a device at devices + 3 yields 3. The identity
    // goes with it so that onDevice() can tell this device from a later one in the same slot.
    return Attached(Chip(static_cast<unsigned>(d - bus.file->devices), d->identity));
}

// ---- Attached: the owner of a device built

Attached::Attached(Attached&& other) noexcept : chip_(other.chip_), owner_(other.owner_) {
    // Exactly one of the two may stay owner, or the device would be removed when the first of them
    // dies.
    other.owner_ = false;
}

Attached& Attached::operator=(Attached&& other) noexcept {
    // Without this test, self-assignment would remove the very device being kept.
    if (this != &other) {
        if (owner_)
            Bus::remove(chip_);
        chip_ = other.chip_;
        owner_ = other.owner_;
        other.owner_ = false;
    }
    return *this;
}

// Works even if the device was already removed, since Bus::remove() ignores a stale handle.
Attached::~Attached() {
    if (owner_)
        Bus::remove(chip_);
}

// Afterwards the device outlives this object and stays until something like Bus::remove(), clear()
// or reset() takes it off.
Chip Attached::release() {
    owner_ = false;
    return chip_;
}

}  // namespace simchip
