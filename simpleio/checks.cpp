/*
 * Tests arguments against the ranges the reports can carry and words the refusal when one does not
 * fit. Each check either returns true without touching the last error or ends in refuse(), which
 * records the text through fail() and gives the check its result. The checks share no state and
 * can run in any order; within one check, the first problem found is the one reported.
 */
#include "checks.h"

#include <cstring>
#include <string>
#include <utility>

#include "hex.h"
#include "last_error.h"

namespace simpleio::checks {

namespace {

bool refuse(std::string text) {
    return fail(SIMPLEIO_ERROR_ARGUMENT, std::move(text));
}

// "0x10000": as many digits as the value needs.
std::string hexValue(std::uint32_t value) {
    int digits = 1;
    // The limit of 8 digits also keeps the shift at 28 bits or less, since shifting a 32-bit value
    // by 32 is undefined. For 0x10000 the loop stops at 5 digits, where the shift by 20 leaves 0.
    while (digits < 8 && (value >> (4 * digits)) != 0)
        ++digits;
    return "0x" + kelvaro::hexDigits(value, digits);
}

}  // namespace

bool idsFit(std::uint32_t vendorId, std::uint32_t productId) {
    if (vendorId > 0xFFFF)
        return refuse("vendor id " + hexValue(vendorId) + " does not fit in 16 bits");
    if (productId > 0xFFFF)
        return refuse("product id " + hexValue(productId) + " does not fit in 16 bits");
    return true;
}

bool settingsValid(const commands::Settings& settings) {
    if (!commands::validBaud(settings)) {
        return refuse("baud rate " + std::to_string(settings.baudRate) + " is out of range " +
                      std::to_string(SIMPLEIO_MIN_BAUD_RATE) + " to " +
                      std::to_string(SIMPLEIO_MAX_BAUD_RATE));
    }
    // If both codes are wrong, the error names rx alone.
    for (const auto& [name, code] :
         {std::pair{"rx", settings.rxLedMode}, std::pair{"tx", settings.txLedMode}}) {
        if (!commands::validLedMode(code)) {
            std::string codes;
            for (const std::uint32_t taken : commands::kLedCodes)
                codes += (codes.empty() ? "" : ", ") + std::to_string(taken);
            return refuse(std::string(name) + " LED mode " + std::to_string(code) + " is not one of " +
                          codes);
        }
    }
    return true;
}

bool pinInRange(std::uint32_t pin) {
    return pin <= 7 || refuse("pin " + std::to_string(pin) + " is out of range 0 to 7");
}

bool portInRange(std::uint32_t portValue) {
    return portValue <= 0xFF ||
           refuse("port value " + std::to_string(portValue) + " is out of range 0 to 255");
}

bool masksApart(std::uint8_t setMask, std::uint8_t clearMask) {
    const auto both = static_cast<std::uint8_t>(setMask & clearMask);
    return both == 0 || refuse("pins " + kelvaro::bits8(both) + " are both to be set and to be cleared");
}

bool eepromRange(std::uint32_t address, std::uint32_t count) {
    // Summed in 64 bits, because a large count would wrap a 32-bit sum back into range. Address
    // 250 with count 10 gives 260 and is refused as addresses 250 to 259; address 256 is refused
    // even with count 0.
    const std::uint64_t end = std::uint64_t{address} + count;
    const std::string range = " out of range 0 to " + std::to_string(commands::kEepromSize - 1);
    if (address >= commands::kEepromSize)
        return refuse("EEPROM address " + std::to_string(address) + " is" + range);
    if (end > commands::kEepromSize)
        return refuse("EEPROM addresses " + std::to_string(address) + " to " + std::to_string(end - 1) +
                      " are" + range);
    return true;
}

bool textFits(const char* text, std::size_t size, const char* what) {
    // The text must end in a NUL, and size must be at least 1: a field of 16 bytes takes up to 15
    // characters.
    const std::size_t length = text != nullptr ? std::strlen(text) : 0;
    return length < size ||
           refuse(std::string(what) + " is longer than " + std::to_string(size - 1) + " bytes");
}

bool given(const void* pointer, const char* what) {
    return pointer != nullptr || refuse(std::string("no ") + what + " given");
}

}  // namespace simpleio::checks
