// The simulated transport: the same seam as transport_hidapi.cpp, over the simulated bus. The operations
// serialise all calls, so the handle here needs no lock of its own; the bus locks the chip.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "simbus.h"
#include "transport.h"

namespace simpleio::transport {

namespace {

simchip::bus::Link g_link;

// How often a waiting read looks for a reply. Short against the reply deadline, long enough not to spin.
constexpr auto kPollStep = std::chrono::milliseconds(5);

const char* ioFailure(simchip::bus::IoResult result) {
    return result == simchip::bus::IoResult::Gone ? "No such device" : "Broken pipe";
}

}  // namespace

bool open(std::uint16_t vendorId, std::uint16_t productId, std::string& error) {
    close();
    switch (simchip::bus::open(vendorId, productId, g_link)) {
        case simchip::bus::OpenResult::Opened:
            return true;
        case simchip::bus::OpenResult::Refused:
            error = refusedOpenMessage(simchip::bus::kNode, "Permission denied");
            return false;
        case simchip::bus::OpenResult::NotFound:
            break;
    }
    error = notFoundMessage(vendorId, productId);
    return false;
}

void close() {
    g_link = {};
}

bool isOpen() {
    return g_link.chip != nullptr;
}

bool write(std::span<const std::uint8_t> report, std::string& error) {
    if (!isOpen()) {
        error = "the device is not open";
        return false;
    }
    const auto result = simchip::bus::write(g_link, report);
    if (result == simchip::bus::IoResult::Ok)
        return true;
    error = ioFailure(result);
    return false;
}

int read(std::span<std::uint8_t> buffer, int timeoutMs, std::string& error) {
    if (!isOpen()) {
        error = "the device is not open";
        return -1;
    }
    // A chip that never answers makes the caller wait the whole timeout, as the real one would.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    std::vector<std::uint8_t> reply;
    for (;;) {
        bool got = false;
        const auto result = simchip::bus::takeReply(g_link, reply, got);
        if (result != simchip::bus::IoResult::Ok) {
            error = ioFailure(result);
            return -1;
        }
        if (got) {
            const std::size_t length = std::min(reply.size(), buffer.size());
            std::copy_n(reply.begin(), length, buffer.begin());
            return static_cast<int>(length);
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            break;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(kPollStep, deadline - now));
    }
    if (timeoutMs > 0)
        simchip::bus::noteTimeout(g_link);
    return 0;
}

}  // namespace simpleio::transport
