// Chips as handles: the shipped library over the simulated bus, several chips at once. Each case asserts
// on what every chip on the bus ended up with and on its own log of commands.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simchip.h"
#include "simpleio.h"
#include "within_bound.h"

namespace {

using namespace std::chrono_literals;

// The logs expected in the two-thread case spell these ids out as 04D8:00DF, so different factory
// ids would fail that case even though every call worked.
constexpr std::uint16_t kVid = SIMPLEIO_FACTORY_VENDOR_ID;
constexpr std::uint16_t kPid = SIMPLEIO_FACTORY_PRODUCT_ID;

// Closes the handle when the case ends, however it ends.
struct Opened {
    SimpleIOChip* chip;
    // A failed open leaves null here, and closing null is itself a refused call, so it is skipped.
    // A copy of this object would close the same handle a second time; keep one object per handle.
    ~Opened() {
        if (chip != nullptr)
            SimpleIOClose(chip);
    }
    operator SimpleIOChip*() const { return chip; }
};

class Handles : public ::testing::Test {
  protected:
    void TearDown() override {
        // Runs while `bus` still exists, because gtest destroys the fixture only after TearDown.
        // It also puts the ids back when a case stops early with others selected, as the listing
        // case may with 0x1234 and 0x5678.
        ASSERT_TRUE(InitMCP2200(kVid, kPid));  // the default chip lets go of its device too
    }

