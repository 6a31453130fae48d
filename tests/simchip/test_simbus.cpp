// The simulated bus as hidapi's callers see it: hidapi's rules, hidraw's errno values, the faults, the
// log, and one bus shared by every process. Driven through hidapi's own functions, as the device
// library drives it; judged through the simulator's API.
#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_command.h"
#include "simchip.h"

namespace {

namespace fs = std::filesystem;
using simchip::Builder;
using simchip::Bus;
using simchip::Chip;
using simchip::Fault;
using simchip::Kind;
using Bytes = std::vector<unsigned char>;

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// A SET_CLEAR_OUTPUT report as hidapi wants it: the report id 0, then the 16 bytes.
Bytes setClear(std::uint8_t set, std::uint8_t clear) {
    Bytes report(17, 0);
    report[1] = 0x08;
    report[12] = set;
    report[13] = clear;
    return report;
}

Bytes command(std::uint8_t byte0) {
    Bytes report(17, 0);
    report[1] = byte0;
    return report;
}

int write(hid_device* dev, const Bytes& bytes) {
    return hid_write(dev, bytes.data(), bytes.size());
}

// Reads one report, or what failed: length -1 and errno.
struct Read {
    int length = 0;
    int error = 0;
    Bytes data;
};

Read read(hid_device* dev, int timeoutMs, std::size_t capacity = 64) {
    Read r;
    r.data.resize(capacity);
    errno = 0;
    r.length = hid_read_timeout(dev, r.data.data(), r.data.size(), timeoutMs);
    r.error = errno;
    r.data.resize(static_cast<std::size_t>(std::max(r.length, 0)));
    return r;
}

// A handle that closes itself.
struct Handle {
    hid_device* dev = nullptr;
    explicit Handle(const Chip& chip) : dev(hid_open_path(chip.path().c_str())) {}
    ~Handle() { hid_close(dev); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator hid_device*() const { return dev; }
};

class SimBus : public ::testing::Test {
  protected:
    // One process may run many cases on its one private bus.
    void SetUp() override {
        Bus::clear();
        Bus::clearLog();
    }
};

// ---- hidapi's rules

TEST_F(SimBus, EnumerationTakesAnIdOfZeroAsAnyAndListsInNodeOrder) {
    simchip::Attached keyboard = Builder().kind(Kind::Keyboard).plug();
    simchip::Attached chip = Builder().serialNumber("A").plug();
    simchip::Attached other = Builder().ids(0x04D8, 0x1234).serialNumber("B").manufacturer("Maker").plug();
    simchip::Attached hidden = Builder().serialNumber("C").plug();
    hidden->inject(Fault::Absent);
    simchip::Attached refusing = Builder().ids(0x04D8, 0x1234).serialNumber("D").plug();
    refusing->inject(Fault::RefuseOpen);

    const struct {
        unsigned short vendor, product;
        std::vector<std::string> serials;
    } cases[] = {
        {0, 0, {"SIM00001", "A", "B", "D"}},
        {0x04D8, 0, {"A", "B", "D"}},
        {0, 0x00DF, {"A"}},
        {0x04D8, 0x00DF, {"A"}},
        {0x04D8, 0x1234, {"B", "D"}},
        {0x0001, 0x0001, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> serials;
        hid_device_info* list = hid_enumerate(c.vendor, c.product);
        std::string previousPath;
        for (const hid_device_info* d = list; d != nullptr; d = d->next) {
            serials.push_back(narrow(d->serial_number));
            EXPECT_TRUE(c.vendor == 0 || d->vendor_id == c.vendor);
            EXPECT_TRUE(c.product == 0 || d->product_id == c.product);
            EXPECT_EQ(d->bus_type, HID_API_BUS_USB);
            EXPECT_LT(previousPath, d->path);  // one digit each here, so text order is node order
            previousPath = d->path;
            if (serials.back() == "B") {
                EXPECT_EQ(narrow(d->manufacturer_string), "Maker");
            }
        }
        hid_free_enumeration(list);
        EXPECT_EQ(serials, c.serials) << std::hex << c.vendor << ":" << c.product;
        if (c.serials.empty()) {
            EXPECT_NE(narrow(hid_error(nullptr)).find("No HID devices"), std::string::npos);
        }
    }
    EXPECT_EQ(keyboard->path(), "/dev/hidraw0");
}

// The library tells a keyboard or a mouse from the chip by these, so every kind of device must show its own.
TEST_F(SimBus, EnumerationReportsEachDevicesUsage) {
    const struct {
        const char* serial;
        Builder builder;
        simchip::Usage usage;
    } cases[] = {
        {"chip", Builder(), simchip::kVendorDefinedUsage},
        {"keyboard", Builder().kind(Kind::Keyboard), {0x01, 0x06}},
        {"mouse", Builder().kind(Kind::Keyboard).usage(simchip::kMouseUsage), {0x01, 0x02}},
        {"consumer", Builder().kind(Kind::Keyboard).usage(0x0C, 0x01), {0x0C, 0x01}},
        {"digitizer", Builder().kind(Kind::Keyboard).usage(simchip::kDigitizerUsage), {0x0D, 0x02}},
        {"odd chip", Builder().usage(0xFF42, 0x07), {0xFF42, 0x07}},
    };
    std::vector<simchip::Attached> plugged;
    for (const auto& c : cases)
        plugged.push_back(Builder(c.builder).serialNumber(c.serial).plug());
    EXPECT_EQ(simchip::kVendorDefinedUsage, (simchip::Usage{0xFF00, 0x01}));

    hid_device_info* list = hid_enumerate(0, 0);
    std::size_t i = 0;
    for (const hid_device_info* d = list; d != nullptr; d = d->next, ++i) {
        ASSERT_LT(i, std::size(cases));
        SCOPED_TRACE(cases[i].serial);
        EXPECT_EQ(narrow(d->serial_number), cases[i].serial);
        EXPECT_EQ(d->usage_page, cases[i].usage.page);
        EXPECT_EQ(d->usage, cases[i].usage.usage);
        EXPECT_EQ(plugged[i]->usage(), cases[i].usage);
        // An open handle describes its device the same way.
        Handle dev(*plugged[i]);
        const hid_device_info* own = hid_get_device_info(dev);
        ASSERT_NE(own, nullptr);
        EXPECT_EQ(own->usage_page, cases[i].usage.page);
        EXPECT_EQ(own->usage, cases[i].usage.usage);
    }
    hid_free_enumeration(list);
    EXPECT_EQ(i, std::size(cases));
}

TEST_F(SimBus, OpenByIdsTakesTheFirstMatchOrTheSerialNumber) {
    simchip::Attached keyboard = Builder().kind(Kind::Keyboard).plug();
    simchip::Attached first = Builder().serialNumber("A").plug();
    simchip::Attached second = Builder().serialNumber("B").plug();

    const struct {
        unsigned short vendor, product;
        const wchar_t* serial;
        const char* opens;  // serial number of the device opened, "" for none
    } cases[] = {
        {0, 0, nullptr, "SIM00001"},  // "any": the keyboard, first on the bus
        {0x04D8, 0, nullptr, "A"},   {0x04D8, 0x00DF, L"B", "B"},
        {0x04D8, 0x00DF, L"Z", ""},  {0x04D8, 0x00DE, nullptr, ""},
    };
    for (const auto& c : cases) {
        hid_device* dev = hid_open(c.vendor, c.product, c.serial);
        std::string opened;
        if (dev != nullptr) {
            wchar_t serial[32];
            EXPECT_EQ(hid_get_serial_number_string(dev, serial, 32), 0);
            opened = narrow(serial);
        } else {
            EXPECT_EQ(narrow(hid_error(nullptr)), "Device with requested VID/PID/(SerialNumber) not found");
        }
        hid_close(dev);
        EXPECT_EQ(opened, c.opens) << std::hex << c.vendor << ":" << c.product;
    }
    EXPECT_EQ(keyboard->counters().opens, 1U);
    EXPECT_EQ(second->counters().opens, 1U);
}

TEST_F(SimBus, WriteTakesTheReportIdFirstAndReturnsTheLengthPassed) {
    simchip::Attached chip = Builder().latch(0x01).plug();
    Handle dev(*chip);
    ASSERT_NE(dev.dev, nullptr);

    Bytes unnumbered(16, 0);  // no report id: the first byte is the report's own
    unnumbered[0] = 0x08;
    unnumbered[11] = 0x04;
    const struct {
        const char* name;
        Bytes bytes;
        int result;
        int error;
        const char* logged;  // "" for nothing
    } cases[] = {
        {"leading zero dropped", setClear(0x08, 0x01), 17, 0,
         "chip 04D8:00DF: pins set=0b00001000 clear=0b00000001 port=0b00001000"},
        {"first byte kept", unnumbered, 16, 0,
         "chip 04D8:00DF: pins set=0b00000100 clear=0b00000000 port=0b00001100"},
        {"short report padded",
         {0x00, 0x08, 0x00},
         3,
         0,
         "chip 04D8:00DF: pins set=0b00000000 clear=0b00000000 port=0b00001100"},
        {"unknown command", command(0x42), 17, 0, "chip 04D8:00DF: unknown command 0x42 ignored"},
        {"report id alone", {0x00}, -1, EINVAL, ""},
    };
    for (const auto& c : cases) {
        chip->clearLog();
        errno = 0;
        EXPECT_EQ(write(dev, c.bytes), c.result) << c.name;
        EXPECT_EQ(errno, c.error) << c.name;
        const std::vector<std::string> log = chip->log();
        EXPECT_EQ(log, *c.logged == '\0' ? std::vector<std::string>{} : std::vector<std::string>{c.logged})
            << c.name;
    }
    EXPECT_EQ(chip->latch(), 0x0C);
    EXPECT_EQ(chip->counters().reportsWritten, 4U);
}

TEST_F(SimBus, AKeyboardCountsEveryReportAndNeverAnswers) {
    simchip::Attached keyboard = Builder().kind(Kind::Keyboard).plug();
    Handle dev(*keyboard);
    ASSERT_NE(dev.dev, nullptr);
    EXPECT_EQ(write(dev, command(0x80)), 17);
    EXPECT_EQ(hid_send_feature_report(dev, setClear(1, 0).data(), 17), 17);
    EXPECT_EQ(read(dev, 20).length, 0);
    EXPECT_EQ(keyboard->counters(), (simchip::Counters{.opens = 1, .reportsWritten = 2, .readTimeouts = 1}));
    EXPECT_TRUE(keyboard->log().empty());
}

TEST_F(SimBus, EachHandleReadsOnlyWhatCameAfterItWasOpened) {
    simchip::Attached chip = Builder().plug();
    Handle early(*chip);
    chip->queueInputReport({0x11});
    Handle late(*chip);
    chip->queueInputReport({0x22, 0x23, 0x24});

    Read r = read(early, 0);
    EXPECT_EQ(r.data, (Bytes{0x11}));
    r = read(early, 0, 2);  // a smaller buffer gets the report's start
    EXPECT_EQ(r.data, (Bytes{0x22, 0x23}));
    EXPECT_EQ(read(early, 0).length, 0);
    EXPECT_EQ(read(late, 0).data, (Bytes{0x22, 0x23, 0x24}));

    // Unread reports beyond hidraw's 64 push the oldest out.
    for (unsigned i = 0; i < 70; ++i)
        chip->queueInputReport({static_cast<std::uint8_t>(i)});
    EXPECT_EQ(read(late, 0).data, (Bytes{6}));
    EXPECT_EQ(chip->counters().reportsRead, 4U);
    EXPECT_EQ(chip->counters().readTimeouts, 0U) << "a read of 0 ms never waited";
}

// A chip that refills faster than the host reads: every report queued is still there to be drained.
TEST_F(SimBus, ARaisedInputQueueLimitKeepsMoreThanHidrawsSixtyFour) {
    const struct {
        const char* name;
        std::optional<unsigned> limit;  // none: hidraw's own
        unsigned queued;
        unsigned kept;
    } cases[] = {
        {"hidraw's", std::nullopt, 200, 64},
        {"raised", 300, 200, 200},
        {"raised and overrun", 300, 1000, 300},
        {"the most", simchip::kMaxInputQueue, 1500, simchip::kMaxInputQueue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Builder builder;
        if (c.limit)
            builder.inputQueueLimit(*c.limit);
        simchip::Attached chip = builder.plug();
        EXPECT_EQ(chip->inputQueueLimit(), c.limit.value_or(simchip::kHidrawQueue));
        Handle dev(*chip);
        for (unsigned i = 0; i < c.queued; ++i)
            chip->queueInputReport({static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(i >> 8)});
        unsigned expected = c.queued - c.kept;  // the oldest kept
        unsigned got = 0;
        for (Read r = read(dev, 0); r.length > 0; r = read(dev, 0), ++got, ++expected) {
            ASSERT_EQ(r.data,
                      (Bytes{static_cast<std::uint8_t>(expected), static_cast<std::uint8_t>(expected >> 8)}))
                << "report " << got;
        }
        EXPECT_EQ(got, c.kept);
    }
    // Set on a chip already plugged, it holds for the handles open then too.
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    chip->setInputQueueLimit(100);
    for (unsigned i = 0; i < 100; ++i)
        chip->queueInputReport({0x42});
    unsigned got = 0;
    while (read(dev, 0).length > 0)
        ++got;
    EXPECT_EQ(got, 100U);
    EXPECT_THROW(chip->setInputQueueLimit(0), std::invalid_argument);
    EXPECT_THROW(chip->setInputQueueLimit(simchip::kMaxInputQueue + 1), std::invalid_argument);
    EXPECT_THROW(Builder().inputQueueLimit(0), std::invalid_argument);
}

TEST_F(SimBus, ABlockingReadWaitsForTheReportAndATimedOneGivesUp) {
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    std::thread sender([chip = *chip]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        chip.queueInputReport({0x80, 1, 2});
    });
    const Read blocked = read(dev, -1);
    sender.join();
    EXPECT_EQ(blocked.data, (Bytes{0x80, 1, 2}));

    EXPECT_EQ(read(dev, 30).length, 0);
    EXPECT_EQ(chip->counters().readTimeouts, 1U);
    ASSERT_EQ(hid_set_nonblocking(dev, 1), 0);
    unsigned char byte = 0;
    EXPECT_EQ(hid_read(dev, &byte, 1), 0);
}

// ---- what the chip answers

TEST_F(SimBus, ReadAllAnswersAsTheFaultSays) {
    const simchip::Config config{
        .ioMap = 0x0F, .altPins = 0x0C, .defaultOutputs = 0x03, .altOptions = 0x21, .divisor = 0x1234};
    const Bytes reply{0x80, 0, 0, 0, 0x0F, 0x0C, 0x03, 0x21, 0x12, 0x34, 0x35, 0, 0, 0, 0, 0};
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
        chip->inject(c.fault);
        Handle dev(*chip);
        ASSERT_EQ(write(dev, setClear(0x31, 0x00)), 17) << c.name;
        ASSERT_EQ(write(dev, command(0x80)), 17) << c.name;
        std::vector<Bytes> got;
        for (Read r = read(dev, 0); r.length > 0; r = read(dev, 0))
            got.push_back(r.data);
        EXPECT_EQ(got, c.reports) << c.name;
        EXPECT_EQ(chip->log().back(), "chip 04D8:00DF: read_all") << c.name;
    }
}

TEST_F(SimBus, AShortReplyHasTheChosenLength) {
    const simchip::Config config{
        .ioMap = 0x0F, .altPins = 0x0C, .defaultOutputs = 0x03, .altOptions = 0x21, .divisor = 0x1234};
    const Bytes reply{0x80, 0, 0, 0, 0x0F, 0x0C, 0x03, 0x21, 0x12, 0x34, 0x00, 0, 0, 0, 0, 0};
    for (const unsigned bytes : {1U, 8U, 10U, 15U}) {
        simchip::Attached chip = Builder().config(config).plug();
        chip->injectShortReply(bytes);
        EXPECT_EQ(chip->fault(), Fault::ShortReply);
        EXPECT_EQ(chip->shortReplyLength(), bytes);
        Handle dev(*chip);
        ASSERT_EQ(write(dev, command(0x80)), 17);
        EXPECT_EQ(read(dev, 0).data, Bytes(reply.begin(), reply.begin() + bytes)) << bytes << " bytes";
        EXPECT_EQ(read(dev, 0).length, 0);
        // The plain fault goes back to its own length.
        chip->inject(Fault::ShortReply);
        EXPECT_EQ(chip->shortReplyLength(), simchip::kDefaultShortReply);
    }
    simchip::Attached chip = Builder().plug();
    EXPECT_THROW(chip->injectShortReply(0), std::invalid_argument);
    EXPECT_THROW(chip->injectShortReply(16), std::invalid_argument);
    EXPECT_EQ(chip->fault(), Fault::None);
}

TEST_F(SimBus, ConfigureIsHeldAndLoggedAsTheChipReadsIt) {
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    Bytes configure = command(0x10);
    configure[5] = 0xF0;  // IO map
    configure[6] = 0xCC;  // SSPND, USBCFG, both LEDs
    configure[7] = 0x0F;  // default outputs
    configure[8] = 0xE3;  // both toggle, slow, invert, flow
    configure[9] = 0x00;  // divisor 103: 115385 baud
    configure[10] = 0x67;
    ASSERT_EQ(write(dev, configure), 17);
    EXPECT_EQ(chip->config(), (simchip::Config{0xF0, 0xCC, 0x0F, 0xE3, 103}));
    EXPECT_EQ(chip->baudRate(), 115385U);
    EXPECT_EQ(chip->log(), std::vector<std::string>{"chip 04D8:00DF: configure io_map=0b11110000 baud=115385 "
                                                    "rx_led=toggle tx_led=toggle flow=on usbcfg=on "
                                                    "suspend=on invert=on"});
    // The latch starts from the default outputs only after a power cycle.
    EXPECT_EQ(chip->latch(), 0x00);
    chip->unplug();
    chip->replug();
    EXPECT_EQ(chip->latch(), 0x0F);
    EXPECT_EQ(chip->pinLevels(), 0x0F);
}

// ---- USB time

// The frame a steady-clock time falls in.
std::int64_t frameOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()) / simchip::kUsbFrame;
}

