// The chip's EEPROM through a handle, over the simulated chip's own EEPROM. What a test expects of it is
// read from docs/hid-reports.md: 256 bytes, 0xFF from the factory; WRITE_EE (byte 1 the address, byte 2
// the value) stores without a reply; READ_EE (byte 1 the address) is answered by 16 bytes: 0x20, the
// address, 0, the value; each write is confirmed by a READ_EE of its address before the next. The tests
// assert on what the chip holds and on its log. Hooks (hid_hooks.h) stand in only for what the chip
// cannot do by itself: a late reply for another address, a fault that starts mid-range, a slow bus.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "hid_hooks.h"
#include "simchip.h"
#include "simpleio.h"
#include "within_bound.h"

namespace {

using namespace std::chrono_literals;
using hooks::Bytes;

constexpr std::uint8_t kReadEe = 0x20;
constexpr std::uint8_t kWriteEe = 0x40;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The end of the chip's log line for one EEPROM command: "eeprom write addr=0x05 value=0xc9".
std::string eepromLine(const char* what, unsigned address, std::uint8_t value) {
    char text[64];
    std::snprintf(text, sizeof text, "eeprom %s addr=0x%02x value=0x%02x", what, address, value);
    return text;
}

std::vector<std::string> linesWith(const std::vector<std::string>& log, const std::string& part) {
    std::vector<std::string> found;
    std::copy_if(log.begin(), log.end(), std::back_inserter(found),
                 [&](const std::string& line) { return contains(line, part); });
    return found;
}

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + 37 * i);
    return bytes;
}

// A READ_EE reply as the chip sends it.
std::vector<std::uint8_t> readEeReply(std::uint8_t address, std::uint8_t value) {
    std::vector<std::uint8_t> report(16, 0);
    report[0] = kReadEe;
    report[1] = address;
    report[3] = value;
    return report;
}

class EepromTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(handle, nullptr) << SimpleIOLastError(); }
    void TearDown() override {
        SimpleIOClose(handle);
        hooks::clear();
    }

    simchip::ScopedBus bus;
    simchip::Attached chip = simchip::Builder().serialNumber("E1").plug();
    SimpleIOChip* handle =
        SimpleIOOpen(SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID, "E1", nullptr);
};

TEST_F(EepromTest, TheWholeEepromIsReadWrittenConfirmedAndReadBack) {
    // What a board's own programmer left there is what a read finds.
    const std::vector<std::uint8_t> preset = pattern(SIMPLEIO_EEPROM_SIZE, 0x90);
    chip->setEeprom(0, preset);
    std::vector<std::uint8_t> read(SIMPLEIO_EEPROM_SIZE, 0);
    ASSERT_TRUE(SimpleIOChipReadEeprom(handle, 0, read.data(), SIMPLEIO_EEPROM_SIZE)) << SimpleIOLastError();
    EXPECT_EQ(read, preset);
    EXPECT_EQ(chip->state().counters.reportsWritten, SIMPLEIO_EEPROM_SIZE) << "one READ_EE per byte";

    chip->clearLog();
    const std::vector<std::uint8_t> wanted = pattern(SIMPLEIO_EEPROM_SIZE, 3);
    std::uint32_t written = 0;
    ASSERT_TRUE(SimpleIOChipWriteEeprom(handle, 0, wanted.data(), SIMPLEIO_EEPROM_SIZE, &written))
        << SimpleIOLastError();
    EXPECT_EQ(written, SIMPLEIO_EEPROM_SIZE);
    const simchip::State state = chip->state();
    EXPECT_TRUE(std::equal(wanted.begin(), wanted.end(), state.eeprom.begin(), state.eeprom.end()));
    // Each byte written once, and read back before the next is written.
    const std::vector<std::string> log = chip->log();
    ASSERT_EQ(log.size(), 2 * SIMPLEIO_EEPROM_SIZE);
    for (unsigned a = 0; a < SIMPLEIO_EEPROM_SIZE; ++a) {
        ASSERT_TRUE(contains(log[2 * a], eepromLine("write", a, wanted[a]))) << log[2 * a];
        ASSERT_TRUE(contains(log[2 * a + 1], eepromLine("read", a, wanted[a]))) << log[2 * a + 1];
    }

    ASSERT_TRUE(SimpleIOChipReadEeprom(handle, 0, read.data(), SIMPLEIO_EEPROM_SIZE)) << SimpleIOLastError();
    EXPECT_EQ(read, wanted);

    ASSERT_TRUE(SimpleIOChipWriteEepromByte(handle, 255, 0x42)) << SimpleIOLastError();
    EXPECT_EQ(chip->state().eeprom[255], 0x42);
    chip->setEeprom(255, {0x24});
    std::uint8_t last = 0;
    ASSERT_TRUE(SimpleIOChipReadEepromByte(handle, 255, &last)) << SimpleIOLastError();
    EXPECT_EQ(last, 0x24);
    EXPECT_EQ(chip->state().eeprom[254], wanted[254]);
}