    // Outlives the chips and handles of a case, which are locals of the test body. Within a body
    // the handles are declared after the chips, so they are closed before their chips leave the
    // bus.
    simchip::ScopedBus bus;
};

// ---- opening

struct OpenCase {
    const char* name;
    std::uint16_t vendorId, productId;
    const char* serialNumber;
    // A flag and not a path, because the node is known only once the chip has been plugged in,
    // long after this table is built.
    bool byNodeOfB2;            // open by the node of the second chip
    // Selects the branch of the test: with nullptr the open must fail with `refusal`; otherwise
    // `refusal` is not looked at and the chip named here must be the one that reacts.
    const char* opens;          // the serial number of the chip opened, or nullptr
    SimpleIOErrorKind refusal;  // when none is
};

class Open : public Handles, public ::testing::WithParamInterface<OpenCase> {};

// Runs once per row with three devices on the bus, in the order KBD, A1, B2. The order matters: a
// search by ids alone meets the keyboard first.
TEST_P(Open, FindsExactlyTheChipAskedFor) {
    const OpenCase& c = GetParam();
    // A keyboard with the chip's own ids comes first on the bus: it is never opened.
    simchip::Attached keyboard =
        simchip::Builder().kind(simchip::Kind::Keyboard).ids(kVid, kPid).serialNumber("KBD").plug();
    simchip::Attached a = simchip::Builder().serialNumber("A1").plug();
    simchip::Attached b = simchip::Builder().serialNumber("B2").plug();
    const std::string node = b->state().path;

    // A null node means the search is not narrowed by node. The pointer from `node` stays valid
    // because the string lives to the end of the case.
    Opened chip{SimpleIOOpen(c.vendorId, c.productId, c.serialNumber, c.byNodeOfB2 ? node.c_str() : nullptr)};

    if (c.opens == nullptr) {
        EXPECT_EQ(chip.chip, nullptr);
        EXPECT_EQ(SimpleIOLastErrorKind(), c.refusal) << SimpleIOLastError();
        EXPECT_STRNE(SimpleIOLastError(), "");
    } else {
        ASSERT_NE(chip.chip, nullptr) << SimpleIOLastError();
        SimpleIODevice device{};
        ASSERT_TRUE(SimpleIOChipDevice(chip, &device));
        EXPECT_STREQ(device.serialNumber, c.opens);
        EXPECT_FALSE(device.refused);
        EXPECT_STREQ(device.serialPort, "");
        // The device record only says which chip was opened; a pin write proves it. The latch of
        // the expected chip must show the bit, whatever the record claims.
        ASSERT_TRUE(SimpleIOChipSetClear(chip, 0x01, 0x00)) << SimpleIOLastError();
        simchip::Attached& reached = std::string(c.opens) == "A1" ? a : b;
        EXPECT_EQ(reached->state().latch, 0x01);
        EXPECT_EQ(device.path, reached->state().path);
    }
    EXPECT_EQ(keyboard->state().counters.opens, 0U);
    // Opening by itself sends no report, so the sum is exactly the one SetClear above: 1 for an
    // opened chip on either side, 0 when the open was refused.
    EXPECT_EQ(a->state().counters.reportsWritten + b->state().counters.reportsWritten, c.opens ? 1U : 0U);
}

// NOT_FOUND means nothing matched; REFUSED means the match was a device that must not be opened.
// So "C3" is not found while "KBD" is refused, and "A1" with the node of B2 is not found although
// each exists alone. An id of zero is no wildcard: it matches nothing.
const OpenCase kOpenCases[] = {
    // The first with the ids is the keyboard, refused as by the process-wide operations; a chip is
    // reached by its serial number or node.
    {"FirstWithTheIds", kVid, kPid, nullptr, false, nullptr, SIMPLEIO_ERROR_REFUSED},
    {"EmptySerialIsAny", kVid, kPid, "", false, nullptr, SIMPLEIO_ERROR_REFUSED},
    {"BySerialNumberA1", kVid, kPid, "A1", false, "A1", SIMPLEIO_OK},
    {"BySerialNumber", kVid, kPid, "B2", false, "B2", SIMPLEIO_OK},
    {"ByNode", kVid, kPid, nullptr, true, "B2", SIMPLEIO_OK},
    {"SerialAndNodeMustBothMatch", kVid, kPid, "A1", true, nullptr, SIMPLEIO_ERROR_NOT_FOUND},
    {"TheKeyboardBySerial", kVid, kPid, "KBD", false, nullptr, SIMPLEIO_ERROR_REFUSED},
    {"UnknownSerial", kVid, kPid, "C3", false, nullptr, SIMPLEIO_ERROR_NOT_FOUND},
    {"VendorIdZero", 0, kPid, nullptr, false, nullptr, SIMPLEIO_ERROR_NOT_FOUND},
    {"ProductIdZero", kVid, 0, nullptr, false, nullptr, SIMPLEIO_ERROR_NOT_FOUND},
    {"OtherIds", kVid, 0x00DE, nullptr, false, nullptr, SIMPLEIO_ERROR_NOT_FOUND},
};

// gtest appends the row's name to the test's name, so names must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Handles, Open, ::testing::ValuesIn(kOpenCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Handles, AChipThatRefusesOpeningOrATooLongSerialNumberGivesNoHandle) {
    simchip::Attached chip = simchip::Builder().plug();
    chip->inject(simchip::Fault::RefuseOpen);
    EXPECT_EQ(SimpleIOOpen(kVid, kPid, nullptr, nullptr), nullptr);
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ACCESS) << SimpleIOLastError();
    // Without this the second open could fail for the injected fault and say nothing about the
    // serial number.
    chip->clearFault();
    // SIMPLEIO_TEXT_SIZE characters, with the terminator not yet counted. Such a serial number
    // must be reported as a bad argument, not searched for and reported as not found.
    const std::string tooLong(SIMPLEIO_TEXT_SIZE, 'S');
    EXPECT_EQ(SimpleIOOpen(kVid, kPid, tooLong.c_str(), nullptr), nullptr);
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT);
    EXPECT_EQ(chip->state().counters.opens, 0U);
}

// ---- a handle's life