// Only lower bounds: a slow machine makes every call later, never earlier, so none of these can fail
// for want of speed.
TEST_F(SimBus, AChipKeepingUsbTimeTakesOneReportPerFrameAndAnswersInALaterOne) {
    using Clock = std::chrono::steady_clock;
    simchip::Attached chip = Builder().usbTime(true).plug();
    EXPECT_TRUE(chip->keepsUsbTime());
    Handle dev(*chip);

    // Each write returns at the start of a frame after the one it began in, and no two share a frame.
    constexpr int kWrites = 10;
    const Clock::time_point start = Clock::now();
    std::int64_t previous = frameOf(start);
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(write(dev, setClear(static_cast<std::uint8_t>(1u << (i % 8)), 0)), 17);
        const std::int64_t returned = frameOf(Clock::now());
        EXPECT_GT(returned, previous) << "write " << i;
        previous = returned;
    }
    EXPECT_GE(frameOf(Clock::now()) - frameOf(start), kWrites);
    EXPECT_EQ(chip->latch(), 0xFF);

    // Taken in a frame after the start's, answered in one after that: two frames at least. With
    // acknowledgements, the acknowledgement and the reply take a frame each.
    chip->inject(Fault::Acknowledge);
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(write(dev, command(0x80)), 17);
    const Read ack = read(dev, 100);
    const std::int64_t ackFrame = frameOf(Clock::now());
    const Read reply = read(dev, 100);
    const std::int64_t replyFrame = frameOf(Clock::now());
    ASSERT_EQ(ack.length, 16);
    EXPECT_EQ(ack.data[1], 0x80);
    ASSERT_EQ(reply.length, 16);
    EXPECT_EQ(reply.data[0], 0x80);
    EXPECT_GE(ackFrame - frameOf(asked), 2);
    EXPECT_GE(replyFrame - frameOf(asked), 3);

    // A read that gives up before the reply's frame gets nothing, and the reply is still there after.
    chip->clearFault();
    ASSERT_EQ(write(dev, command(0x80)), 17);
    const Read early = read(dev, 0);
    if (early.length == 0) {  // unless this thread woke a whole frame late
        EXPECT_EQ(read(dev, 100).length, 16);
    }

    // Input put in by a test is waiting already; and the chip can be told to keep no time.
    chip->queueInputReport({0x42});
    EXPECT_EQ(read(dev, 0).data, (Bytes{0x42}));
    chip->setUsbTime(false);
    EXPECT_FALSE(chip->keepsUsbTime());
    ASSERT_EQ(write(dev, command(0x80)), 17);
    EXPECT_EQ(read(dev, 0).length, 16) << "an instant chip's reply is there when the write returns";
}

