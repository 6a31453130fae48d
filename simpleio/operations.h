// The library's operations on one chip, whichever way it was chosen: the process-wide functions run them
// on the default chip (api.cpp), the handle API on a handle's own (handles.cpp). Each takes the chip's
// turn (call.h) and runs its I/O (exchange.h); the arguments have been checked before (checks.h).
#pragma once

#include <pthread.h>

#include <cstdint>
#include <new>
#include <utility>

#include "call.h"
#include "chip.h"
#include "commands.h"
#include "hid.h"
#include "last_error.h"
#include "selection.h"
#include "simpleio.h"
#include "trace.h"

namespace simpleio {

// The reports each call exchanges with the chip, for its reserve (call.h).
inline constexpr unsigned kPinReports = 1;        // SET_CLEAR_OUTPUT
inline constexpr unsigned kReadAllReports = 2;    // READ_ALL and its reply
inline constexpr unsigned kConfigureReports = 3;  // CONFIGURE, READ_ALL and its reply

// No call is a cancellation point: a pthread_cancel() of the caller acts once the call has returned, at
// the caller's next cancellation point. Acting inside one, it would unwind through the C boundary, or
// leave the turn queue and a write half done.
class CancellationDeferred {
  public:
    CancellationDeferred() { pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previous_); }
    ~CancellationDeferred() { pthread_setcancelstate(previous_, nullptr); }
    CancellationDeferred(const CancellationDeferred&) = delete;
    CancellationDeferred& operator=(const CancellationDeferred&) = delete;

  private:
    int previous_ = PTHREAD_CANCEL_ENABLE;
};

// Runs one exported call: no exception may cross the C boundary.
template <typename Result, typename Body>
Result shielded(Result failed, Body body) noexcept {
    const CancellationDeferred deferred;
    try {
        trace::readSwitch();
        return body();
    } catch (const std::bad_alloc&) {
        failWithoutAllocating(SIMPLEIO_ERROR_INTERNAL, "out of memory");
    } catch (...) {
        failWithoutAllocating(SIMPLEIO_ERROR_INTERNAL, "internal error");
    }
    return failed;
}

// Runs `body` once the call has the chip's turn; without the turn in time, fails with BUSY and returns
// `failed`. A call that ends in an exception lets go of the handle: its state is unknown.
template <typename Result, typename Body>
Result onTurn(Chip& chip, Call& call, Result failed, Body body) {
    Turn turn(chip.turns, call);
    if (!turn.held()) {
        fail(std::move(call.failure));
        return failed;
    }
    try {
        return body();
    } catch (...) {
        releaseDevice(chip);
        throw;
    }
}

// Sends CONFIGURE and confirms it by READ_ALL. `confirmed` and `portValue` (each may be null) get the
// read-back that confirmed it.
bool configureChip(Chip& chip, const commands::Settings& settings, SimpleIOConfiguration* confirmed,
                   std::uint8_t* portValue);
// configureChip for a caller's configuration, checked first (null, baud range, LED codes): the one body of
// SimpleIOConfigureConfirmed and SimpleIOChipConfigure.
bool configureWanted(Chip& chip, const SimpleIOConfiguration* wanted, SimpleIOConfiguration* confirmed,
                     std::uint8_t* portValue);
bool sendPins(Chip& chip, std::uint8_t set, std::uint8_t clear);
// READ_ALL, decoded into whichever of the two is given.
bool readBack(Chip& chip, SimpleIOConfiguration* configuration, std::uint8_t* portValue);
// What SimpleIOListDevices and SimpleIOListChips return.
int listInto(std::uint16_t vendorId, std::uint16_t productId, SimpleIODevice* devices, int capacity);

// The public configuration and the command table's settings, each made from the other.
commands::Settings settingsOf(const SimpleIOConfiguration& configuration);
SimpleIOConfiguration configurationOf(const commands::Settings& settings);
void fillDevice(SimpleIODevice& out, const hid::DeviceInfo& in);

}  // namespace simpleio
