#include "exchange.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <span>
#include <string>

#include "hex.h"
#include "writer.h"

namespace simpleio {

namespace cmd = commands;

namespace {

// Larger than any report, so that an oversized reply is seen whole rather than cut to look valid.
constexpr std::size_t kReadBufferSize = 64;

std::string msText(Clock::duration duration) {
    return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) + " ms";
}

}  // namespace

Outcome sendReport(Chip& chip, Call& call, const cmd::Report& report, const char* name) {
    const auto begun = Clock::now();
    if (begun >= call.deadline) {  // a write begun now could only end after the call has returned
        call.failure = {SIMPLEIO_ERROR_TIMEOUT, "no time was left to send " + std::string(name) + " to " +
                                                    chipText(chip) + " within the 1 s bound (" +
                                                    msText(begun - call.started) +
                                                    " since the call's start); it was not sent"};
        return Outcome::Failed;
    }
    int errorNumber = 0;
    switch (chip.writer().write(chip.device, report.data(), report.size(), call.deadline, errorNumber)) {
        case Writer::Result::Written:
            return Outcome::Done;
        case Writer::Result::Pending:
            call.failure = {SIMPLEIO_ERROR_TIMEOUT,
                            "the MCP2200 " + chipText(chip) + " did not take the " + name +
                                " report within " + msText(Clock::now() - begun) +
                                "; the write is still blocked in the kernel, so the report may still arrive, "
                                "and calls fail until the write ends"};
            return Outcome::Pending;
        case Writer::Result::Failed:
            break;
    }
    const std::string reason =
        errorNumber != 0 ? systemErrorText(errorNumber) : std::string("the system gave no reason");
    call.failure = {SIMPLEIO_ERROR_IO,
                    "sending " + std::string(name) + " to " + chipText(chip) + " failed: " + reason};
    if (errorNumber == ENODEV)
        return Outcome::Gone;
    if (errorNumber == ETIMEDOUT)
        call.failure.kind = SIMPLEIO_ERROR_TIMEOUT;
    return Outcome::Failed;
}

Outcome drainStaleInput(Chip& chip, Call& call) {
    const auto until = call.deadline - call.reserve;
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    for (unsigned drained = 0;; ++drained) {
        const int got = hid::read(chip.device, buffer.data(), buffer.size(), 0);
        if (got == 0)
            return Outcome::Done;
        if (got < 0) {
            call.failure = {SIMPLEIO_ERROR_IO,
                            "reading from " + chipText(chip) + " failed: " + hid::lastReadError()};
            return Outcome::Gone;  // before anything was sent: safe to try once on a fresh handle
        }
        if (cmd::isReadAllReply({buffer.data(), static_cast<std::size_t>(got)}))
            chip.replyOwed = false;  // the reply a call gave up on, come at last
        if (Clock::now() >= until) {
            call.failure = {SIMPLEIO_ERROR_TIMEOUT,
                            "the MCP2200 " + chipText(chip) +
                                " keeps sending input: " + std::to_string(drained + 1) +
                                " stale reports drained in " + msText(Clock::now() - call.started) +
                                " and more still coming; nothing was sent"};
            return Outcome::Failed;
        }
    }
}

Outcome awaitReply(Chip& chip, Call& call, const Expected& expected, std::vector<std::uint8_t>& reply) {
    const auto sentAt = Clock::now();
    std::array<std::uint8_t, kReadBufferSize> buffer{};
    unsigned skipped = 0;
    std::string firstSkipped;
    for (;;) {
        const int got = hid::read(chip.device, buffer.data(), buffer.size(), call.msLeft());
        if (got < 0) {
            call.failure = {SIMPLEIO_ERROR_IO, "reading the " + expected.name + " reply from " +
                                                   chipText(chip) + " failed: " + hid::lastReadError()};
            return Outcome::Failed;
        }
        const std::span<const std::uint8_t> report(buffer.data(), static_cast<std::size_t>(got));
        if (got > 0 && expected.isReply(report)) {
            if (report.size() != cmd::kReportSize) {
                call.failure = {SIMPLEIO_ERROR_MISMATCH, "the " + expected.name + " reply from " +
                                                             chipText(chip) + " is " + std::to_string(got) +
                                                             " bytes long, not " +
                                                             std::to_string(cmd::kReportSize)};
                return Outcome::Failed;
            }
            reply.assign(report.begin(), report.end());
            return Outcome::Done;
        }
        if (got > 0) {
            if (skipped++ == 0)
                firstSkipped = std::to_string(got) + " bytes starting " + kelvaro::hexBytes(report.first(1));
            if (call.msLeft() > 0)
                continue;
        }
        std::string text = "no reply to " + expected.name + " from " + chipText(chip) + " within " +
                           msText(Clock::now() - sentAt);
        if (skipped > 0) {
            text += " (" + std::to_string(skipped) + " other input report" + (skipped > 1 ? "s" : "") +
                    " skipped, the first " + firstSkipped + ")";
        }
        call.failure = {SIMPLEIO_ERROR_TIMEOUT, std::move(text)};
        return Outcome::Failed;
    }
}

