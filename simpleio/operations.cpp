/*
 * Turns the arguments of public calls into reports for the chip, and its replies back into the
 * public structures. An operation on a chip encodes the report it sends, if it has one, before it
 * queues for the chip's turn in onTurn, then does its I/O inside onDevice, where the first step
 * whose Outcome is not Done ends the work. Replies land in a local buffer and reach the caller's
 * structures only after onTurn has returned true. Listing works on no single chip, so it takes no
 * turn.
 */
#include "operations.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "checks.h"
#include "exchange.h"
#include "ports.h"

namespace simpleio {

namespace cmd = commands;

namespace {

// Every field of the public configuration beside the setting it is: the one place where the two meet.
template <typename Visit>
void eachField(Visit visit) {
    using C = SimpleIOConfiguration;
    using S = cmd::Settings;
    // Both conversions below walk these pairs, so a field left out here still compiles but is
    // copied in neither direction.
    visit(&C::ioMap, &S::ioMap);
    visit(&C::baudRate, &S::baudRate);
    visit(&C::baudDivisor, &S::divisor);
    visit(&C::rxLedMode, &S::rxLedMode);
    visit(&C::txLedMode, &S::txLedMode);
    visit(&C::hardwareFlow, &S::hardwareFlow);
    visit(&C::usbConfiguredPin, &S::usbConfiguredPin);
    visit(&C::suspendPin, &S::suspendPin);
    visit(&C::invertPolarity, &S::invertPolarity);
    visit(&C::defaultOutputs, &S::defaultOutputs);
    visit(&C::ledBlinkSlow, &S::ledBlinkSlow);
}

// Copies UTF-8 text into a fixed field, cut at a character boundary so that it stays valid UTF-8.
void copyText(char* field, std::size_t size, const std::string& text) {
    // One byte is kept for the terminator, so size must be at least 1: with 0, size - 1 would
    // wrap.
    std::size_t length = std::min(text.size(), size - 1);
    if (length < text.size()) {
        // text[length] is the first byte dropped; while it is a continuation byte, the cut would
        // split a character. With size 4 and "abé" (61 62 C3 A9), length starts at 3, sees A9,
        // steps back to 2, sees C3 and stops, leaving "ab".
        while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80)
            --length;
    }
    std::memcpy(field, text.data(), length);
    field[length] = '\0';
}

void decodeInto(const std::vector<std::uint8_t>& reply, SimpleIOConfiguration* configuration,
                std::uint8_t* portValue) {
    if (configuration != nullptr)
        *configuration = configurationOf(cmd::decodeReadAll(reply));
    if (portValue != nullptr)
        *portValue = cmd::portValueOf(reply);
}

}  // namespace

cmd::Settings settingsOf(const SimpleIOConfiguration& configuration) {
    cmd::Settings settings;
    eachField([&](auto field, auto setting) { settings.*setting = configuration.*field; });
    return settings;
}

SimpleIOConfiguration configurationOf(const cmd::Settings& settings) {
    SimpleIOConfiguration configuration{};
    eachField([&](auto field, auto setting) { configuration.*field = settings.*setting; });
    return configuration;
}

void fillDevice(SimpleIODevice& out, const hid::DeviceInfo& in) {
    // Starts from an empty entry, so nothing the caller's memory held before survives in it.
    out = SimpleIODevice{};
    copyText(out.path, sizeof out.path, in.path);
    out.vendorId = in.vendorId;
    out.productId = in.productId;
    copyText(out.serialNumber, sizeof out.serialNumber, in.serialNumber);
    copyText(out.manufacturer, sizeof out.manufacturer, in.manufacturer);
    copyText(out.product, sizeof out.product, in.product);
    out.usagePage = in.usagePage;
    out.usage = in.usage;
    out.refused = standardInputDevice(in.usagePage, in.usage) != nullptr;
    const ports::Owner owner = ports::owner(in.path, in.vendorId, in.productId, in.serialNumber);
    copyText(out.serialPort, sizeof out.serialPort, owner.serialPort);
    copyText(out.driver, sizeof out.driver, owner.driver);
}