TEST_F(Handles, AClosedUnknownOrNullHandleIsRefusedByEveryFunctionAndNeverReused) {
    simchip::Attached chip = simchip::Builder().plug();
    SimpleIOChip* first = SimpleIOOpen(kVid, kPid, nullptr, nullptr);
    ASSERT_NE(first, nullptr) << SimpleIOLastError();
    // Closed before the next open on purpose: a library that recycled its handle values would have
    // this one free to give out again.
    ASSERT_TRUE(SimpleIOClose(first));
    SimpleIOChip* second = SimpleIOOpen(kVid, kPid, nullptr, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "a closed handle's value came back";

    SimpleIOConfiguration config{};
    // A plausible rate, so that a refused Configure is down to the handle and not to its other
    // arguments.
    config.baudRate = 9600;
    SimpleIODevice device{};
    std::uint8_t byte = 0;
    // Starts at a value no one-byte write can report, so the later check for 0 proves that the
    // refused WriteEeprom set it.
    std::uint32_t written = 99;
    const std::vector<std::pair<const char*, std::function<bool(SimpleIOChip*)>>> calls = {
        {"Close", [](SimpleIOChip* h) { return SimpleIOClose(h); }},
        {"Device", [&](SimpleIOChip* h) { return SimpleIOChipDevice(h, &device); }},
        {"Configure", [&](SimpleIOChip* h) { return SimpleIOChipConfigure(h, &config, nullptr, nullptr); }},
        {"ReadAll", [&](SimpleIOChip* h) { return SimpleIOChipReadAll(h, &config, &byte); }},
        {"SetClear", [](SimpleIOChip* h) { return SimpleIOChipSetClear(h, 1, 0); }},
        {"WritePort", [](SimpleIOChip* h) { return SimpleIOChipWritePort(h, 0xFF); }},
        {"ReadEeprom", [&](SimpleIOChip* h) { return SimpleIOChipReadEeprom(h, 0, &byte, 1); }},
        {"WriteEeprom", [&](SimpleIOChip* h) { return SimpleIOChipWriteEeprom(h, 0, &byte, 1, &written); }},
        {"ReadEepromByte", [&](SimpleIOChip* h) { return SimpleIOChipReadEepromByte(h, 0, &byte); }},
        {"WriteEepromByte", [](SimpleIOChip* h) { return SimpleIOChipWriteEepromByte(h, 0, 1); }},
    };
    const unsigned reportsBefore = chip->state().counters.reportsWritten;
    // A closed handle, null, and a value no open returned. The last is not a usable address, so
    // the library has to check the value against the handles it knows before following it;
    // otherwise the case would crash here. Three handles through ten functions make 30 refusals.
    for (SimpleIOChip* bad :
         {first, static_cast<SimpleIOChip*>(nullptr), reinterpret_cast<SimpleIOChip*>(0x5EED)}) {
        for (const auto& [name, call] : calls) {
            EXPECT_FALSE(call(bad)) << name;
            EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT) << name;
        }
    }
    EXPECT_EQ(written, 0U);
    EXPECT_EQ(chip->state().counters.reportsWritten, reportsBefore) << "a refused handle reached the chip";
    // The second handle was open throughout those refusals and must still reach the chip. Its bit
    // stays in the latch after the close below.
    EXPECT_TRUE(SimpleIOChipSetClear(second, 0x04, 0)) << "another handle's refusals touched this one";
    EXPECT_TRUE(SimpleIOClose(second));
    EXPECT_FALSE(SimpleIOClose(second));
    EXPECT_EQ(chip->state().latch, 0x04);
}

TEST_F(Handles, AnUnpluggedChipFailsCleanlyAndItsHandleWorksAgainWhenItComesBack) {
    simchip::Attached mine = simchip::Builder().serialNumber("A1").plug();
    simchip::Attached other = simchip::Builder().serialNumber("B2").plug();
    Opened chip{SimpleIOOpen(kVid, kPid, nullptr, nullptr)};  // the first: A1
    ASSERT_NE(chip.chip, nullptr) << SimpleIOLastError();
    ASSERT_TRUE(SimpleIOChipSetClear(chip, 0x01, 0));

    mine->unplug();
    // Twice, because the first call discovers the loss and the second starts after that failure.
    // Either kind of error will do, but both calls must end within the bound and neither may fall
    // through to B2.
    for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(
            withinBound("pins on an unplugged chip", [&] { return SimpleIOChipSetClear(chip, 0x02, 0); }));
        const SimpleIOErrorKind kind = SimpleIOLastErrorKind();
        EXPECT_TRUE(kind == SIMPLEIO_ERROR_NOT_FOUND || kind == SIMPLEIO_ERROR_IO) << SimpleIOLastError();
    }
    EXPECT_EQ(other->state().counters.reportsWritten, 0U) << "the handle moved to another chip with the same ids";

    mine->replug();
    EXPECT_TRUE(SimpleIOChipSetClear(chip, 0x02, 0)) << SimpleIOLastError();
    // 0x02 and not 0x03: the replugged chip starts its latch afresh, so the bit set before the
    // unplug is gone. The second replug shows the same, with 0x04 and not 0x06.
    EXPECT_EQ(mine->state().latch, 0x02);
    EXPECT_EQ(other->state().counters.reportsWritten, 0U);

    // A cable pulled and put back between two calls: the call reopens once and goes through.
    mine->replug();
    EXPECT_TRUE(SimpleIOChipSetClear(chip, 0x04, 0)) << SimpleIOLastError();
    EXPECT_EQ(mine->state().latch, 0x04);
}