// ---- the chip's reports, byte by byte as its command description lays them out

// Reports without hidapi's report-id byte, 16 bytes each.
Bytes report16(std::initializer_list<std::pair<std::size_t, std::uint8_t>> bytes) {
    Bytes report(16, 0);
    for (const auto& [at, value] : bytes)
        report[at] = value;
    return report;
}

Bytes withReportId(const Bytes& report) {
    Bytes bytes(report.size() + 1, 0x00);
    std::copy(report.begin(), report.end(), bytes.begin() + 1);
    return bytes;
}

TEST_F(SimBus, ConfigureIsReadByteByByteAndBitByBit) {
    const struct {
        const char* name;
        Bytes report;
        simchip::Config held;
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
        simchip::Attached chip = Builder().latch(0x81).plug();
        Handle dev(*chip);
        ASSERT_EQ(write(dev, withReportId(c.report)), 17);
        EXPECT_EQ(chip->config(), c.held);
        EXPECT_EQ(chip->log(),
                  std::vector<std::string>{std::string("chip 04D8:00DF: configure ") + c.logged});
        EXPECT_EQ(chip->latch(), 0x81) << "CONFIGURE leaves the latch alone";
    }
}

TEST_F(SimBus, SetClearOutputSetsByte11AndClearsByte12) {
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
        EXPECT_EQ(chip->latch(), c.after) << "latch before " << int{c.before};
        EXPECT_EQ(chip->config(), simchip::Config{}) << "SET_CLEAR_OUTPUT leaves the configuration alone";
    }
}

