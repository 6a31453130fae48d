// The simulated chip's EEPROM: READ_EE and WRITE_EE byte by byte as the chip's command description lays
// them out (docs/hid-reports.md), its log lines, the faults it takes, and the serial port each chip names.
#include "simbus_fixture.h"

namespace {

using namespace simbus;

// READ_EE and WRITE_EE as hidapi takes them: the report id 0, then the 16 bytes.
Bytes readEe(std::uint8_t address) {
    return {0x00, 0x20, address, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

Bytes writeEe(std::uint8_t address, std::uint8_t value) {
    return {0x00, 0x40, address, value, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
}

// Every reply waiting on the handle.
std::vector<Bytes> replies(hid_device* dev) {
    std::vector<Bytes> got;
    for (Read r = read(dev, 0); r.length > 0; r = read(dev, 0))
        got.push_back(r.data);
    return got;
}

simchip::Eeprom filled(std::uint8_t value) {
    simchip::Eeprom bytes;
    bytes.fill(value);
    return bytes;
}

TEST_F(SimBus, AFactoryChipReadsFFAtEveryAddress) {
    simchip::Attached chip = Builder().plug();
    EXPECT_EQ(chip->state().eeprom, filled(0xFF));
    Handle dev(*chip);
    for (unsigned address = 0; address < simchip::kEepromSize; ++address) {
        const auto a = static_cast<std::uint8_t>(address);
        ASSERT_EQ(write(dev, readEe(a)), 17);
        const Bytes expected{0x20, a, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        ASSERT_EQ(replies(dev), std::vector<Bytes>{expected}) << "address " << address;
    }
}

// Byte 0 = 0x20, byte 1 = the address, byte 3 = the byte stored there, the rest 0; the address is not
// confused with the byte, nor a cell with its neighbours.
TEST_F(SimBus, ReadEeAnswersWithTheAddressAndTheByteStoredThere) {
    simchip::Attached chip = Builder().plug();
    chip->setEeprom(0x00, {0x11});
    chip->setEeprom(0x5A, {0xA5, 0x00});
    chip->setEeprom(0xFF, {0x42});
    const struct {
        std::uint8_t address;
        Bytes reply;
    } cases[] = {
        {0x00, {0x20, 0x00, 0, 0x11, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x5A, {0x20, 0x5A, 0, 0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x5B, {0x20, 0x5B, 0, 0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0x5C, {0x20, 0x5C, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {0xFF, {0x20, 0xFF, 0, 0x42, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    Handle dev(*chip);
    for (const auto& c : cases) {
        ASSERT_EQ(write(dev, readEe(c.address)), 17);
        EXPECT_EQ(replies(dev), std::vector<Bytes>{c.reply}) << int{c.address};
    }
    EXPECT_EQ(chip->log().back(), "chip 04D8:00DF: eeprom read addr=0xff value=0x42");
}

// Byte 1 = the address, byte 2 = the byte to store; no reply; no other cell, pin or setting moves.
TEST_F(SimBus, WriteEeStoresByte2AtByte1AndAnswersNothing) {
    const simchip::Config config{.ioMap = 0x0F, .divisor = 103};
    const struct {
        std::uint8_t address, value;
        const char* line;
    } cases[] = {
        {0x00, 0x00, "chip 04D8:00DF: eeprom write addr=0x00 value=0x00"},
        {0x10, 0x5A, "chip 04D8:00DF: eeprom write addr=0x10 value=0x5a"},
        {0xFF, 0x01, "chip 04D8:00DF: eeprom write addr=0xff value=0x01"},
    };
    for (const auto& c : cases) {
        simchip::Attached chip = Builder().config(config).latch(0x30).plug();
        Handle dev(*chip);
        ASSERT_EQ(write(dev, writeEe(c.address, c.value)), 17);
        simchip::Eeprom expected = filled(0xFF);
        expected[c.address] = c.value;
        const simchip::State s = chip->state();
        EXPECT_EQ(s.eeprom, expected) << int{c.address};
        EXPECT_EQ(s.config, config);
        EXPECT_EQ(s.latch, 0x30);
        EXPECT_TRUE(replies(dev).empty());
        EXPECT_EQ(chip->log(), std::vector<std::string>{c.line});
    }
}

// What a host wrote stays while the chip is unplugged and after a power cycle, as EEPROM does.
TEST_F(SimBus, TheEepromOutlivesAReplugAndAnotherHandle) {
    simchip::Attached chip = Builder().plug();
    {
        Handle dev(*chip);
        ASSERT_EQ(write(dev, writeEe(0x20, 0x77)), 17);
    }
    chip->unplug();
    chip->replug();
    Handle dev(*chip);
    ASSERT_EQ(write(dev, readEe(0x20)), 17);
    const std::vector<Bytes> got = replies(dev);
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0][3], 0x77);
}

TEST_F(SimBus, ReadEeAnswersAsTheFaultSays) {
    const Bytes reply{0x20, 0x33, 0, 0x9C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const struct {
        const char* name;
        Fault fault;
        std::vector<Bytes> reports;
    } cases[] = {
        {"healthy", Fault::None, {reply}},
        {"no reply", Fault::NoReply, {}},
        {"short", Fault::ShortReply, {Bytes(reply.begin(), reply.begin() + 8)}},
        {"garbage", Fault::GarbageReply, {Bytes(16, 0xA5)}},
        {"acknowledging",
         Fault::Acknowledge,
         {{simchip::kAckMarker, 0x20, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, reply}},
    };
    for (const auto& c : cases) {
        simchip::Attached chip = Builder().plug();
        chip->setEeprom(0x33, {0x9C});
        chip->inject(c.fault);
        Handle dev(*chip);
        ASSERT_EQ(write(dev, readEe(0x33)), 17) << c.name;
        EXPECT_EQ(replies(dev), c.reports) << c.name;
        EXPECT_EQ(chip->log().back(), "chip 04D8:00DF: eeprom read addr=0x33 value=0x9c") << c.name;
    }
    simchip::Attached chip = Builder().plug();
    chip->injectShortReply(3);
    Handle dev(*chip);
    ASSERT_EQ(write(dev, readEe(0x33)), 17);
    EXPECT_EQ(replies(dev), (std::vector<Bytes>{Bytes{0x20, 0x33, 0}}));
}

// A write that fails on the bus delivers nothing: the cell keeps its byte.
TEST_F(SimBus, AFailedWriteEeStoresNothing) {
    const struct {
        const char* name;
        void (*inject)(Chip&);
        int error;
    } cases[] = {
        {"write error", [](Chip& c) { c.inject(Fault::WriteError); }, EPIPE},
        {"stall", [](Chip& c) { c.stallWrites(std::chrono::milliseconds(1)); }, ETIMEDOUT},
        {"unplugged", [](Chip& c) { c.unplug(); }, ENODEV},
    };
    for (const auto& c : cases) {
        simchip::Attached chip = Builder().plug();
        Handle dev(*chip);
        c.inject(*chip);
        errno = 0;
        EXPECT_EQ(write(dev, writeEe(0x08, 0x00)), -1) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        EXPECT_EQ(chip->state().eeprom, filled(0xFF)) << c.name;
        EXPECT_TRUE(chip->log().empty()) << c.name;
    }
}

TEST_F(SimBus, UnplugAfterCountsEepromCommandsLikeTheOthers) {
    simchip::Attached chip = Builder().plug();
    chip->unplugAfter(2);
    Handle dev(*chip);
    ASSERT_EQ(write(dev, writeEe(0x01, 0x10)), 17);
    ASSERT_EQ(write(dev, writeEe(0x02, 0x20)), 17);
    EXPECT_EQ(write(dev, writeEe(0x03, 0x30)), -1);
    EXPECT_EQ(errno, ENODEV);
    const simchip::State s = chip->state();
    EXPECT_EQ(s.eeprom[1], 0x10);
    EXPECT_EQ(s.eeprom[2], 0x20);
    EXPECT_EQ(s.eeprom[3], 0xFF);
}

// A WRITE_EE that the chip takes but does not keep: what a read-back must catch. The log says what the
// cell holds when that is not the byte written.
TEST_F(SimBus, AnEepromFaultKeepsOrChangesTheByteWritten) {
    const struct {
        const char* name;
        simchip::EepromFault fault;
        std::optional<std::uint8_t> at;
        std::uint8_t at10, at11;  // the cells after writing 0x5A to 0x10 and 0x3C to 0x11
        const char* line10;
    } cases[] = {
        {"ignores every cell", simchip::EepromFault::Ignores, std::nullopt, 0xFF, 0xFF,
         "eeprom write addr=0x10 value=0x5a stored=0xff"},
        {"corrupts every cell", simchip::EepromFault::Corrupts, std::nullopt, 0x5B, 0x3D,
         "eeprom write addr=0x10 value=0x5a stored=0x5b"},
        {"ignores 0x11 only", simchip::EepromFault::Ignores, 0x11, 0x5A, 0xFF,
         "eeprom write addr=0x10 value=0x5a"},
        {"corrupts 0x10 only", simchip::EepromFault::Corrupts, 0x10, 0x5B, 0x3C,
         "eeprom write addr=0x10 value=0x5a stored=0x5b"},
    };
    for (const auto& c : cases) {
        simchip::Attached chip = Builder().plug();
        chip->inject(c.fault, c.at);
        EXPECT_EQ(chip->state().eepromFault, c.fault) << c.name;
        EXPECT_EQ(chip->state().eepromFaultAddress, c.at) << c.name;
        Handle dev(*chip);
        ASSERT_EQ(write(dev, writeEe(0x10, 0x5A)), 17) << c.name;
        ASSERT_EQ(write(dev, writeEe(0x11, 0x3C)), 17) << c.name;
        ASSERT_EQ(write(dev, readEe(0x10)), 17) << c.name;
        const std::vector<Bytes> got = replies(dev);
        ASSERT_EQ(got.size(), 1U) << c.name;
        EXPECT_EQ(got[0][3], c.at10) << c.name << ": the chip answers with what it holds";
        EXPECT_EQ(chip->state().eeprom[0x11], c.at11) << c.name;
        EXPECT_EQ(chip->log().front(), std::string("chip 04D8:00DF: ") + c.line10) << c.name;
        chip->clearFault();
        ASSERT_EQ(write(dev, writeEe(0x11, 0x3C)), 17) << c.name;
        EXPECT_EQ(chip->state().eeprom[0x11], 0x3C) << c.name << ": well again";
        EXPECT_EQ(chip->state().eepromFault, simchip::EepromFault::None) << c.name;
    }
}

// Set from outside, as a board's programmer would: no report, no log line; a range past 255 is refused
// whole.
TEST_F(SimBus, TheTestApiSetsTheEepromWithoutAReport) {
    simchip::Eeprom programmed = filled(0x00);
    programmed[0xFE] = 0x12;
    simchip::Attached chip = Builder().eeprom(programmed).plug();
    EXPECT_EQ(chip->state().eeprom, programmed);
    EXPECT_THROW(chip->setEeprom(0xFE, {0x01, 0x02, 0x03}), std::invalid_argument);
    EXPECT_EQ(chip->state().eeprom, programmed) << "nothing of a refused range is stored";
    chip->setEeprom(0xFE, {0x01, 0x02});
    EXPECT_EQ(chip->state().eeprom[0xFF], 0x02);
    chip->fillEeprom(0xFF);
    EXPECT_EQ(chip->state().eeprom, filled(0xFF));
    EXPECT_TRUE(chip->log().empty());
    EXPECT_EQ(chip->state().counters.reportsWritten, 0U);
}

// Each chip names a serial port of its own: the lowest /dev/ttyACM<n> that no device on the bus names.
TEST_F(SimBus, EachChipNamesASerialPortOfItsOwn) {
    simchip::Attached first = Builder().plug();
    simchip::Attached second = Builder().plug();
    simchip::Attached keyboard = Builder().kind(Kind::Keyboard).plug();
    simchip::Attached portless = Builder().tty("").plug();
    simchip::Attached named = Builder().tty("/dev/ttyUSB7").plug();
    EXPECT_EQ(first->state().tty, "/dev/ttyACM0");
    EXPECT_EQ(second->state().tty, "/dev/ttyACM1");
    EXPECT_EQ(keyboard->state().tty, "");
    EXPECT_EQ(portless->state().tty, "");
    EXPECT_EQ(named->state().tty, "/dev/ttyUSB7");
    first = Builder().kind(Kind::Keyboard).plug();  // the first chip leaves the bus
    simchip::Attached third = Builder().plug();
    EXPECT_EQ(third->state().tty, "/dev/ttyACM0") << "a port no device names is free again";
    third->setTty("/dev/ttyACM9");
    EXPECT_EQ(third->state().tty, "/dev/ttyACM9");
    EXPECT_EQ(Bus::factoryChip().state().tty, "/dev/ttyACM0");
}

}  // namespace