// ---- several chips at once

// Each thread drives its own chip through its own handle with calls only it makes; each chip's log must
// then be exactly that thread's calls, each report once, in its order.
TEST_F(Handles, TwoThreadsDriveTwoChipsThroughTwoHandlesAtOnce) {
    simchip::Attached a = simchip::Builder().serialNumber("A1").config({.ioMap = 0x00}).plug();
    simchip::Attached b = simchip::Builder().serialNumber("B2").config({.ioMap = 0x00}).plug();
    constexpr int kRounds = 40;
    std::atomic<int> ready{0};
    const auto drive = [&](const char* serial, std::uint8_t ioMap, std::uint32_t baud, std::uint8_t pins,
                           std::vector<std::string>& failures) {
        Opened chip{SimpleIOOpen(kVid, kPid, serial, nullptr)};
        if (chip.chip == nullptr) {
            failures.push_back(SimpleIOLastError());
            return;
        }
        ++ready;
        while (ready.load() < 2) {
        }
        SimpleIOConfiguration wanted{};
        wanted.ioMap = ioMap;
        wanted.baudRate = baud;
        for (int i = 0; i < kRounds; ++i) {
            SimpleIOConfiguration confirmed{};
            // The pins are sent only when the configuration was confirmed with this thread's own
            // map. A read-back taken from the other chip would carry 0xF0 in place of 0x0F, or the
            // reverse, and count as a failure.
            const bool ok =
                withinBound("configure",
                            [&] { return SimpleIOChipConfigure(chip, &wanted, &confirmed, nullptr); }) &&
                confirmed.ioMap == ioMap && withinBound("pins", [&] {
                    // Set and clear together cover all eight bits, so the port ends as exactly
                    // `pins`. The complement is an int and is cut back to a byte: for 0x30 it is
                    // 0xCF, logged as 0b11001111.
                    return SimpleIOChipSetClear(chip, pins, static_cast<std::uint8_t>(~pins));
                });
            if (!ok)
                failures.push_back(SimpleIOLastError());
        }
    };
    std::vector<std::string> failuresA, failuresB;
    // The two threads differ in every value, so a report that strayed to the other chip shows in
    // both logs. Each has its own failure list and needs no lock; std::ref is required because
    // std::thread copies its arguments.
    std::thread ta(drive, "A1", 0x0F, 9600, 0x30, std::ref(failuresA));
    std::thread tb(drive, "B2", 0xF0, 19200, 0x0C, std::ref(failuresB));
    ta.join();
    tb.join();
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(failuresA.empty()) << failuresA.front();
    EXPECT_TRUE(failuresB.empty()) << failuresB.front();

    // Each round leaves three lines, 120 in all for 40 rounds. Comparing whole logs catches a
    // lost, repeated or reordered report as well as a wrong one.
    const auto expectedLog = [](const std::string& configure, const std::string& pins) {
        std::vector<std::string> lines;
        for (int i = 0; i < kRounds; ++i) {
            lines.push_back("chip 04D8:00DF: configure " + configure);
            lines.push_back("chip 04D8:00DF: read_all");
            lines.push_back("chip 04D8:00DF: pins " + pins);
        }
        return lines;
    };
    EXPECT_EQ(a->log(), expectedLog("io_map=0b00001111 baud=9600 rx_led=off tx_led=off flow=off",
                                    "set=0b00110000 clear=0b11001111 port=0b00110000"));
    EXPECT_EQ(b->log(), expectedLog("io_map=0b11110000 baud=19200 rx_led=off tx_led=off flow=off",
                                    "set=0b00001100 clear=0b11110011 port=0b00001100"));
}