TEST_F(SimBus, ReadAllRepliesWithTheConfigurationAndThePortValue) {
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
        simchip::Attached chip = Builder().config(c.config).latch(c.latch).inputLevels(c.inputs).plug();
        Handle dev(*chip);
        ASSERT_EQ(write(dev, withReportId(report16({{0, 0x80}}))), 17);
        EXPECT_EQ(read(dev, 0).data, c.reply);
        EXPECT_EQ(read(dev, 0).length, 0) << "one reply";
    }
}

// ---- the simulated chip's reading of the reports is its own

// What the binary at `path` holds and needs, as nm and readelf list it.
struct BinaryContents {
    std::string symbols;  // every symbol, demangled
    std::string needed;   // the libraries it links
};

BinaryContents contentsOf(const std::string& path) {
    const ShellOutcome symbols = runShell("nm -C '" + path + "'");
    const ShellOutcome needed = runShell("readelf -d '" + path + "'");
    EXPECT_EQ(symbols.exitCode, 0) << path << ": " << symbols.err;
    EXPECT_EQ(needed.exitCode, 0) << path << ": " << needed.err;
    return {symbols.out, needed.out};
}

TEST(SimChipReading, NeitherTheStandInNorTheToolHoldsOrLinksTheLibrarysCommandTable) {
    // The control: in the library's own binary nm does show its command table.
    const BinaryContents library = contentsOf(DEVICE_LIBRARY);
    ASSERT_NE(library.symbols.find("simpleio::commands::"), std::string::npos) << "nm no longer shows it";
    for (const std::string path : {SIMULATED_HIDAPI, SIMCHIP_TOOL}) {
        SCOPED_TRACE(path);
        const BinaryContents binary = contentsOf(path);
        EXPECT_NE(binary.symbols.find("simchip::mcp2200::"), std::string::npos) << "its own reading is in it";
        EXPECT_EQ(binary.symbols.find("simpleio::"), std::string::npos) << "it holds the library's code";
        EXPECT_EQ(binary.symbols.find("SimpleIO"), std::string::npos) << "it calls into the library";
        EXPECT_EQ(binary.needed.find("SimpleIO"), std::string::npos) << "it links the library";
    }
}

