// The READ_ALL reply check on arbitrary replies of 0 to 64 bytes. A reply is accepted exactly when it is
// a whole report (16 bytes, no more, no fewer), echoes READ_ALL and carries back the configuration block that
// was sent; the offsets are spelled out here rather than taken from the library's table, so a slip in the
// table shows.
//
// Input: 6 bytes choose the settings of the CONFIGURE that was sent, the rest is the reply.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "commands.h"
#include "hex.h"

namespace cmd = simpleio::commands;

namespace {

constexpr std::size_t kMaxReply = 64;

[[noreturn]] void fail(const char* what, std::span<const std::uint8_t> reply, cmd::ReplyCheck check) {
    std::fprintf(stderr, "%s (check %d, %zu-byte reply: %s)\n", what, static_cast<int>(check), reply.size(),
                 kelvaro::hexBytes(reply).c_str());
    std::abort();
}

cmd::Settings settingsFrom(const std::uint8_t* d) {
    constexpr std::uint32_t kLedCodes[] = {0, 1, 3, 4, 5};
    cmd::Settings s;
    s.ioMap = d[0];
    const std::uint32_t raw = std::uint32_t{d[1]} << 16 | std::uint32_t{d[2]} << 8 | d[3];
    s.baudRate = SIMPLEIO_MIN_BAUD_RATE + raw % (SIMPLEIO_MAX_BAUD_RATE - SIMPLEIO_MIN_BAUD_RATE + 1);
    s.rxLedMode = kLedCodes[d[4] % 5];
    s.txLedMode = kLedCodes[(d[4] / 5) % 5];
    s.hardwareFlow = (d[5] & 1) != 0;
    s.usbConfiguredPin = (d[5] & 2) != 0;
    s.suspendPin = (d[5] & 4) != 0;
    s.invertPolarity = (d[5] & 8) != 0;
    return s;
}

std::string hex(std::uint8_t value) {
    return "0x" + kelvaro::hex2(value);
}

// What the description of this reply must contain: its length when not 16, its byte 0 when it is no
// READ_ALL reply, else the first differing field read back and sent (the divisor in decimal), in the
// order the chip's configuration block lays them out.
std::string expectedMention(std::span<const std::uint8_t> reply, const cmd::Report& sent, bool whole,
                            bool echoes) {
    if (!whole) {
        return std::to_string(reply.size()) + " bytes long";
    }
    if (!echoes) {
        return "byte 0 is " + hex(reply[0]);
    }
    for (std::size_t at = 4; at < 8; ++at) {
        if (reply[at] != sent[at]) {
            return "reads back " + hex(reply[at]) + ", sent " + hex(sent[at]);
        }
    }
    const auto divisor = [](auto r) { return std::to_string((unsigned{r[8]} << 8) | r[9]); };
    if (reply[8] != sent[8] || reply[9] != sent[9]) {
        return "reads back " + divisor(reply) + ", sent " + divisor(sent);
    }
    return "matches";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    constexpr std::size_t kSettingsBytes = 6;
    if (size < kSettingsBytes) {
        return 0;
    }
    const cmd::Report sent = cmd::encodeConfigure(settingsFrom(data));
    const std::span<const std::uint8_t> reply(data + kSettingsBytes,
                                              std::min(size - kSettingsBytes, kMaxReply));

    const cmd::ReplyCheck check = cmd::checkReadAllReply(reply, sent);
    const bool whole = reply.size() == 16;
    const bool echoes = whole && reply[0] == 0x80;
    const bool sameBlock = echoes && std::equal(reply.begin() + 4, reply.begin() + 10, sent.begin() + 4);

    // The description (the user's last error) must name what is wrong with the values involved: read
    // under AddressSanitizer, it also shows that describing any reply reads nothing past it.
    const std::string mention = expectedMention(reply, sent, whole, echoes);
    if (cmd::describeReplyCheck(check, reply, sent).find(mention) == std::string::npos) {
        std::fprintf(stderr, "the description \"%s\" does not say \"%s\"\n",
                     cmd::describeReplyCheck(check, reply, sent).c_str(), mention.c_str());
        fail("description misses the fault", reply, check);
    }
    if ((check == cmd::ReplyCheck::Match) != sameBlock) {
        fail(sameBlock ? "refused a matching reply" : "accepted a reply that does not match", reply, check);
    }
    if ((check == cmd::ReplyCheck::WrongLength) != !whole) {
        fail("wrong-length verdict wrong", reply, check);
    }
    if ((check == cmd::ReplyCheck::NotReadAll) != (whole && !echoes)) {
        fail("not-READ_ALL verdict wrong", reply, check);
    }
    return 0;
}
