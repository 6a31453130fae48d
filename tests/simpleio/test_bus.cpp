// The shipped device library on a simulated USB bus that behaves as a real one does: other devices on
// it, ids of 0, writes that stall in the kernel, chips that acknowledge, cables pulled mid-call.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "simchip.h"
#include "simpleio.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using simchip::Fault;

constexpr auto kBound = 1s;
constexpr std::uint16_t kVid = 0x04D8;
constexpr std::uint16_t kPid = 0x00DF;

bool configureDefaults() {
    return ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false);
}

// One operation, its result, the thread's error afterwards, and whether it kept the bound.
struct Outcome {
    bool ok = false;
    SimpleIOErrorKind kind = SIMPLEIO_OK;
    std::string error;
    Clock::duration took{};
};

// Stops the clock before asking for the error, and copies the text at once, since the next library
// call on this thread may replace it.
Outcome timed(const std::function<bool()>& call) {
    const auto start = Clock::now();
    Outcome outcome;
    outcome.ok = call();
    outcome.took = Clock::now() - start;
    outcome.kind = SimpleIOLastErrorKind();
    outcome.error = SimpleIOLastError();
    return outcome;
}

class Bus : public ::testing::Test {
  protected:
    // Runs before the case plugs its chips, so choosing ids must succeed with none present; a
    // missing device shows in a later call.
    void SetUp() override { ASSERT_TRUE(InitMCP2200(kVid, kPid)); }
    // The wait ends at the first SetPin that succeeds or fails with a kind other than BUSY, and at
    // the latest after 50 tries, about 5 s of sleep.
    void TearDown() override {
        InitMCP2200(kVid, kPid);  // drops the handle for the next case
        // A case that stalled a write leaves it blocked for a while: the next case starts once it ends.
        for (int i = 0; i < 50 && !SetPin(0) && SimpleIOLastErrorKind() == SIMPLEIO_ERROR_BUSY; ++i)
            std::this_thread::sleep_for(100ms);
    }

    // Returned unplugged and by value, so a case can override the ids or serial number before
    // plug().
    static simchip::Builder keyboard() {
        return simchip::Builder().kind(simchip::Kind::Keyboard).ids(0x046D, 0xC31C).serialNumber("KBD1");
    }

    // A fixture member, so it is there before SetUp and outlasts TearDown, both of which call the
    // library.
    simchip::ScopedBus bus;
};

// ---- which device is written to

struct SelectionCase {
    const char* name;
    std::uint16_t vendorId, productId;
    bool reachesChip;
};

class Selection : public Bus, public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(Selection, OnlyAnInterfaceWithBothIdsIsEverWritten) {
    const SelectionCase& c = GetParam();
    // A keyboard that an id of 0 would match comes first on the bus, and one of the chip's own vendor.
    simchip::Attached foreign = keyboard().plug();
    simchip::Attached sameVendor = keyboard().ids(kVid, 0x0001).serialNumber("KBD2").plug();
    simchip::Attached chip = simchip::Builder().serialNumber("A1").plug();

    ASSERT_TRUE(InitMCP2200(c.vendorId, c.productId));
    const Outcome configured = timed(configureDefaults);
    const Outcome set = timed([] { return SetPin(3); });

    EXPECT_EQ(configured.ok, c.reachesChip) << configured.error;
    EXPECT_EQ(set.ok, c.reachesChip) << set.error;
    EXPECT_EQ(foreign->state().counters.reportsWritten, 0U);
    EXPECT_EQ(sameVendor->state().counters.reportsWritten, 0U);
    // Two reports from the configure and one from SetPin.
    EXPECT_EQ(chip->state().counters.reportsWritten, c.reachesChip ? 3U : 0U);
    if (!c.reachesChip) {
        EXPECT_EQ(set.kind, SIMPLEIO_ERROR_NOT_FOUND);
        EXPECT_FALSE(set.error.empty());
    }
}

// hidapi's search takes an id of 0 as a wildcard. Here 0:0 would match all three devices, kVid:0
// the second keyboard and the chip, and 0:kPid the chip alone, yet these cases must reach nothing.
const SelectionCase kSelectionCases[] = {
    {"ExactIds", kVid, kPid, true},
    {"BothIdsZero", 0, 0, false},
    {"ProductIdZero", kVid, 0, false},
    {"VendorIdZero", 0, kPid, false},
    {"OtherProductOfTheVendor", kVid, 0x00DE, false},
};

