// The chip's EEPROM through a handle. The simulated chip ignores READ_EE and WRITE_EE, so a small model
// of the chip's user EEPROM stands behind its writes (hid_hooks.h), read from the chip's command
// description: 256 bytes, 0xFF from the factory; WRITE_EE (byte 1 the address, byte 2 the value) stores
// without a reply; READ_EE (byte 1 the address) is answered by 16 bytes: 0x20, the address, 0, the value.
// Replies go in front of the handle as the chip's input reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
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
constexpr std::uint8_t kSetClearOutput = 0x08;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// The chip's user EEPROM, and how it answers. Every field is under the mutex: the hooks run on the
// library's I/O thread.
class Eeprom {
  public:
    explicit Eeprom(simchip::Chip chip) : chip_(chip) {
        bytes_.fill(0xFF);
        hooks::afterWrite([this](const Bytes& write) { take(write); });
    }
    ~Eeprom() { hooks::clear(); }

    std::uint8_t at(unsigned address) {
        std::lock_guard lock(mutex_);
        return bytes_[address];
    }
    void set(unsigned address, std::uint8_t value) {
        std::lock_guard lock(mutex_);
        bytes_[address] = value;
    }
    // A cell that keeps its value whatever is written to it: a worn-out byte.
    void wearOut(unsigned address) {
        std::lock_guard lock(mutex_);
        wornOut_ = address;
    }
    // READ_EE replies of this length instead of 16.
    void replyWithLength(std::size_t length) {
        std::lock_guard lock(mutex_);
        replyLength_ = length;
    }
    // Answers this many more READ_EE requests, then none.
    void answerOnly(unsigned reads) {
        std::lock_guard lock(mutex_);
        answersLeft_ = reads;
    }
    // Before each reply: a report that is not it (a late reply for another address).
    void precedeRepliesWithAnother(bool on) {
        std::lock_guard lock(mutex_);
        precede_ = on;
    }

  private:
    void take(const Bytes& write) {
        // As hidapi got it: the report-id byte, then the report.
        if (write.size() < 4)
            return;
        std::lock_guard lock(mutex_);
        const std::uint8_t address = write[2];
        if (write[1] == kWriteEe && address != wornOut_) {
            bytes_[address] = write[3];
        } else if (write[1] == kReadEe) {
            if (answersLeft_ && (*answersLeft_)-- == 0)
                return;
            if (precede_)
                chip_.queueInputReport(reply(static_cast<std::uint8_t>(address + 1)));
            std::vector<std::uint8_t> answer = reply(address);
            answer.resize(replyLength_);
            chip_.queueInputReport(answer);
        }
    }
    std::vector<std::uint8_t> reply(std::uint8_t address) const {
        std::vector<std::uint8_t> report(16, 0);
        report[0] = kReadEe;
        report[1] = address;
        report[3] = bytes_[address];
        return report;
    }

    simchip::Chip chip_;
    std::mutex mutex_;
    std::array<std::uint8_t, 256> bytes_{};
    std::optional<unsigned> wornOut_;
    std::size_t replyLength_ = 16;
    std::optional<unsigned> answersLeft_;
    bool precede_ = false;
};

std::size_t countCarrying(const std::vector<Bytes>& writes, std::uint8_t command) {
    return static_cast<std::size_t>(std::count_if(
        writes.begin(), writes.end(), [&](const Bytes& w) { return hooks::carries(w, command); }));
}

std::vector<std::uint8_t> pattern(std::size_t count, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(count);
    for (std::size_t i = 0; i < count; ++i)
        bytes[i] = static_cast<std::uint8_t>(seed + 37 * i);
    return bytes;
}

class EepromTest : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(handle, nullptr) << SimpleIOLastError(); }
    void TearDown() override { SimpleIOClose(handle); }

    simchip::ScopedBus bus;
    simchip::Attached chip = simchip::Builder().serialNumber("E1").plug();
    Eeprom eeprom{*chip};
    SimpleIOChip* handle =
        SimpleIOOpen(SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID, "E1", nullptr);
};

TEST_F(EepromTest, TheWholeEepromIsWrittenConfirmedAndReadBack) {
    const std::vector<std::uint8_t> wanted = pattern(SIMPLEIO_EEPROM_SIZE, 3);
    std::uint32_t written = 0;
    ASSERT_TRUE(SimpleIOChipWriteEeprom(handle, 0, wanted.data(), SIMPLEIO_EEPROM_SIZE, &written))
        << SimpleIOLastError();
    EXPECT_EQ(written, SIMPLEIO_EEPROM_SIZE);
    for (unsigned a = 0; a < SIMPLEIO_EEPROM_SIZE; ++a)
        ASSERT_EQ(eeprom.at(a), wanted[a]) << "address " << a;
    // Each byte written once and read back once.
    EXPECT_EQ(countCarrying(hooks::writes(), kWriteEe), SIMPLEIO_EEPROM_SIZE);
    EXPECT_EQ(countCarrying(hooks::writes(), kReadEe), SIMPLEIO_EEPROM_SIZE);

    std::vector<std::uint8_t> read(SIMPLEIO_EEPROM_SIZE, 0);
    ASSERT_TRUE(SimpleIOChipReadEeprom(handle, 0, read.data(), SIMPLEIO_EEPROM_SIZE)) << SimpleIOLastError();
    EXPECT_EQ(read, wanted);

    ASSERT_TRUE(SimpleIOChipWriteEepromByte(handle, 255, 0x42));
    std::uint8_t last = 0;
    ASSERT_TRUE(SimpleIOChipReadEepromByte(handle, 255, &last));
    EXPECT_EQ(last, 0x42);
    EXPECT_EQ(eeprom.at(254), wanted[254]);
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
    EXPECT_TRUE(hooks::writes().empty()) << "a refused range reached the chip";
    EXPECT_EQ(chip->counters().reportsWritten, 0U);
}