bool configureWanted(Chip& chip, const SimpleIOConfiguration* wanted, SimpleIOConfiguration* confirmed,
                     std::uint8_t* portValue) {
    if (!checks::given(wanted, "configuration"))
        return false;
    const cmd::Settings settings = settingsOf(*wanted);
    // Settings that fail the check end the call here, before it queues for the chip or sends
    // anything.
    return checks::settingsValid(settings) && configureChip(chip, settings, confirmed, portValue);
}

bool configureChip(Chip& chip, const cmd::Settings& settings, SimpleIOConfiguration* confirmed,
                   std::uint8_t* portValue) {
    const cmd::Report report = cmd::encodeConfigure(settings);
    Call call(kConfigureReports);
    std::vector<std::uint8_t> reply;
    const bool ok = onTurn(chip, call, false, [&] {
        return onDevice(chip, call, [&] {
            // Input left from earlier must go first, or readAll could take it for the answer to
            // this call's READ_ALL.
            if (const Outcome drained = drainStaleInput(chip, call); drained != Outcome::Done)
                return drained;
            if (const Outcome sent = sendReport(chip, call, report, "CONFIGURE"); sent != Outcome::Done)
                return sent;
            // From here CONFIGURE has gone out: no failure may lead to sending it again.
            if (const Outcome read = readAll(chip, call, reply); read != Outcome::Done)
                return read == Outcome::Gone ? Outcome::Failed : read;
            // The reply is compared with the very report that was sent, so true means the chip
            // read back what was asked, not merely that the write went through.
            const cmd::ReplyCheck check = cmd::checkReadAllReply(reply, report);
            if (check != cmd::ReplyCheck::Match) {
                call.failure = {SIMPLEIO_ERROR_MISMATCH, "the MCP2200 " + chipText(chip) +
                                                             " did not confirm the configuration: " +
                                                             cmd::describeReplyCheck(check, reply, report)};
                return Outcome::Failed;
            }
            return Outcome::Done;
        });
    });
    // On failure neither output is written; the caller's values stay as they were.
    if (ok)
        decodeInto(reply, confirmed, portValue);
    return ok;
}

// Nothing is read back, so true says only that the report was sent. For a whole port the caller
// passes complementary masks: 0xA5 gives set 0xA5 and clear 0x5A.
bool sendPins(Chip& chip, std::uint8_t set, std::uint8_t clear) {
    const cmd::Report report = cmd::encodeSetClear(set, clear);
    Call call(kPinReports);
    return onTurn(chip, call, false, [&] {
        return onDevice(chip, call, [&] { return sendReport(chip, call, report, "SET_CLEAR_OUTPUT"); });
    });
}

bool readBack(Chip& chip, SimpleIOConfiguration* configuration, std::uint8_t* portValue) {
    Call call(kReadAllReports);
    std::vector<std::uint8_t> reply;
    const bool ok = onTurn(chip, call, false, [&] {
        return onDevice(chip, call, [&] {
            if (const Outcome drained = drainStaleInput(chip, call); drained != Outcome::Done)
                return drained;
            // Reading changes no setting, so Gone is passed on as it is here, where configureChip
            // must turn it into Failed.
            return readAll(chip, call, reply);
        });
    });
    if (ok)
        decodeInto(reply, configuration, portValue);
    return ok;
}

int listInto(std::uint16_t vendorId, std::uint16_t productId, SimpleIODevice* devices, int capacity) {
    // A null array is accepted with capacity 0, which lets a caller ask for the count alone.
    if (capacity < 0 || (devices == nullptr && capacity > 0)) {
        fail(SIMPLEIO_ERROR_ARGUMENT,
             "no room given for the list (capacity " + std::to_string(capacity) + ")");
        return -1;
    }
    std::vector<hid::DeviceInfo> found;
    Failure failure;
    if (!listInterfaces(vendorId, productId, found, failure)) {
        fail(std::move(failure));
        return -1;
    }
    const std::size_t filled = std::min(found.size(), static_cast<std::size_t>(capacity));
    for (std::size_t i = 0; i < filled; ++i)
        fillDevice(devices[i], found[i]);
    succeed();
    // Returns how many were found, not how many were filled in: 5 found with capacity 2 fills two
    // entries and returns 5, so the caller can tell that the list was cut.
    return static_cast<int>(std::min<std::size_t>(found.size(), 0x7FFFFFFF));
}

}  // namespace simpleio
