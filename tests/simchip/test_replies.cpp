// What the simulated chip answers, and its reading of the reports byte by byte as the chip's command
// description lays them out (docs/hid-reports.md).
#include "simbus_fixture.h"

namespace {

using namespace simbus;

// Each case plugs a new chip with the same configuration and port, injects one fault and sends the
// same two reports, so the answers can differ by the fault alone. The reports are gathered until
// the queue is empty, which also catches one too many.
TEST_F(SimBus, ReadAllAnswersAsTheFaultSays) {
    // No two fields share a value, so a reply with two bytes swapped would not match.
    const simchip::Config config{
        .ioMap = 0x0F, .altPins = 0x0C, .defaultOutputs = 0x03, .altOptions = 0x21, .divisor = 0x1234};
    // Bytes 4 to 9 are the configuration, the divisor's high byte first: 0x1234 gives 0x12, 0x34.
    // Byte 10 is the port value, 0x30 from the latch and 0x05 from the inputs.
    const Bytes reply{0x80, 0, 0, 0, 0x0F, 0x0C, 0x03, 0x21, 0x12, 0x34, 0x35, 0, 0, 0, 0, 0};
    // The garbage has the full 16 bytes, so its length does not give it away; only its content
    // does.
    const Bytes garbage(16, 0xA5);
    const struct {
        const char* name;
        Fault fault;
        std::vector<Bytes> reports;
    } cases[] = {
        {"healthy", Fault::None, {reply}},
        {"no reply", Fault::NoReply, {}},
        {"short", Fault::ShortReply, {Bytes(reply.begin(), reply.begin() + 8)}},
        {"garbage", Fault::GarbageReply, {garbage}},
        {"acknowledging",
         Fault::Acknowledge,
         {{simchip::kAckMarker, 0x08, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          {simchip::kAckMarker, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
          reply}},
    };
    for (const auto& c : cases) {
        // Port value: outputs GP4 to GP7 from the latch (0x31 -> 0x30), inputs GP0 to GP3 driven 0x05.
        simchip::Attached chip = Builder().config(config).latch(0x00).inputLevels(0x05).plug();
        // The fault is in place before the first write, so it covers SET_CLEAR_OUTPUT as well.
        // That is why the acknowledging chip's answers start with a marker report for 0x08, then
        // one for 0x80, then the reply proper.
        chip->inject(c.fault);
        Handle dev(*chip);
        // 17 is hidapi's leading report id and the 16 bytes of the report.
        ASSERT_EQ(write(dev, setClear(0x31, 0x00)), 17) << c.name;
        ASSERT_EQ(write(dev, command(0x80)), 17) << c.name;
        std::vector<Bytes> got;
        // A read of 0 ms does not wait, so this relies on the answers being queued by the time the
        // write returns. The first empty read ends the loop.
        for (Read r = read(dev, 0); r.length > 0; r = read(dev, 0))
            got.push_back(r.data);
        EXPECT_EQ(got, c.reports) << c.name;
        // A fault changes what the chip answers, not what it receives: the command is logged even
        // when no reply comes.
        EXPECT_EQ(chip->log().back(), "chip 04D8:00DF: read_all") << c.name;
    }
}

// A short reply is the start of the true one, 1 to 15 bytes long. Ten bytes stop just before the
// port value in byte 10, and 8 lose the divisor too.
TEST_F(SimBus, AShortReplyHasTheChosenLength) {
    const simchip::Config config{
        .ioMap = 0x0F, .altPins = 0x0C, .defaultOutputs = 0x03, .altOptions = 0x21, .divisor = 0x1234};
    // Byte 10 is zero here: no input level is driven, and the default outputs 0x03 fall on GP0 and
    // GP1, which the IO map 0x0F makes inputs.
    const Bytes reply{0x80, 0, 0, 0, 0x0F, 0x0C, 0x03, 0x21, 0x12, 0x34, 0x00, 0, 0, 0, 0, 0};
    for (const unsigned bytes : {1U, 8U, 10U, 15U}) {
        simchip::Attached chip = Builder().config(config).plug();
        // One call sets both the fault and its length, as the two checks below show.
        chip->injectShortReply(bytes);
        EXPECT_EQ(chip->state().fault, Fault::ShortReply);
        EXPECT_EQ(chip->state().shortReplyLength, bytes);
        Handle dev(*chip);
        ASSERT_EQ(write(dev, command(0x80)), 17);
        EXPECT_EQ(read(dev, 0).data, Bytes(reply.begin(), reply.begin() + bytes)) << bytes << " bytes";
        EXPECT_EQ(read(dev, 0).length, 0);
        // The plain fault goes back to its own length.
        chip->inject(Fault::ShortReply);
        EXPECT_EQ(chip->state().shortReplyLength, simchip::kDefaultShortReply);
    }
    // On a new chip, the fault still being None at the end shows that a refused length changes
    // nothing.
    simchip::Attached chip = Builder().plug();
    EXPECT_THROW(chip->injectShortReply(0), std::invalid_argument);
    EXPECT_THROW(chip->injectShortReply(16), std::invalid_argument);
    EXPECT_EQ(chip->state().fault, Fault::None);
}

TEST_F(SimBus, ConfigureIsHeldAndLoggedAsTheChipReadsIt) {
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    // These bytes still have the report id in front, so each index is one more than the report's
    // own: the IO map, byte 4 of the report, is at 5.
    Bytes configure = command(0x10);
    configure[5] = 0xF0;  // IO map
    configure[6] = 0xCC;  // SSPND, USBCFG, both LEDs
    configure[7] = 0x0F;  // default outputs
    configure[8] = 0xE3;  // both toggle, slow, invert, flow
    configure[9] = 0x00;  // divisor 103: 115385 baud
    configure[10] = 0x67;
    ASSERT_EQ(write(dev, configure), 17);
    EXPECT_EQ(chip->state().config, (simchip::Config{0xF0, 0xCC, 0x0F, 0xE3, 103}));
    // The rate is 12,000,000 / (divisor + 1), rounded: 12,000,000 / 104 = 115384.6, so 115385.
    EXPECT_EQ(chip->state().baudRate, 115385U);
    // The options 0xE3 hold the slow-blink bit 0x20 beside both toggle bits, and the toggle wins.
    // The default outputs do not appear in the line.
    EXPECT_EQ(chip->log(), std::vector<std::string>{"chip 04D8:00DF: configure io_map=0b11110000 baud=115385 "
                                                    "rx_led=toggle tx_led=toggle flow=on usbcfg=on "
                                                    "suspend=on invert=on"});
    // The latch starts from the default outputs only after a power cycle.
    EXPECT_EQ(chip->state().latch, 0x00);
    // Unplugging and plugging in again is the power cycle that loads the default outputs into the
    // latch.
    chip->unplug();
    chip->replug();
    EXPECT_EQ(chip->state().latch, 0x0F);
    // The IO map 0xF0 leaves GP0 to GP3 as outputs, which show the latch's 0x0F; the inputs GP4 to
    // GP7 are not driven.
    EXPECT_EQ(chip->state().pinLevels, 0x0F);
}

// Reports without hidapi's report-id byte, 16 bytes each.
Bytes report16(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    // Bytes that no pair names stay zero, so a case lists just what it is about. An offset has to
    // be below 16.
    Bytes report(16, 0);
    for (const auto& [at, value] : bytes)
        report[at] = value;
    return report;
}

// Puts the zero report id in front that hidapi's write expects, so byte 4 of the report ends up at
// 5 and 16 bytes become 17.
Bytes withReportId(const Bytes& report) {
    Bytes bytes(report.size() + 1, 0x00);
    std::copy(report.begin(), report.end(), bytes.begin() + 1);
    return bytes;
}

TEST_F(SimBus, ConfigureIsReadByteByByteAndBitByBit) {
    // The held values stand in the order IO map, alternate pins, default outputs, alternate
    // options, divisor, which is also the order of bytes 4 to 9. For example 0x9C, 0x3F is 39999,
    // and 12,000,000 / 40,000 is 300 baud.
    const struct {
        const char* name;
        Bytes report;
        simchip::Config held;
        // The IO map, the rate, both LEDs and flow are in each line; invert, usbcfg and suspend
        // appear in these cases only when they are on.
        const char* logged;  // after "chip 04D8:00DF: configure "
    } cases[] = {
        {"nothing set",
         report16({{0, 0x10}}),
         {0x00, 0x00, 0x00, 0x00, 0},
         "io_map=0b00000000 baud=12000000 rx_led=off tx_led=off flow=off"},
        {"io map, byte 4",
         report16({{0, 0x10}, {4, 0xA5}, {8, 0x04}, {9, 0xE1}}),
         {0xA5, 0, 0, 0, 1249},
         "io_map=0b10100101 baud=9600 rx_led=off tx_led=off flow=off"},
        {"default outputs, byte 6: not logged",
         report16({{0, 0x10}, {6, 0x3C}, {8, 0x04}, {9, 0xE1}}),
         {0, 0, 0x3C, 0, 1249},
         "io_map=0b00000000 baud=9600 rx_led=off tx_led=off flow=off"},
        {"divisor high then low, 300 baud",
         report16({{0, 0x10}, {8, 0x9C}, {9, 0x3F}}),
         {0, 0, 0, 0, 39999},
         "io_map=0b00000000 baud=300 rx_led=off tx_led=off flow=off"},
        {"1,000,000 baud",
         report16({{0, 0x10}, {9, 0x0B}}),
         {0, 0, 0, 0, 11},
         "io_map=0b00000000 baud=1000000 rx_led=off tx_led=off flow=off"},
        {"RxLED, byte 5 bit 3: on",
         report16({{0, 0x10}, {5, 0x08}, {9, 0x67}}),
         {0, 0x08, 0, 0, 103},
         "io_map=0b00000000 baud=115385 rx_led=on tx_led=off flow=off"},
        {"TxLED, byte 5 bit 2: on",
         report16({{0, 0x10}, {5, 0x04}, {9, 0x67}}),
         {0, 0x04, 0, 0, 103},
         "io_map=0b00000000 baud=115385 rx_led=off tx_led=on flow=off"},
        {"RxTGL, byte 7 bit 7: toggle",
         report16({{0, 0x10}, {5, 0x08}, {7, 0x80}, {9, 0x67}}),
         {0, 0x08, 0, 0x80, 103},
         "io_map=0b00000000 baud=115385 rx_led=toggle tx_led=off flow=off"},
        {"TxTGL, byte 7 bit 6: toggle",
         report16({{0, 0x10}, {5, 0x04}, {7, 0x40}, {9, 0x67}}),
         {0, 0x04, 0, 0x40, 103},
         "io_map=0b00000000 baud=115385 rx_led=off tx_led=toggle flow=off"},
        {"a TGL bit without its function bit: off",
         report16({{0, 0x10}, {7, 0xC0}, {9, 0x67}}),
         {0, 0, 0, 0xC0, 103},
         "io_map=0b00000000 baud=115385 rx_led=off tx_led=off flow=off"},
        {"LEDX, byte 7 bit 5: both blink slow",
         report16({{0, 0x10}, {5, 0x0C}, {7, 0x20}, {9, 0x67}}),
         {0, 0x0C, 0, 0x20, 103},
         "io_map=0b00000000 baud=115385 rx_led=blink-slow tx_led=blink-slow flow=off"},
        {"flow, byte 7 bit 0",
         report16({{0, 0x10}, {7, 0x01}, {9, 0x67}}),
         {0, 0, 0, 0x01, 103},
         "io_map=0b00000000 baud=115385 rx_led=off tx_led=off flow=on"},
        {"INVERT, byte 7 bit 1",
         report16({{0, 0x10}, {7, 0x02}, {9, 0x67}}),
         {0, 0, 0, 0x02, 103},
         "io_map=0b00000000 baud=115385 rx_led=off tx_led=off flow=off invert=on"},
        {"USBCFG, byte 5 bit 6",
         report16({{0, 0x10}, {5, 0x40}, {9, 0x67}}),
         {0, 0x40, 0, 0, 103},
         "io_map=0b00000000 baud=115385 rx_led=off tx_led=off flow=off usbcfg=on"},
        {"SSPND, byte 5 bit 7",
         report16({{0, 0x10}, {5, 0x80}, {9, 0x67}}),
         {0, 0x80, 0, 0, 103},
         "io_map=0b00000000 baud=115385 rx_led=off tx_led=off flow=off suspend=on"},
        {"bytes past 9 are not the configuration",
         report16({{0, 0x10}, {10, 0xFF}, {11, 0xFF}, {12, 0xFF}, {15, 0xFF}, {9, 0x67}}),
         {0, 0, 0, 0, 103},
         "io_map=0b00000000 baud=115385 rx_led=off tx_led=off flow=off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // 0x81 is none of the default outputs used above, so a CONFIGURE that loaded them into the
        // latch would be noticed.
        simchip::Attached chip = Builder().latch(0x81).plug();
        Handle dev(*chip);
        ASSERT_EQ(write(dev, withReportId(c.report)), 17);
        EXPECT_EQ(chip->state().config, c.held);
        // The whole log is compared, so a second line would fail the case too.
        EXPECT_EQ(chip->log(),
                  std::vector<std::string>{std::string("chip 04D8:00DF: configure ") + c.logged});
        EXPECT_EQ(chip->state().latch, 0x81) << "CONFIGURE leaves the latch alone";
    }
}

TEST_F(SimBus, SetClearOutputSetsByte11AndClearsByte12) {
    // The set mask is added and the clear mask taken away: 0x0F with 0x30 set is 0x3F, and without
    // 0x03 it is 0x3C. With both masks zero the latch keeps its value, as 0x55 does.
    const struct {
        std::uint8_t before;
        Bytes report;
        std::uint8_t after;
    } cases[] = {
        {0x00, report16({{0, 0x08}, {11, 0x81}}), 0x81},
        {0xFF, report16({{0, 0x08}, {12, 0x0F}}), 0xF0},
        {0x0F, report16({{0, 0x08}, {11, 0x30}, {12, 0x03}}), 0x3C},
        {0x55, report16({{0, 0x08}}), 0x55},
        // The other bytes are no pins.
        {0x00, report16({{0, 0x08}, {4, 0xFF}, {10, 0xFF}, {13, 0xFF}, {15, 0xFF}}), 0x00},
    };
    for (const auto& c : cases) {
        simchip::Attached chip = Builder().latch(c.before).plug();
        Handle dev(*chip);
        ASSERT_EQ(write(dev, withReportId(c.report)), 17);
        // The braces make a number of the byte, which the stream would otherwise print as a
        // character.
        EXPECT_EQ(chip->state().latch, c.after) << "latch before " << int{c.before};
        // The builder was given no configuration, so the chip must still hold the default one.
        EXPECT_EQ(chip->state().config, simchip::Config{})
            << "SET_CLEAR_OUTPUT leaves the configuration alone";
    }
}

TEST_F(SimBus, ReadAllRepliesWithTheConfigurationAndThePortValue) {
    // The port value in byte 10 takes each pin from the inputs where the IO map has a 1 and from
    // the latch where it has a 0. In the last case the map 0xF0 takes 0x50 from the inputs and
    // 0x0A from the latch, which gives 0x5A.
    const struct {
        const char* name;
        simchip::Config config;
        std::uint8_t latch, inputs;
        Bytes reply;
    } cases[] = {
        {"factory", {}, 0x00, 0x00, {0x80, 0, 0, 0, 0xFF, 0x00, 0x00, 0x00, 0x04, 0xE1, 0x00, 0, 0, 0, 0, 0}},
        {"all outputs: the latch",
         {0x00, 0x00, 0x00, 0x00, 1249},
         0xA5,
         0xFF,
         {0x80, 0, 0, 0, 0x00, 0x00, 0x00, 0x00, 0x04, 0xE1, 0xA5, 0, 0, 0, 0, 0}},
        {"all inputs: their levels",
         {0xFF, 0x00, 0x00, 0x00, 1249},
         0xA5,
         0x3C,
         {0x80, 0, 0, 0, 0xFF, 0x00, 0x00, 0x00, 0x04, 0xE1, 0x3C, 0, 0, 0, 0, 0}},
        {"every byte its own",
         {0xF0, 0xCC, 0x0F, 0xE3, 0x9C3F},
         0x0A,
         0x50,
         {0x80, 0, 0, 0, 0xF0, 0xCC, 0x0F, 0xE3, 0x9C, 0x3F, 0x5A, 0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Latch and inputs differ wherever the IO map is all ones or all zeros with a level set,
        // so a value taken from the wrong side would show.
        simchip::Attached chip = Builder().config(c.config).latch(c.latch).inputLevels(c.inputs).plug();
        Handle dev(*chip);
        ASSERT_EQ(write(dev, withReportId(report16({{0, 0x80}}))), 17);
        EXPECT_EQ(read(dev, 0).data, c.reply);
        EXPECT_EQ(read(dev, 0).length, 0) << "one reply";
    }
}

}  // namespace