// A write blocked on one chip holds up that chip's calls only: the other chip's handle, and the default
// chip, go on as if nothing happened.
TEST_F(Handles, AStalledChipHoldsUpNoOtherChip) {
    simchip::Attached stuck = simchip::Builder().serialNumber("A1").plug();
    simchip::Attached fine = simchip::Builder().serialNumber("B2").plug();
    Opened first{SimpleIOOpen(kVid, kPid, "A1", nullptr)};
    Opened second{SimpleIOOpen(kVid, kPid, "B2", nullptr)};
    ASSERT_NE(first.chip, nullptr);
    ASSERT_NE(second.chip, nullptr);
    // Makes B2 the default chip, so the SetPin below goes to the chip that `second` also drives.
    ASSERT_TRUE(SimpleIOSelectSerial("B2"));
    stuck->stallWrites(2000ms);

    EXPECT_FALSE(withinBound("stalled", [&] { return SimpleIOChipSetClear(first, 0x01, 0); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_TIMEOUT) << SimpleIOLastError();
    // The write from the call before is still held, so this one is turned away as BUSY instead of
    // timing out in its turn.
    EXPECT_FALSE(SimpleIOChipSetClear(first, 0x01, 0));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_BUSY) << SimpleIOLastError();

    EXPECT_TRUE(SimpleIOChipSetClear(second, 0x02, 0)) << SimpleIOLastError();
    EXPECT_TRUE(SetPin(3)) << SimpleIOLastError();
    std::uint8_t port = 0;
    EXPECT_TRUE(SimpleIOChipReadAll(second, nullptr, &port)) << SimpleIOLastError();
    // 0x02 from the handle and bit 3, 0x08, from SetPin on the default chip: both got through
    // while the other chip was stalled.
    EXPECT_EQ(fine->state().latch, 0x0A);

    // Once the stall is over the stuck chip's handle works again, and the stalled report never arrived.
    const auto until = std::chrono::steady_clock::now() + 10s;
    bool back = false;
    while (!back && std::chrono::steady_clock::now() < until) {
        back = SimpleIOChipSetClear(first, 0x04, 0);
        if (!back) {
            ASSERT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_BUSY) << SimpleIOLastError();
            std::this_thread::sleep_for(5ms);
        }
    }
    EXPECT_TRUE(back);
    // 0x05 would mean that the 0x01 of the stalled call had arrived after all.
    EXPECT_EQ(stuck->state().latch, 0x04);
}

// ---- listing without the process-wide selection, and configure's read-back

TEST_F(Handles, ListChipsLeavesTheSelectionAloneAndSaysWhichAreRefused) {
    simchip::Attached keyboard =
        simchip::Builder().kind(simchip::Kind::Keyboard).ids(kVid, kPid).serialNumber("KBD").plug();
    simchip::Attached chip = simchip::Builder().serialNumber("A1").plug();
    // Selects ids that nothing on the bus has. SimpleIOListDevices must still find 0 devices after
    // the calls to SimpleIOListChips, which would not hold if they had changed the selection.
    ASSERT_TRUE(InitMCP2200(0x1234, 0x5678));

    SimpleIODevice listed[3]{};
    ASSERT_EQ(SimpleIOListChips(kVid, kPid, listed, 3), 2) << SimpleIOLastError();
    EXPECT_STREQ(listed[0].serialNumber, "KBD");
    EXPECT_TRUE(listed[0].refused);
    EXPECT_STREQ(listed[1].serialNumber, "A1");
    EXPECT_FALSE(listed[1].refused);
    // No match is a count of 0, not an error. A null array with room claimed for one entry is an
    // error, -1.
    EXPECT_EQ(SimpleIOListChips(0, kPid, listed, 3), 0);
    EXPECT_EQ(SimpleIOListChips(kVid, kPid, nullptr, 1), -1);
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT);

    EXPECT_EQ(SimpleIOListDevices(listed, 3), 0) << "the selection moved";
    ASSERT_TRUE(InitMCP2200(kVid, kPid));
    ASSERT_EQ(SimpleIOListDevices(listed, 3), 2);
    EXPECT_TRUE(listed[0].refused);
    EXPECT_FALSE(listed[1].refused);
}

