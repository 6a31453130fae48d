// The chip's EEPROM through the shipped library over Debian's own hidapi under umockdev, checked on the
// emulated chip's own EEPROM (its READ_EE/WRITE_EE reading is emulated_bus.cpp's) and on the reports it
// took.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "emulated_bus.h"
#include "simpleio.h"
#include "within_bound.h"

namespace {

using umock::ChipState;

// Each test plugs emulated chips into the bus, opens one by serial number through the library,
// then compares what the calls return with the chip's own cells and the reports it received.
// Looking at both sides shows whether a call really reached the chip, and how many writes it took.
// The handles that open() returns stay in a list shared with TearDown, so a test must not close
// them itself.
class Eeprom : public umock::BusTest {
  protected:
    SimpleIOChip* open(const umock::Device& device) {
        SimpleIOChip* chip = SimpleIOOpen(SIMPLEIO_FACTORY_VENDOR_ID, SIMPLEIO_FACTORY_PRODUCT_ID,
                                          device.setup().serial.c_str(), nullptr);
        EXPECT_NE(chip, nullptr) << SimpleIOLastError();
        opened.push_back(chip);
        return chip;
    }
    void TearDown() override {
        // The override hides the base fixture's teardown, so it has to call it explicitly, after
        // the handles are closed.
        for (SimpleIOChip* chip : opened)
            SimpleIOClose(chip);
        BusTest::TearDown();
    }
    std::vector<SimpleIOChip*> opened;
};

// Byte 0 of a report is its command, so matching on it is enough to count one kind.
std::size_t countOf(const std::vector<umock::Report>& reports, std::uint8_t command) {
    return static_cast<std::size_t>(std::count_if(reports.begin(), reports.end(),
                                                  [&](const umock::Report& r) { return r[0] == command; }));
}

TEST_F(Eeprom, RoundTripLandsInTheChipsOwnCells) {
    ChipState state;
    state.eeprom[0x41] = 0x5A;
    umock::Device& device = plug({.state = state, .serial = "A1"});
    // A second chip that should stay untouched: only the serial number passed to open() tells the
    // library which one to use.
    umock::Device& other = plug({.serial = "B2"});
    SimpleIOChip* chip = open(device);
    ASSERT_NE(chip, nullptr);

    std::uint8_t one = 0;
    ASSERT_TRUE(withinBound("read a byte", [&] { return SimpleIOChipReadEepromByte(chip, 0x41, &one); }))
        << SimpleIOLastError();
    EXPECT_EQ(one, 0x5A);

    const std::vector<std::uint8_t> written{0x00, 0x11, 0xA5, 0xFF, 0x7E};
    std::uint32_t count = 0;
    // 0xFB + 5 is 0x100, so the range ends exactly on the last cell, 0xFF, the furthest a write of
    // five may reach.
    ASSERT_TRUE(SimpleIOChipWriteEeprom(chip, 0xFB, written.data(), 5, &count)) << SimpleIOLastError();
    EXPECT_EQ(count, 5U);
    const umock::Eeprom held = device.state().eeprom;
    EXPECT_EQ(std::vector<std::uint8_t>(held.begin() + 0xFB, held.end()), written);
    EXPECT_EQ(held[0x41], 0x5A);
    // The cell just below the range shows that the write did not start early.
    EXPECT_EQ(held[0xFA], 0xFF);

    std::vector<std::uint8_t> back(256);
    ASSERT_TRUE(SimpleIOChipReadEeprom(chip, 0, back.data(), 256)) << SimpleIOLastError();
    EXPECT_EQ(back, std::vector<std::uint8_t>(held.begin(), held.end()));

    // Each byte one WRITE_EE and one READ_EE that confirms it, the address and value where
    // docs/hid-reports.md has them.
    const std::vector<umock::Report> reports = device.reports();
    EXPECT_EQ(countOf(reports, umock::kWriteEeprom), 5U);
    for (const umock::Report& r : reports) {
        if (r[0] == umock::kWriteEeprom) {
            EXPECT_GE(r[1], 0xFB);
            // The address in byte 1 gives the index back: 0xFD - 0xFB is 2, so byte 2 must be
            // 0xA5.
            EXPECT_EQ(r[2], written[r[1] - 0xFBU]);
            EXPECT_TRUE(std::all_of(r.begin() + 3, r.end(), [](std::uint8_t b) { return b == 0; }));
        }
    }
    EXPECT_EQ(other.reports().size(), 0U);
    EXPECT_EQ(other.state().eeprom, umock::factoryEeprom());
}

TEST_F(Eeprom, ARangePastTheEndIsRefusedBeforeAnyReport) {
    umock::Device& device = plug({.serial = "A1"});
    SimpleIOChip* chip = open(device);
    ASSERT_NE(chip, nullptr);
    std::vector<std::uint8_t> bytes(2, 0);
    // Starts at a value the call would not produce, so the 0 expected below proves that a refused
    // write sets the count.
    std::uint32_t written = 99;
    struct Case {
        std::uint32_t address;
        std::uint32_t count;
    };
    // One past the end from the last cell, from the first, and starting outside; in the last case
    // 0xFFFFFFFF + 2 wraps to 1 in 32 bits, so a check on the plain sum would let it through.
    for (const Case c : {Case{255, 2}, Case{0, 257}, Case{256, 1}, Case{0xFFFFFFFF, 2}}) {
        std::vector<std::uint8_t> room(c.count > 300 ? 300 : c.count);
        EXPECT_FALSE(SimpleIOChipReadEeprom(chip, c.address, room.data(), c.count))
            << c.address << "+" << c.count;
        EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT) << SimpleIOLastError();
    }
    // Address 255 is valid by itself, yet nothing may be written: the range is refused whole.
    EXPECT_FALSE(SimpleIOChipWriteEeprom(chip, 255, bytes.data(), 2, &written));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT) << SimpleIOLastError();
    EXPECT_EQ(written, 0U);
    EXPECT_FALSE(SimpleIOChipWriteEepromByte(chip, 256, 0));
    EXPECT_EQ(device.reports().size(), 0U);
    EXPECT_EQ(device.state().eeprom, umock::factoryEeprom());
}