TEST_F(EepromTest, ARangePastTheEndIsRefusedBeforeAnyIo) {
    const struct {
        std::uint32_t address, count;
    } refused[] = {
        {0, 257}, {255, 2}, {256, 0}, {256, 1}, {0xFFFFFFFFu, 2}, {1, 0xFFFFFFFFu},
    };
    std::vector<std::uint8_t> buffer(SIMPLEIO_EEPROM_SIZE + 1, 0);
    for (const auto& c : refused) {
        std::uint32_t written = 99;
        EXPECT_FALSE(SimpleIOChipWriteEeprom(handle, c.address, buffer.data(), c.count, &written))
            << c.address << "+" << c.count;
        EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT);
        EXPECT_TRUE(contains(SimpleIOLastError(), "out of range 0 to 255")) << SimpleIOLastError();
        EXPECT_EQ(written, 0U);
        EXPECT_FALSE(SimpleIOChipReadEeprom(handle, c.address, buffer.data(), c.count));
        EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT);
    }
    EXPECT_FALSE(SimpleIOChipReadEeprom(handle, 0, nullptr, 4));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT);
    EXPECT_FALSE(SimpleIOChipWriteEeprom(handle, 0, nullptr, 4, nullptr));
    // Nothing at all for a count of 0 at an address in range.
    EXPECT_TRUE(SimpleIOChipReadEeprom(handle, 10, nullptr, 0)) << SimpleIOLastError();
    EXPECT_TRUE(SimpleIOChipWriteEeprom(handle, 255, nullptr, 0, nullptr)) << SimpleIOLastError();
    EXPECT_EQ(chip->state().counters.reportsWritten, 0U) << "a refused range reached the chip";
    EXPECT_TRUE(chip->log().empty());
    EXPECT_TRUE(hooks::writes().empty()) << "a refused range was written somewhere";
}

// A byte that reads back other than written stops the range there: the bytes before it count as
// written, the error names the address and both values, and nothing after it is written.
TEST_F(EepromTest, AByteThatDoesNotReadBackStopsTheRangeAndIsNamed) {
    const struct {
        simchip::EepromFault fault;
        const char* readsBack;  // wanted[5] is 0xC9
    } cases[] = {
        {simchip::EepromFault::Ignores, "reads back 0xFF"},
        {simchip::EepromFault::Corrupts, "reads back 0xC8"},
    };
    const std::vector<std::uint8_t> wanted = pattern(10, 0x10);
    for (const auto& c : cases) {
        SCOPED_TRACE(simchip::name(c.fault));
        chip->clearFault();
        chip->fillEeprom(0xFF);
        chip->clearLog();
        chip->inject(c.fault, 105);

        std::uint32_t written = 99;
        EXPECT_FALSE(SimpleIOChipWriteEeprom(handle, 100, wanted.data(), 10, &written));
        EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_MISMATCH) << SimpleIOLastError();
        const std::string error = SimpleIOLastError();
        EXPECT_TRUE(contains(error, "address 105")) << error;
        EXPECT_TRUE(contains(error, c.readsBack)) << error;
        EXPECT_TRUE(contains(error, "written 0xC9")) << error;
        EXPECT_TRUE(contains(error, "5 of the 10 bytes")) << error;
        EXPECT_EQ(written, 5U);

        const simchip::State state = chip->state();
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_EQ(state.eeprom[100 + i], wanted[i]) << "address " << 100 + i;
        for (unsigned i = 6; i < 10; ++i)
            EXPECT_EQ(state.eeprom[100 + i], 0xFF) << "address " << 100 + i << " written after the failure";
        const std::vector<std::string> writes = linesWith(chip->log(), "eeprom write");
        ASSERT_EQ(writes.size(), 6U);
        EXPECT_TRUE(contains(writes.back(), eepromLine("write", 105, 0xC9))) << writes.back();
    }
}