namespace {

// How long a read-back that asked twice waits for the answer to its other request, so that the next
// call does not meet it.
constexpr std::chrono::milliseconds kQuiet{20};

// Sends READ_ALL and awaits its reply; a reply given up on may still come, which the chip notes.
Outcome askReadAll(Chip& chip, Call& call, std::vector<std::uint8_t>& reply) {
    if (const Outcome sent = sendReport(chip, call, cmd::encodeReadAll(), "READ_ALL"); sent != Outcome::Done)
        return sent;
    const Outcome read = awaitReply(chip, call, {"READ_ALL", cmd::isReadAllReply}, reply);
    if (read == Outcome::Failed && call.failure.kind == SIMPLEIO_ERROR_TIMEOUT)
        chip.replyOwed = true;  // it may still come, after this call has given up
    return read;
}

}  // namespace

Outcome readAll(Chip& chip, Call& call, std::vector<std::uint8_t>& reply) {
    // The reports carry no sequence number, and the chip answers in order. So while a reply that an
    // earlier call gave up on may still come, the first reply may be that one: this call asks twice and
    // takes the second reply, which can only answer one of its own requests.
    const bool askTwice = chip.replyOwed;
    if (askTwice) {
        if (const Outcome first = askReadAll(chip, call, reply); first != Outcome::Done)
            return first;
    }
    if (const Outcome read = askReadAll(chip, call, reply); read != Outcome::Done)
        return read;
    if (askTwice) {
        // If the first reply was the late one, the answer to this call's other request is on its way:
        // it is read now, while it is due, and dropped.
        std::array<std::uint8_t, kReadBufferSize> buffer{};
        const int wait = std::min<int>(call.msLeft(), static_cast<int>(kQuiet.count()));
        for (int got = 0; (got = hid::read(chip.device, buffer.data(), buffer.size(), wait)) > 0;) {
            if (cmd::isReadAllReply({buffer.data(), static_cast<std::size_t>(got)}))
                break;
        }
        chip.replyOwed = false;
    }
    return Outcome::Done;
}

namespace {

// Opens the chip, counting the search of the bus and the open against the call's time like its reports:
// a call left with less than half its reserve once the chip is open sends nothing.
bool openInTime(Chip& chip, Call& call) {
    const auto begun = Clock::now();
    if (!openDevice(chip, call.failure))
        return fail(std::move(call.failure));
    if (call.deadline - Clock::now() >= call.reserve / 2)
        return true;
    return fail(SIMPLEIO_ERROR_TIMEOUT, "finding and opening " + chipText(chip) + " took " +
                                            msText(Clock::now() - begun) + ", after the call had waited " +
                                            msText(begun - call.started) +
                                            " for its turn: too late to exchange its reports within the 1 s "
                                            "bound; nothing was sent");
}

}  // namespace

bool beginOnDevice(Chip& chip, Call& call, bool& reused) {
    const Writer& writer = chip.writer();
    if (writer.busy()) {
        return fail(SIMPLEIO_ERROR_BUSY, "an earlier report to " + idText(chip) +
                                             " has been blocked in the kernel for " +
                                             std::to_string(writer.busyFor().count()) +
                                             " ms (the chip is not taking reports); nothing was sent");
    }
    closeAbandoned(chip);
    reused = chip.device != nullptr;
    return reused || openInTime(chip, call);
}

bool reopenDevice(Chip& chip, Call& call) {
    closeDevice(chip);
    return openInTime(chip, call);
}

bool endOnDevice(Chip& chip, Call& call, Outcome outcome) {
    if (outcome == Outcome::Done)
        return succeed();
    dropDevice(chip, outcome == Outcome::Pending);
    return fail(std::move(call.failure));
}

}  // namespace simpleio
