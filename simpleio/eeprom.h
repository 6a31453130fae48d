// The chip's 256 bytes of user EEPROM, read and written a byte at a time (READ_EE, WRITE_EE), each write
// confirmed by reading the byte back.
//
// A range is served in steps. Each step is one call of the contract: its own turn in the chip's queue,
// its own 1 s bound, its stale input drained first. A step begins a byte only while it keeps that byte's
// reserve (call.h: 100 ms per report exchanged, 1 for a byte read, 2 for a byte written and read back),
// and begins none after kStepSpan of its own: so calls of other threads wait for one step at most, never
// for a whole range, and a range of any length is correct however slow the chip, its time growing with
// its length.
#pragma once

#include <chrono>
#include <cstdint>

#include "chip.h"

namespace simpleio {

// How long a step may go on beginning bytes, from its turn.
inline constexpr std::chrono::milliseconds kStepSpan{300};

// Reads `count` bytes from `address` on. The range has been checked (checks::eepromRange).
bool readEeprom(Chip& chip, std::uint32_t address, std::uint8_t* bytes, std::uint32_t count);
// Writes them, each confirmed by READ_EE; `written` gets the bytes written and confirmed, also on failure.
bool writeEeprom(Chip& chip, std::uint32_t address, const std::uint8_t* bytes, std::uint32_t count,
                 std::uint32_t& written);

}  // namespace simpleio