// Stale input is drained first, however much is waiting, and what is not the reply (an
// acknowledgement, a late reply for another address) is skipped.
TEST_F(EepromTest, StaleInputAndReportsThatAreNotTheReplyAreNotTakenForIt) {
    chip->setEeprom(7, {0x77, 0x88});
    // More than hidraw keeps, as a chip that refills the queue faster than the host reads it leaves.
    chip->setInputQueueLimit(256);
    for (int i = 0; i < 200; ++i)
        chip->queueInputReport(readEeReply(7, 0x00));
    chip->inject(simchip::Fault::Acknowledge);
    // The chip answers in order; a late reply for the next address goes in front of its own.
    simchip::Chip sim = *chip;
    auto decoys = std::make_shared<std::atomic<unsigned>>(0);  // shared: the hook is copied for each write
    hooks::beforeWrite([sim, decoys](const Bytes& write) mutable {
        if (hooks::carries(write, kReadEe) && write.size() > 2) {
            sim.queueInputReport(readEeReply(static_cast<std::uint8_t>(write[2] + 1), 0x00));
            ++*decoys;
        }
        return hooks::WriteVerdict{};
    });

    std::uint8_t read[2] = {};
    ASSERT_TRUE(SimpleIOChipReadEeprom(handle, 7, read, 2)) << SimpleIOLastError();
    EXPECT_EQ(read[0], 0x77);
    EXPECT_EQ(read[1], 0x88);
    ASSERT_TRUE(SimpleIOChipWriteEepromByte(handle, 9, 0x99)) << SimpleIOLastError();
    EXPECT_EQ(chip->state().eeprom[9], 0x99);
    EXPECT_EQ(linesWith(chip->log(), "eeprom write").size(), 1U);
    EXPECT_EQ(decoys->load(), 3U) << "two reads and one read-back, each behind a late reply";
}

struct FailureCase {
    const char* name;
    void (*arrange)(simchip::Chip&);
    SimpleIOErrorKind kind;
    const char* mentions;
    std::uint32_t written;  // of 4 bytes from address 40
};