// The read-back that confirmed a configuration is handed back, so no second READ_ALL is needed.
TEST_F(Handles, ConfigureHandsBackTheReadBackThatConfirmedIt) {
    simchip::Attached chip = simchip::Builder().serialNumber("A1").inputLevels(0xC0).plug();
    SimpleIOConfiguration wanted{};
    wanted.ioMap = 0xF0;
    wanted.baudRate = 115200;
    wanted.rxLedMode = SIMPLEIO_LED_TOGGLE;
    wanted.txLedMode = SIMPLEIO_LED_BLINK_SLOW;
    wanted.hardwareFlow = true;
    wanted.defaultOutputs = 0x05;
    // Run for both ways of configuring, against the same chip. The log is cleared first so that
    // each run counts its own two commands. A failed ASSERT leaves only this lambda, so the other
    // run still takes place.
    const auto check = [&](const char* how,
                           const std::function<bool(SimpleIOConfiguration*, std::uint8_t*)>& configure) {
        chip->clearLog();
        SimpleIOConfiguration confirmed{};
        std::uint8_t port = 0xAA;
        ASSERT_TRUE(configure(&confirmed, &port)) << how << ": " << SimpleIOLastError();
        EXPECT_EQ(chip->log().size(), 2U) << how << ": configure, read_all and nothing else";
        EXPECT_EQ(confirmed.ioMap, chip->state().config.ioMap) << how;
        EXPECT_EQ(confirmed.baudDivisor, chip->state().config.divisor) << how;
        // The rate the divisor really gives, not the one asked for: 12 MHz / 115200 is 104.17, and
        // 12 MHz / 104 is 115384.6, rounded to 115385.
        EXPECT_EQ(confirmed.baudRate, 115385U) << how;
        EXPECT_EQ(confirmed.rxLedMode, SIMPLEIO_LED_TOGGLE) << how;
        EXPECT_EQ(confirmed.txLedMode, SIMPLEIO_LED_BLINK_SLOW) << how;
        EXPECT_TRUE(confirmed.hardwareFlow) << how;
        // Not set in `wanted`: it comes back true because the transmit LED was asked to blink
        // slowly.
        EXPECT_TRUE(confirmed.ledBlinkSlow) << how;
        EXPECT_EQ(confirmed.defaultOutputs, 0x05) << how;
        EXPECT_EQ(port, chip->state().pinLevels) << how;
    };
    Opened handle{SimpleIOOpen(kVid, kPid, "A1", nullptr)};
    ASSERT_NE(handle.chip, nullptr);
    check("a handle", [&](SimpleIOConfiguration* c, std::uint8_t* p) {
        return SimpleIOChipConfigure(handle, &wanted, c, p);
    });
    check("process-wide", [&](SimpleIOConfiguration* c, std::uint8_t* p) {
        return SimpleIOConfigureConfirmed(&wanted, c, p);
    });

    // A configuration the chip does not confirm hands back nothing.
    chip->inject(simchip::Fault::NoReply);
    SimpleIOConfiguration untouched{};
    // A marker that differs from the wanted 0xF0, so a failed call that wrote to its output would
    // be noticed.
    untouched.ioMap = 0x5A;
    EXPECT_FALSE(SimpleIOChipConfigure(handle, &wanted, &untouched, nullptr));
    EXPECT_EQ(untouched.ioMap, 0x5A);
}

}  // namespace