// The file that a line "#include <x>" or "# include "x"" names; nothing for any other line.
std::optional<std::string> includedBy(const std::string& line) {
    std::istringstream words(line);
    std::string hash, rest;
    words >> hash;
    if (hash == "#") {
        words >> hash;
        hash = "#" + hash;
    }
    if (hash.rfind("#include", 0) != 0)
        return std::nullopt;
    rest = hash.substr(8);
    if (rest.empty())
        words >> rest;
    if (rest.size() < 3 || (rest[0] != '<' && rest[0] != '"'))
        return std::nullopt;
    const auto end = rest.find(rest[0] == '<' ? '>' : '"', 1);
    if (end == std::string::npos)
        return std::nullopt;
    return rest.substr(1, end - 1);
}

TEST(SimChipReading, NoSourceOfTheSimulatedChipIncludesALibraryHeaderButItsPublicOne) {
    std::set<std::string> libraryHeaders;
    for (const auto& entry : fs::directory_iterator(LIBRARY_SOURCES)) {
        if (entry.path().extension() == ".h")
            libraryHeaders.insert(entry.path().filename().string());
    }
    ASSERT_TRUE(libraryHeaders.count("simpleio.h") && libraryHeaders.count("commands.h"));
    unsigned sources = 0;
    for (const auto& entry : fs::directory_iterator(SIMCHIP_SOURCES)) {
        const std::string extension = entry.path().extension().string();
        if (extension != ".h" && extension != ".cpp")
            continue;
        ++sources;
        std::ifstream file(entry.path());
        for (std::string line; std::getline(file, line);) {
            const std::optional<std::string> included = includedBy(line);
            if (!included)
                continue;
            const std::string header = fs::path(*included).filename().string();
            EXPECT_TRUE(header == "simpleio.h" || libraryHeaders.count(header) == 0)
                << entry.path().filename() << ": " << line;
        }
    }
    EXPECT_GE(sources, 6U);
}