INSTANTIATE_TEST_SUITE_P(Bus, Selection, ::testing::ValuesIn(kSelectionCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Bus, IdsOfZeroSayWhyNothingIsSelected) {
    simchip::Attached chip = simchip::Builder().plug();
    ASSERT_TRUE(InitMCP2200(0, 0));
    EXPECT_FALSE(SetPin(1));
    EXPECT_NE(std::string(SimpleIOLastError()).find("0000:0000 selects no device"), std::string::npos)
        << SimpleIOLastError();
    EXPECT_EQ(SimpleIOListDevices(nullptr, 0), 0);
}

// ---- misbehaving buses: outcome, error kind and the time bound

struct ConditionCase {
    const char* name;
    std::function<void(simchip::Chip&)> arrange;
    // When true, kind and errorMentions go unused: the error must be empty and the chip's I/O map
    // must be the new one.
    bool configureOk;
    SimpleIOErrorKind kind;     // of the failed configure
    const char* errorMentions;  // in the failed configure's error
    unsigned reportsReceived;   // by the chip during the configure
};

class Condition : public Bus, public ::testing::WithParamInterface<ConditionCase> {};

TEST_P(Condition, ConfigureTellsTheTruthWithinTheBound) {
    const ConditionCase& c = GetParam();
    // Starts with an I/O map unlike the 0x00 that configureDefaults sends, so finding 0x00
    // afterwards shows that the chip took the configuration.
    simchip::Attached chip = simchip::Builder().config({.ioMap = 0xFF, .divisor = 0x1234}).plug();
    // Faults go in before the configure, the first call here that needs the device, so they can
    // also strike the lookup and the open.
    c.arrange(*chip);

    const Outcome outcome = timed(configureDefaults);

    EXPECT_LT(outcome.took, kBound);
    EXPECT_EQ(outcome.ok, c.configureOk) << outcome.error;
    EXPECT_EQ(chip->state().counters.reportsWritten, c.reportsReceived);
    if (!c.configureOk) {
        EXPECT_EQ(outcome.kind, c.kind) << outcome.error;
        EXPECT_NE(outcome.error.find(c.errorMentions), std::string::npos) << outcome.error;
    } else {
        EXPECT_EQ(outcome.error, "");
        EXPECT_EQ(chip->state().config.ioMap, 0x00);
    }
}

// A healthy configure sends two reports, the settings and then READ_ALL. Absent and RefusedOpen
// stop before the first, so the chip counts 0; unplugAfter(1) lets the settings through and loses
// READ_ALL, so it counts 1. With no reply or only garbage both reports arrive and the wait runs
// out, which gives TIMEOUT rather than IO.
const ConditionCase kConditionCases[] = {
    {"Healthy", [](simchip::Chip&) {}, true, SIMPLEIO_OK, "", 2},
    {"AcknowledgesEveryCommand", [](simchip::Chip& c) { c.inject(Fault::Acknowledge); }, true, SIMPLEIO_OK,
     "", 2},
    {"Absent", [](simchip::Chip& c) { c.inject(Fault::Absent); }, false, SIMPLEIO_ERROR_NOT_FOUND,
     "no MCP2200 with id 04D8:00DF", 0},
    {"RefusedOpen", [](simchip::Chip& c) { c.inject(Fault::RefuseOpen); }, false, SIMPLEIO_ERROR_ACCESS,
     "60-kelvaro.rules", 0},
    {"NoReply", [](simchip::Chip& c) { c.inject(Fault::NoReply); }, false, SIMPLEIO_ERROR_TIMEOUT,
     "no reply to READ_ALL", 2},
    {"GarbageReply", [](simchip::Chip& c) { c.inject(Fault::GarbageReply); }, false, SIMPLEIO_ERROR_TIMEOUT,
     "skipped", 2},
    {"UnpluggedMidCall", [](simchip::Chip& c) { c.unplugAfter(1); }, false, SIMPLEIO_ERROR_IO,
     "sending READ_ALL", 1},
};

INSTANTIATE_TEST_SUITE_P(Bus, Condition, ::testing::ValuesIn(kConditionCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- several chips

TEST_F(Bus, SerialNumberOrNodePicksOneOfTwoChips) {
    // Both chips start with every pin an output, so SetPin needs no configure first.
    simchip::Attached first = simchip::Builder().serialNumber("A1").config({.ioMap = 0x00}).plug();
    simchip::Attached second = simchip::Builder().serialNumber("B2").config({.ioMap = 0x00}).plug();
    simchip::Attached foreign = keyboard().plug();

    std::vector<SimpleIODevice> listed(4);
    ASSERT_EQ(SimpleIOListDevices(listed.data(), 4), 2);
    EXPECT_EQ(std::string(listed[0].serialNumber) + "," + listed[1].serialNumber, "A1,B2");
    EXPECT_EQ(listed[1].path, second->state().path);
    EXPECT_EQ(SimpleIOListDevices(listed.data(), 1), 2) << "the count is of all present, not of those filled";

    // The two choices combine. B2 alone picks the second chip; adding the first chip's path leaves
    // no match; dropping the serial number with null leaves the path, which picks the first.
    ASSERT_TRUE(SimpleIOSelectSerial("B2"));
    ASSERT_TRUE(SetPin(6));
    ASSERT_TRUE(SimpleIOSelectPath(first->state().path.c_str()));  // both choices must hold now: none does
    EXPECT_FALSE(SetPin(7));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_NOT_FOUND);
    ASSERT_TRUE(SimpleIOSelectSerial(nullptr));
    ASSERT_TRUE(SetPin(2));

    // Compares the whole latch, 0x04 and 0x40, so the refused SetPin(7) is shown to have set bit 7
    // on neither chip.
    EXPECT_EQ(first->state().latch, 1U << 2);
    EXPECT_EQ(second->state().latch, 1U << 6);
    EXPECT_EQ(foreign->state().counters.reportsWritten, 0U);

    SimpleIODevice selected{};
    ASSERT_TRUE(SimpleIOSelectedDevice(&selected));
    EXPECT_STREQ(selected.serialNumber, "A1");
}

// ---- reading back

TEST_F(Bus, ReadAllDecodesWhatTheChipHolds) {
    simchip::Attached chip = simchip::Builder().config({.ioMap = 0xF0}).latch(0x0A).inputLevels(0x50).plug();
    ASSERT_TRUE(ConfigureMCP2200(0xF0, 115200, 3, 4, true, true, false, true)) << SimpleIOLastError();
    ASSERT_TRUE(WritePort(0x0A));
    // Injected after the setup calls, so the read alone has to tell the acknowledgement from the
    // reply.
    chip->inject(Fault::Acknowledge);

    SimpleIOConfiguration config{};
    std::uint8_t port = 0;
    ASSERT_TRUE(SimpleIOReadAll(&config, &port)) << SimpleIOLastError();
    EXPECT_EQ(config.ioMap, 0xF0);
    // 12,000,000 / 115200 is about 104.17, so the divisor is 104 - 1 = 103; back again, 12,000,000
    // / 104 is about 115385.
    EXPECT_EQ(config.baudDivisor, 103);
    EXPECT_EQ(config.baudRate, 115385U);  // what divisor 103 really gives
    EXPECT_EQ(config.rxLedMode, 3U);
    EXPECT_EQ(config.txLedMode, 4U);
    EXPECT_TRUE(config.hardwareFlow);
    EXPECT_TRUE(config.usbConfiguredPin);
    EXPECT_FALSE(config.suspendPin);
    EXPECT_TRUE(config.invertPolarity);
    // I/O map 0xF0 makes pins 4 to 7 inputs: 0x0A & 0x0F from the latch, combined with 0x50 & 0xF0
    // from the levels, gives 0x5A.
    EXPECT_EQ(port, 0x5A) << "outputs show the latch, inputs the levels driving them";
}

TEST_F(Bus, ConfigureWritesEverySettingIncludingDefaultOutputs) {
    simchip::Attached chip = simchip::Builder().plug();
    SimpleIOConfiguration wanted{};
    wanted.ioMap = 0x0F;
    wanted.baudRate = 19200;
    wanted.rxLedMode = 5;
    wanted.txLedMode = 1;
    wanted.suspendPin = true;
    wanted.defaultOutputs = 0xA0;
    ASSERT_TRUE(SimpleIOConfigure(&wanted)) << SimpleIOLastError();
    // Compares the whole configuration, so a setting that strays into another field fails too. The
    // divisor is 12,000,000 / 19200 - 1 = 624.
    EXPECT_EQ(
        chip->state().config,
        (simchip::Config{
            .ioMap = 0x0F, .altPins = 0x8C, .defaultOutputs = 0xA0, .altOptions = 0x00, .divisor = 624}));

    wanted.rxLedMode = 2;
    EXPECT_FALSE(SimpleIOConfigure(&wanted));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT);
    EXPECT_FALSE(SimpleIOConfigure(nullptr));
}

// ---- the last error belongs to its thread

TEST_F(Bus, EachThreadReadsItsOwnLastError) {
    simchip::Attached chip = simchip::Builder().plug();
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};
    // Counts mismatches for the main thread to check. Were the error shared, the thread for pin 8
    // would at times read the text for pin 9.
    const auto worker = [&](std::uint32_t badPin) {
        const std::string mine = "pin " + std::to_string(badPin) + " is out of range 0 to 7";
        while (!go.load()) {
        }
        for (int i = 0; i < 20000; ++i) {
            SetPin(badPin);
            if (SimpleIOLastError() != mine)
                ++wrong;
        }
    };
    std::thread a(worker, 8);
    std::thread b(worker, 9);
    go = true;
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);

    std::string other;
    std::thread([&] {
        SetPin(10);
        // Copied inside the thread, since the error belongs to it; join() makes the copy ready to
        // read here.
        other = SimpleIOLastError();
    }).join();
    ASSERT_TRUE(SetPin(1));
    EXPECT_STREQ(SimpleIOLastError(), "") << "another thread's failure leaked into this one";
    EXPECT_NE(other.find("pin 10"), std::string::npos);
}

}  // namespace