class Failing : public EepromTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failing, AWriteTellsHowFarItGotWithinTheBound) {
    const FailureCase& c = GetParam();
    c.arrange(*chip);
    const std::vector<std::uint8_t> wanted = pattern(4, 0x21);
    std::uint32_t written = 99;
    EXPECT_FALSE(
        withinBound(c.name, [&] { return SimpleIOChipWriteEeprom(handle, 40, wanted.data(), 4, &written); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), c.kind) << SimpleIOLastError();
    EXPECT_TRUE(contains(SimpleIOLastError(), c.mentions)) << SimpleIOLastError();
    EXPECT_EQ(written, c.written);
    // What it counts as written is on the chip; past the byte it failed on, nothing was written.
    const simchip::State state = chip->state();
    for (unsigned i = 0; i < c.written; ++i)
        EXPECT_EQ(state.eeprom[40 + i], wanted[i]) << "address " << 40 + i;
    for (unsigned i = c.written + 1; i < 4; ++i)
        EXPECT_EQ(state.eeprom[40 + i], 0xFF) << "address " << 40 + i << " written after the failure";
}

const FailureCase kFailureCases[] = {
    {"NoReply", [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); }, SIMPLEIO_ERROR_TIMEOUT,
     "no reply to READ_EE of address 40", 0},
    // The chip answers two read-backs, then stops answering.
    {"NoReplyAfterTwo",
     [](simchip::Chip& c) {
         // Shared: the hook is copied for each write.
         auto reads = std::make_shared<std::atomic<unsigned>>(0);
         hooks::beforeWrite([c, reads](const Bytes& write) mutable {
             if (hooks::carries(write, kReadEe) && ++*reads == 3)
                 c.inject(simchip::Fault::NoReply);
             return hooks::WriteVerdict{};
         });
     },
     SIMPLEIO_ERROR_TIMEOUT, "no reply to READ_EE of address 42", 2},
    {"ShortReply", [](simchip::Chip& c) { c.injectShortReply(3); }, SIMPLEIO_ERROR_MISMATCH, "3 bytes long",
     0},
    {"GarbageReply", [](simchip::Chip& c) { c.inject(simchip::Fault::GarbageReply); }, SIMPLEIO_ERROR_TIMEOUT,
     "no reply to READ_EE of address 40", 0},
    {"WriteError", [](simchip::Chip& c) { c.inject(simchip::Fault::WriteError); }, SIMPLEIO_ERROR_IO,
     "WRITE_EE of address 40", 0},
    {"UnpluggedAfterThreeReports", [](simchip::Chip& c) { c.unplugAfter(3); }, SIMPLEIO_ERROR_IO,
     "READ_EE of address 41", 1},
};

INSTANTIATE_TEST_SUITE_P(Eeprom, Failing, ::testing::ValuesIn(kFailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

// On a chip slow enough that a range cannot fit in one call's bound, the range still comes out whole,
// in steps: another thread's call on the same handle gets its turn between them instead of waiting for
// the whole range. The simulated bus is instant or keeps 1 ms frames, so a hook slows it down.
TEST_F(EepromTest, ARangeLongerThanOneBoundGoesInStepsThatLetOtherCallsIn) {
    std::atomic<bool> started{false};
    hooks::beforeWrite([&](const Bytes& write) {
        hooks::WriteVerdict verdict;
        if (hooks::carries(write, kWriteEe) || hooks::carries(write, kReadEe)) {
            started = true;
            verdict.delay = 20ms;  // a byte written and confirmed takes 40 ms: 24 take about a second
        }
        return verdict;
    });
    const std::vector<std::uint8_t> wanted = pattern(24, 0x55);
    std::uint32_t written = 0;
    bool pinsOk = false;
    std::string pinsError;
    std::thread other([&] {
        while (!started.load())
            std::this_thread::yield();
        pinsOk = withinBound("pins during a range", [&] { return SimpleIOChipSetClear(handle, 0x80, 0); });
        pinsError = SimpleIOLastError();
    });
    const bool ok = SimpleIOChipWriteEeprom(handle, 200, wanted.data(), 24, &written);
    other.join();

    ASSERT_TRUE(ok) << SimpleIOLastError();
    EXPECT_EQ(written, 24U);
    const simchip::State state = chip->state();
    for (unsigned i = 0; i < 24; ++i)
        EXPECT_EQ(state.eeprom[200 + i], wanted[i]) << "address " << 200 + i;
    EXPECT_TRUE(pinsOk) << pinsError;
    EXPECT_EQ(state.latch, 0x80);
    const std::vector<std::string> log = chip->log();
    const auto pins = std::find_if(log.begin(), log.end(),
                                   [](const std::string& line) { return contains(line, ": pins "); });
    ASSERT_NE(pins, log.end());
    EXPECT_FALSE(linesWith({pins, log.end()}, "eeprom write").empty())
        << "the pins waited for the whole range";
    EXPECT_EQ(linesWith(log, "eeprom write").size(), 24U);

    std::vector<std::uint8_t> read(24, 0);
    ASSERT_TRUE(SimpleIOChipReadEeprom(handle, 200, read.data(), 24)) << SimpleIOLastError();
    EXPECT_EQ(read, wanted);
}

}  // namespace
