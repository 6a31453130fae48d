// The checks of the operations' arguments. Each returns true, or makes the refusal the thread's last
// error (SIMPLEIO_ERROR_ARGUMENT) and returns false. They come before a call takes its turn: a refused
// argument reaches no chip and waits for nobody.
#pragma once

#include <cstddef>
#include <cstdint>

#include "commands.h"

namespace simpleio::checks {

bool idsFit(std::uint32_t vendorId, std::uint32_t productId);
// Baud 300 to 1,000,000 (or 0 with a divisor given as it is), LED codes 0, 1, 3, 4, 5.
bool settingsValid(const commands::Settings& settings);
bool pinInRange(std::uint32_t pin);
bool portInRange(std::uint32_t portValue);
bool masksApart(std::uint8_t setMask, std::uint8_t clearMask);
// address + count within the chip's 256 bytes of EEPROM. A count of 0 at an address in range is no
// error.
bool eepromRange(std::uint32_t address, std::uint32_t count);
// A text for a field of `size` bytes, its NUL included; NULL is "".
bool textFits(const char* text, std::size_t size, const char* what);
// Pointers the caller must give.
bool given(const void* pointer, const char* what);

}  // namespace simpleio::checks