TEST_F(Eeprom, AByteThatReadsBackDifferentFailsNamingItAndTheCountWritten) {
    umock::Device& device = plug({.serial = "A1"});
    // 0x13 is the fourth cell of the write at 0x10, so three bytes succeed before the mismatch.
    device.wearOutEepromCell(0x13);
    SimpleIOChip* chip = open(device);
    ASSERT_NE(chip, nullptr);
    const std::vector<std::uint8_t> bytes{1, 2, 3, 4, 5};
    std::uint32_t written = 0;
    EXPECT_FALSE(SimpleIOChipWriteEeprom(chip, 0x10, bytes.data(), 5, &written));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_MISMATCH);
    const std::string error = SimpleIOLastError();
    // The message gives the address in decimal, 0x13 being 19, and the two values in hex: 0xFF
    // read back, 0x04 sent.
    EXPECT_NE(error.find("address 19"), std::string::npos) << error;
    EXPECT_NE(error.find("0xFF"), std::string::npos) << error;
    EXPECT_NE(error.find("0x04"), std::string::npos) << error;
    EXPECT_EQ(written, 3U);
    const umock::Eeprom held = device.state().eeprom;
    EXPECT_EQ(std::vector<std::uint8_t>(held.begin() + 0x10, held.begin() + 0x15),
              (std::vector<std::uint8_t>{1, 2, 3, 0xFF, 0xFF}));
    // Three confirmed writes plus the failing one; the fifth byte, for 0x14, is never sent.
    EXPECT_EQ(countOf(device.reports(), umock::kWriteEeprom), 4U) << "nothing is written after the mismatch";
}

}  // namespace
