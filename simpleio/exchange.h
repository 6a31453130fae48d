// One call's I/O with the chip over the kept handle: the steps (sending a report, draining stale input,
// awaiting the READ_ALL reply) and the rule that runs them (open on first need, reopen a gone handle
// once, let go of the handle after any other failure).
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "call.h"
#include "chip.h"
#include "commands.h"
#include "selection.h"

namespace simpleio {

enum class Outcome {
    Done,
    Gone,     // the kept handle's device has left the bus, and nothing of this attempt reached the chip:
              // worth one reopen
    Failed,   // final; the handle is let go
    Pending,  // a write is still blocked; the handle is set aside until it ends
};

// Sends one report through the I/O thread, waiting for it until the call's deadline.
Outcome sendReport(Chip& chip, Call& call, const commands::Report& report, const char* name);

// Reads and drops every input report already waiting (a reply to an earlier call that gave up would
// otherwise be taken for this call's), however many, while the call keeps its reserve.
Outcome drainStaleInput(Chip& chip, Call& call);

// The reply a call awaits: its command's name, and whether an input report answers it at all (of any
// length: one of the wrong length is an answer, and a wrong one).
struct Expected {
    std::string name;
    std::function<bool(std::span<const std::uint8_t>)> isReply;
};

// Awaits the reply until the call's deadline, skipping input reports that are not one. A reply of the
// wrong length fails at once (MISMATCH).
Outcome awaitReply(Chip& chip, Call& call, const Expected& expected, std::vector<std::uint8_t>& reply);

// Sends READ_ALL and awaits its reply until the deadline, skipping input reports that are not one. A
// reply of the wrong length is a wrong answer, and fails at once (MISMATCH).
Outcome readAll(Chip& chip, Call& call, std::vector<std::uint8_t>& reply);

// Before the call's I/O: refuses at once (BUSY) while an earlier write is still blocked in the kernel,
// closes a handle set aside once its write has ended, and opens the device unless a handle is kept
// (`reused` says whether one was). False with the thread's last error set when the I/O cannot begin.
bool beginOnDevice(Chip& chip, Call& call, bool& reused);
// Closes the gone handle and opens the device again.
bool reopenDevice(Chip& chip, Call& call);
// Makes the outcome the thread's last error, and lets go of the handle after a failure.
bool endOnDevice(Chip& chip, Call& call, Outcome outcome);

// Runs the call's I/O on the selected device. When `attempt` finds a kept handle gone (the cable was
// pulled and put back since it was opened), the device is reopened once and `attempt` runs again, once:
// a second gone handle is final like any other failure, and the next call opens the device afresh.
template <typename Attempt>
bool onDevice(Chip& chip, Call& call, Attempt attempt) {
    bool reused = false;
    if (!beginOnDevice(chip, call, reused))
        return false;
    Outcome outcome = attempt();
    if (outcome == Outcome::Gone && reused) {
        if (!reopenDevice(chip, call))
            return false;
        outcome = attempt();
    }
    return endOnDevice(chip, call, outcome);
}

}  // namespace simpleio