// A byte that reads back other than written stops the range there: the bytes before it count as
// written, the error names the address and both values, and nothing after it is written.
TEST_F(EepromTest, AByteThatDoesNotReadBackStopsTheRangeAndIsNamed) {
    eeprom.wearOut(105);
    const std::vector<std::uint8_t> wanted = pattern(10, 0x10);  // wanted[5] is 0xC9
    std::uint32_t written = 99;
    EXPECT_FALSE(SimpleIOChipWriteEeprom(handle, 100, wanted.data(), 10, &written));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_MISMATCH) << SimpleIOLastError();
    const std::string error = SimpleIOLastError();
    EXPECT_TRUE(contains(error, "address 105")) << error;
    EXPECT_TRUE(contains(error, "reads back 0xFF")) << error;
    EXPECT_TRUE(contains(error, "written 0xC9")) << error;
    EXPECT_TRUE(contains(error, "5 of the 10 bytes")) << error;
    EXPECT_EQ(written, 5U);
    for (unsigned i = 0; i < 5; ++i)
        EXPECT_EQ(eeprom.at(100 + i), wanted[i]);
    for (unsigned i = 5; i < 10; ++i)
        EXPECT_EQ(eeprom.at(100 + i), 0xFF) << "written after the failure";
    EXPECT_EQ(countCarrying(hooks::writes(), kWriteEe), 6U);
}

// Stale input is drained first, and what is not the reply (an acknowledgement, a late reply for another
// address) is skipped.
TEST_F(EepromTest, StaleInputAndReportsThatAreNotTheReplyAreNotTakenForIt) {
    eeprom.set(7, 0x77);
    eeprom.set(8, 0x88);
    const std::vector<std::uint8_t> staleForSeven = {kReadEe, 7, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 70; ++i)
        chip->queueInputReport(staleForSeven);
    chip->inject(simchip::Fault::Acknowledge);
    eeprom.precedeRepliesWithAnother(true);

    std::uint8_t read[2] = {};
    ASSERT_TRUE(SimpleIOChipReadEeprom(handle, 7, read, 2)) << SimpleIOLastError();
    EXPECT_EQ(read[0], 0x77);
    EXPECT_EQ(read[1], 0x88);
    ASSERT_TRUE(SimpleIOChipWriteEepromByte(handle, 9, 0x99)) << SimpleIOLastError();
    EXPECT_EQ(eeprom.at(9), 0x99);
}

struct FailureCase {
    const char* name;
    void (*arrange)(Eeprom&, simchip::Chip&);
    SimpleIOErrorKind kind;
    const char* mentions;
    std::uint32_t written;  // of 4 bytes
};

class Failing : public EepromTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(Failing, AWriteTellsHowFarItGotWithinTheBound) {
    const FailureCase& c = GetParam();
    c.arrange(eeprom, *chip);
    const std::vector<std::uint8_t> wanted = pattern(4, 0x21);
    std::uint32_t written = 99;
    EXPECT_FALSE(
        withinBound(c.name, [&] { return SimpleIOChipWriteEeprom(handle, 40, wanted.data(), 4, &written); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), c.kind) << SimpleIOLastError();
    EXPECT_TRUE(contains(SimpleIOLastError(), c.mentions)) << SimpleIOLastError();
    EXPECT_EQ(written, c.written);
}

const FailureCase kFailureCases[] = {
    {"NoReplyAfterTwo", [](Eeprom& e, simchip::Chip&) { e.answerOnly(2); }, SIMPLEIO_ERROR_TIMEOUT,
     "no reply to READ_EE of address 42", 2},
    {"ShortReply", [](Eeprom& e, simchip::Chip&) { e.replyWithLength(3); }, SIMPLEIO_ERROR_MISMATCH,
     "3 bytes long", 0},
    {"WriteError", [](Eeprom&, simchip::Chip& c) { c.inject(simchip::Fault::WriteError); }, SIMPLEIO_ERROR_IO,
     "WRITE_EE of address 40", 0},
    {"UnpluggedAfterThreeReports", [](Eeprom&, simchip::Chip& c) { c.unplugAfter(3); }, SIMPLEIO_ERROR_IO,
     "READ_EE of address 41", 1},
};

INSTANTIATE_TEST_SUITE_P(Eeprom, Failing, ::testing::ValuesIn(kFailureCases),
                         [](const auto& p) { return std::string(p.param.name); });

// On a chip slow enough that a range cannot fit in one call's bound, the range still comes out whole,
// in steps: another thread's call on the same handle gets its turn between them instead of waiting for
// the whole range.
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
    for (unsigned i = 0; i < 24; ++i)
        EXPECT_EQ(eeprom.at(200 + i), wanted[i]) << "address " << 200 + i;
    EXPECT_TRUE(pinsOk) << pinsError;
    EXPECT_EQ(chip->latch(), 0x80);
    const std::vector<Bytes> writes = hooks::writes();
    const auto pins = std::find_if(writes.begin(), writes.end(),
                                   [](const Bytes& w) { return hooks::carries(w, kSetClearOutput); });
    ASSERT_NE(pins, writes.end());
    EXPECT_GT(countCarrying({pins, writes.end()}, kWriteEe), 0U) << "the pins waited for the whole range";

    std::vector<std::uint8_t> read(24, 0);
    ASSERT_TRUE(SimpleIOChipReadEeprom(handle, 200, read.data(), 24)) << SimpleIOLastError();
    EXPECT_EQ(read, wanted);
}

}  // namespace