// ---- failures, with the errno and text hidraw gives

struct FailureCase {
    const char* name;
    void (*before)(Chip&);  // done to the chip after the handle is open
    int error;
    const char* text;
    bool readFails;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

const FailureCase kFailures[] = {
    {"Unplugged", [](Chip& c) { c.unplug(); }, ENODEV, "No such device", true},
    {"Replugged", [](Chip& c) { c.replug(); }, ENODEV, "No such device", true},
    {"Absent", [](Chip& c) { c.inject(Fault::Absent); }, ENODEV, "No such device", true},
    {"Removed", [](Chip& c) { Bus::remove(c); }, ENODEV, "No such device", true},
    {"WriteError", [](Chip& c) { c.inject(Fault::WriteError); }, EPIPE, "Broken pipe", false},
    {"Stalled", [](Chip& c) { c.stallWrites(std::chrono::milliseconds(20)); }, ETIMEDOUT,
     "Connection timed out", false},
    {"UnpluggedAtOnce", [](Chip& c) { c.unplugAfter(0); }, ENODEV, "No such device", true},
};

class HandleFailure : public SimBus, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HandleFailure, FailsTheWriteWithHidrawsErrno) {
    const FailureCase& c = GetParam();
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    ASSERT_NE(dev.dev, nullptr);
    c.before(*chip);
    errno = 0;
    EXPECT_EQ(write(dev, setClear(0x01, 0)), -1);
    EXPECT_EQ(errno, c.error);
    EXPECT_EQ(narrow(hid_error(dev)), c.text);
    const Read r = read(dev, 0);
    EXPECT_EQ(r.length, c.readFails ? -1 : 0);
    if (c.readFails) {
        EXPECT_EQ(r.error, ENODEV);
        EXPECT_NE(narrow(hid_error(dev)).find("device disconnected"), std::string::npos);
    }
    if (chip->plugged()) {
        EXPECT_EQ(chip->latch(), 0x00) << "nothing was delivered";
        EXPECT_EQ(chip->counters().reportsWritten, 0U);
    }
}

