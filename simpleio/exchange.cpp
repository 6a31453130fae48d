#include "exchange.h"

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
    const std::string reason = errorNumber != 0 ? std::strerror(errorNumber) : hid::lastError(chip.device);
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
                            "reading from " + chipText(chip) + " failed: " + hid::lastError(chip.device)};
            return Outcome::Gone;  // before anything was sent: safe to try once on a fresh handle
        }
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
                                                   chipText(chip) +
                                                   " failed: " + hid::lastError(chip.device)};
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

Outcome readAll(Chip& chip, Call& call, std::vector<std::uint8_t>& reply) {
    if (const Outcome sent = sendReport(chip, call, cmd::encodeReadAll(), "READ_ALL"); sent != Outcome::Done)
        return sent;
    return awaitReply(chip, call, {"READ_ALL", cmd::isReadAllReply}, reply);
}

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
    if (!reused && !openDevice(chip, call.failure))
        return fail(std::move(call.failure));
    return true;
}

bool reopenDevice(Chip& chip, Call& call) {
    closeDevice(chip);
    if (!openDevice(chip, call.failure))
        return fail(std::move(call.failure));
    return true;
}

bool endOnDevice(Chip& chip, Call& call, Outcome outcome) {
    if (outcome == Outcome::Done)
        return succeed();
    dropDevice(chip, outcome == Outcome::Pending);
    return fail(std::move(call.failure));
}

}  // namespace simpleio