INSTANTIATE_TEST_SUITE_P(SimBus, HandleFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimBus, OpensFailWithHidrawsErrno) {
    simchip::Attached refusing = Builder().plug();
    refusing->inject(Fault::RefuseOpen);
    const struct {
        const char* path;
        int error;
        const char* text;
    } cases[] = {
        {"/dev/hidraw0", EACCES, "Failed to open a device with path '/dev/hidraw0': Permission denied"},
        {"/dev/hidraw7", ENOENT,
         "Failed to open a device with path '/dev/hidraw7': No such file or directory"},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(hid_open_path(c.path), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_EQ(narrow(hid_error(nullptr)), c.text);
    }
    EXPECT_EQ(refusing->counters().opens, 0U);
    refusing->clearFault();
    Handle dev(*refusing);
    EXPECT_NE(dev.dev, nullptr);
}

TEST_F(SimBus, UnplugAfterLetsThatManyReportsThrough) {
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    chip->unplugAfter(2);
    EXPECT_EQ(chip->unplugsAfter(), 2U);
    EXPECT_EQ(write(dev, setClear(0x01, 0)), 17);
    EXPECT_EQ(write(dev, setClear(0x02, 0)), 17);
    EXPECT_FALSE(chip->plugged());
    EXPECT_EQ(write(dev, setClear(0x04, 0)), -1);
    EXPECT_EQ(chip->latch(), 0x03);
    chip->replug();
    Handle again(*chip);
    EXPECT_EQ(write(again, setClear(0x04, 0)), 17);
    EXPECT_EQ(chip->unplugsAfter(), std::nullopt);
}

// The replug that a test puts between CONFIGURE and READ_ALL.
TEST_F(SimBus, ReplugAfterComesBackAsANewDeviceOnceThatManyReportsArrived) {
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    chip->replugAfter(2);
    EXPECT_EQ(chip->replugsAfter(), 2U);
    EXPECT_EQ(chip->unplugsAfter(), std::nullopt);
    Bytes configure = command(0x10);
    configure[5] = 0xF0;  // IO map
    configure[7] = 0x05;  // default outputs
    configure[10] = 0x67;
    EXPECT_EQ(write(dev, setClear(0x80, 0)), 17);
    EXPECT_EQ(chip->replugsAfter(), 1U);
    EXPECT_EQ(write(dev, configure), 17);
    EXPECT_TRUE(chip->plugged()) << "back at once";
    EXPECT_EQ(chip->replugsAfter(), std::nullopt);
    errno = 0;
    EXPECT_EQ(write(dev, command(0x80)), -1) << "the old handle is dead";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(read(dev, 0).error, ENODEV);

    Handle again(*chip);
    ASSERT_NE(again.dev, nullptr);
    ASSERT_EQ(write(again, command(0x80)), 17);
    const Read reply = read(again, 0);
    ASSERT_EQ(reply.length, 16);
    EXPECT_EQ(reply.data[4], 0xF0) << "the configuration outlives the replug";
    EXPECT_EQ(chip->latch(), 0x05) << "the latch starts from the default outputs";
    EXPECT_EQ(chip->counters().opens, 2U);
    EXPECT_EQ(chip->log().size(), 3U);

    // At once, and one kind of pending pull replaces the other.
    chip->unplugAfter(5);
    chip->replugAfter(0);
    EXPECT_TRUE(chip->plugged());
    EXPECT_EQ(chip->unplugsAfter(), std::nullopt);
    EXPECT_EQ(write(again, command(0x80)), -1);
    chip->replugAfter(3);
    chip->clearFault();
    EXPECT_EQ(chip->replugsAfter(), std::nullopt);
}

// The stall blocks the writer only: the bus stays free for every other call meanwhile.
TEST_F(SimBus, AStalledWriteHoldsOnlyItsOwnCaller) {
    simchip::Attached stuck = Builder().serialNumber("stuck").plug();
    simchip::Attached fine = Builder().serialNumber("fine").plug();
    stuck->stallWrites(std::chrono::seconds(2), 2);
    Handle stuckDev(*stuck);
    Handle fineDev(*fine);

    std::atomic<bool> returned{false};
    int result = 0;
    int error = 0;
    std::thread writer([&] {
        result = write(stuckDev, setClear(0x01, 0));
        error = errno;
        returned = true;
    });
    while (stuck->pendingStalls() == 2)
        std::this_thread::yield();
    // Both of these lock the bus; they would wait for the stalled write if it held the lock.
    EXPECT_EQ(write(fineDev, setClear(0x80, 0)), 17);
    EXPECT_EQ(fine->latch(), 0x80);
    EXPECT_FALSE(returned) << "the stall ended before the other calls ran";
    writer.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(stuck->latch(), 0x00);
    EXPECT_EQ(stuck->counters().failedWrites, 1U);

    // A stalled write whose device is pulled ends at once, as hidraw's does.
    std::thread puller([chip = *stuck]() mutable {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        chip.unplug();
    });
    errno = 0;
    EXPECT_EQ(write(stuckDev, setClear(0x01, 0)), -1);
    EXPECT_EQ(errno, ENODEV);
    puller.join();
    EXPECT_EQ(stuck->pendingStalls(), 0U);
}

// ---- the log

TEST_F(SimBus, TheLogKeepsTheNewestTenThousandLines) {
    simchip::Attached chip = Builder().plug();
    simchip::Attached other = Builder().ids(0x04D8, 0x00DE).plug();
    Handle dev(*chip);
    Handle otherDev(*other);
    ASSERT_EQ(write(otherDev, command(0x80)), 17);
    constexpr unsigned kWritten = 10'005;
    for (unsigned i = 0; i < kWritten; ++i)
        ASSERT_EQ(write(dev, setClear(static_cast<std::uint8_t>(i), 0)), 17);

    const std::vector<std::string> log = chip->log();
    ASSERT_EQ(log.size(), 10'000U);
    // The oldest kept is the sixth written (set = 5), the newest the last (10004 & 0xFF = 0x14).
    EXPECT_EQ(log.front(), "chip 04D8:00DF: pins set=0b00000101 clear=0b00000000 port=0b00000111");
    EXPECT_EQ(log.back(), "chip 04D8:00DF: pins set=0b00010100 clear=0b00000000 port=0b11111111");
    EXPECT_TRUE(other->log().empty()) << "its one line was among the oldest";
    EXPECT_EQ(Bus::log(), log);

    ASSERT_EQ(write(otherDev, command(0x80)), 17);
    chip->clearLog();
    EXPECT_TRUE(chip->log().empty());
    EXPECT_EQ(other->log(), std::vector<std::string>{"chip 04D8:00DE: read_all"});
}

// ---- the bus's life

TEST_F(SimBus, AChipHandleOfARemovedDeviceFailsLoudly) {
    std::optional<simchip::Attached> chip;
    chip.emplace(Builder().plug());
    const Chip kept = **chip;
    chip.reset();
    EXPECT_FALSE(kept.plugged());
    EXPECT_THROW(kept.latch(), std::runtime_error);
    // Its slot taken by a new device: the old handle still does not reach it.
    simchip::Attached next = Builder().plug();
    EXPECT_THROW(kept.config(), std::runtime_error);
    EXPECT_NE(kept, *next);
}

TEST_F(SimBus, ThisProcessHasAPrivateBusThatItsChildrenShare) {
    const std::string path = Bus::path();
    ASSERT_NE(std::getenv("SIMCHIP_BUS"), nullptr);
    EXPECT_EQ(path, std::getenv("SIMCHIP_BUS"));
    EXPECT_EQ(path.find("/kelvaro-simchip.bus"), std::string::npos) << "not the user's own bus";

    simchip::Attached outer = Builder().serialNumber("outer").plug();
    {
        simchip::ScopedBus inner;
        EXPECT_EQ(Bus::path(), inner.path());
        EXPECT_TRUE(Bus::devices().empty());
        simchip::Attached innerChip = Builder().plug();
    }
    EXPECT_EQ(Bus::path(), path);
    EXPECT_EQ(std::getenv("SIMCHIP_BUS"), path);
    ASSERT_EQ(Bus::devices().size(), 1U);
    EXPECT_EQ(Bus::devices()[0].serialNumber(), "outer");
}

// A forked child writes through hidapi; the parent sees the chip it left, and the child's standard error
// carries the lines of the chip that logs, and only those.
TEST_F(SimBus, AnotherProcessSeesTheSameChipAndLogsWhereItWrites) {
    simchip::Attached logging = Builder().serialNumber("loud").logToStderr(true).plug();
    simchip::Attached quiet = Builder().serialNumber("quiet").plug();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        hid_device* loud = hid_open(0x04D8, 0x00DF, L"loud");
        hid_device* calm = hid_open(0x04D8, 0x00DF, L"quiet");
        const bool ok = loud != nullptr && calm != nullptr && write(loud, setClear(0x08, 0)) == 17 &&
                        write(calm, setClear(0x10, 0)) == 17;
        _exit(ok ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string output;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(logging->latch(), 0x08);
    EXPECT_EQ(quiet->latch(), 0x10);
    EXPECT_EQ(output, "chip 04D8:00DF: pins set=0b00001000 clear=0b00000000 port=0b00001000\n");
}

// Processes killed in the middle of bus calls, some surely while holding its lock, leave a bus that works.
TEST_F(SimBus, AProcessDyingOnTheBusDoesNotWedgeIt) {
    simchip::Attached chip = Builder().plug();
    for (int round = 0; round < 10; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            hid_device* dev = hid_open_path("/dev/hidraw0");
            for (unsigned i = 0;; ++i)
                write(dev, setClear(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(~i)));
        }
        while (chip->counters().reportsWritten < 100u * static_cast<unsigned>(round + 1))
            std::this_thread::yield();
        // Off the bus meanwhile, so the child has it to itself when the signal lands.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 71 * round));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    Handle dev(*chip);
    EXPECT_EQ(write(dev, setClear(0xFF, 0)), 17);
    EXPECT_EQ(chip->latch(), 0xFF);
}

// The loader took this stand-in for hidapi, not the system's library.
TEST(SimBusLoading, TheStandInIsTheHidapiInThisProcess) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> hidapis;
    for (std::string line; std::getline(maps, line);) {
        const auto at = line.find('/');
        if (at != std::string::npos && line.find("libhidapi", at) != std::string::npos)
            hidapis.push_back(line.substr(at));
    }
    ASSERT_FALSE(hidapis.empty());
    const std::string standIn = fs::canonical(SIMULATED_HIDAPI).string();
    for (const std::string& file : hidapis)
        EXPECT_EQ(file, standIn);
}

}  // namespace
