// The shipped device library over Debian's own hidapi and libudev, under umockdev: how it finds the chip
// through sysfs, what the chip receives (checked on the emulated chip's own state and reports), and how
// each fault of the bus comes back to the caller.
#include <gtest/gtest.h>
#include <link.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bus_fixture.h"
#include "clients.h"
#include "emulated_bus.h"
#include "hex.h"
#include "simpleio.h"
#include "within_bound.h"

namespace {

using namespace std::chrono_literals;
using umock::ChipState;
using umock::DeviceSpec;
using umock::Kind;
using umock::Reply;
using Clock = std::chrono::steady_clock;

// Reports in hex, byte 0 first, so that a failure shows the bytes.
std::string hexOf(const umock::Report& report) {
    std::string text;
    for (const std::uint8_t byte : report)
        text += (text.empty() ? "" : " ") + kelvaro::hex2(byte);
    return text;
}

std::vector<std::string> hexOf(const std::vector<umock::Report>& reports) {
    std::vector<std::string> texts;
    for (const umock::Report& report : reports)
        texts.push_back(hexOf(report));
    return texts;
}

constexpr const char* kReadAllReport = "80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00";

bool configureDefaults() {
    return withinBound("configure",
                       [] { return ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false); });
}

std::string lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::vector<SimpleIODevice> listed() {
    std::vector<SimpleIODevice> devices(8);
    const int count = SimpleIOListDevices(devices.data(), static_cast<int>(devices.size()));
    EXPECT_GE(count, 0) << SimpleIOLastError();
    devices.resize(static_cast<std::size_t>(std::clamp(count, 0, 8)));
    return devices;
}

using OverHidapi = umock::BusTest;

// ---- the stack under test

std::vector<std::string> loadedObjects() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* out) {
            static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    return names;
}

// Everything here runs on the system's hidapi: if the simulated chip's stand-in were loaded, no report
// would ever reach an emulated node.
TEST(Stack, TheHidapiInThisProcessIsTheSystemsOwn) {
    namespace fs = std::filesystem;
    std::vector<std::string> hidapi;
    for (const std::string& name : loadedObjects())
        if (name.find("libhidapi") != std::string::npos)
            hidapi.push_back(name);
    ASSERT_EQ(hidapi.size(), 1U) << "hidapi libraries mapped: " << hidapi.size();
    EXPECT_EQ(fs::canonical(hidapi[0]).parent_path(), fs::canonical(SYSTEM_HIDAPI_DIR)) << hidapi[0];
    EXPECT_EQ(fs::path(hidapi[0]).filename(), "libhidapi-hidraw.so.0");
    EXPECT_NE(fs::canonical(hidapi[0]).parent_path(), fs::canonical(SIMULATED_HIDAPI_DIR)) << hidapi[0];
}

// ---- finding the chip

TEST_F(OverHidapi, ExactIdsSkipTheKeyboardsListedFirst) {
    // Listed before the chip: a keyboard of the same vendor, and one with the chip's product id.
    umock::Device& sameVendor = plug({.kind = Kind::Keyboard,
                                      .productId = 0x0001,
                                      .serial = "",
                                      .product = "Keyboard",
                                      .interfaceNumber = 0});
    umock::Device& sameProduct = plug({.kind = Kind::Keyboard,
                                       .vendorId = 0x1234,
                                       .serial = "",
                                       .product = "Keyboard",
                                       .interfaceNumber = 0});
    umock::Device& chip = plug({.serial = "A1"});

    const std::vector<SimpleIODevice> devices = listed();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(std::string(devices[0].path), chip.node());
    EXPECT_EQ(chip.node(), "/dev/hidraw2");
    EXPECT_EQ(devices[0].vendorId, 0x04D8);
    EXPECT_EQ(devices[0].productId, 0x00DF);

    EXPECT_TRUE(configureDefaults()) << SimpleIOLastError();
    EXPECT_TRUE(withinBound("set pin", [] { return SetPin(1); })) << SimpleIOLastError();
    EXPECT_EQ(chip.reports().size(), 3U);
    for (const umock::Device* keyboard : {&sameVendor, &sameProduct}) {
        EXPECT_EQ(keyboard->opens(), 0) << keyboard->node();
        EXPECT_EQ(keyboard->reports().size(), 0U) << keyboard->node();
    }
}

// hidapi reads an id of 0 as "any device"; the library must never pass that on.
TEST_F(OverHidapi, IdsOfZeroSelectNothing) {
    umock::Device& keyboard = plug({.kind = Kind::Keyboard, .productId = 0x0001, .interfaceNumber = 0});
    umock::Device& chip = plug({});
    ASSERT_TRUE(InitMCP2200(0, 0));
    EXPECT_EQ(SimpleIOListDevices(nullptr, 0), 0);
    EXPECT_FALSE(configureDefaults());
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_NOT_FOUND) << SimpleIOLastError();
    EXPECT_FALSE(SetPin(0));
    for (const umock::Device* device : {&keyboard, &chip}) {
        EXPECT_EQ(device->opens(), 0) << device->node();
        EXPECT_EQ(device->reports().size(), 0U) << device->node();
    }
}

// ---- the strings, as hidapi reads them: the serial number from the HID device's HID_UNIQ, maker and
// product from the USB device's attributes.

struct StringsCase {
    const char* name;
    DeviceSpec setup;
    std::string serial;  // what the library reports
    std::string manufacturer;
    std::string product;
};

void PrintTo(const StringsCase& c, std::ostream* os) {
    *os << c.name;
}

class Strings : public OverHidapi, public ::testing::WithParamInterface<StringsCase> {};

TEST_P(Strings, ComeFromSysfs) {
    const StringsCase& c = GetParam();
    plug(c.setup);
    const std::vector<SimpleIODevice> devices = listed();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].serialNumber, c.serial);
    EXPECT_EQ(devices[0].manufacturer, c.manufacturer);
    EXPECT_EQ(devices[0].product, c.product);

    SimpleIODevice selected{};
    ASSERT_TRUE(SimpleIOSelectedDevice(&selected)) << SimpleIOLastError();
    EXPECT_EQ(selected.serialNumber, c.serial);
}

const std::string kLong(200, 'x');

const StringsCase kStrings[] = {
    {"Plain",
     {.serial = "0001234567", .manufacturer = "Bench Maker", .product = "USB bridge"},
     "0001234567",
     "Bench Maker",
     "USB bridge"},
    {"NoSerialNumber", {.serial = ""}, "", "Bench Maker", "USB bridge"},
    // hidapi turns sysfs's UTF-8 into wide characters with mbstowcs(), in the calling thread's locale;
    // the library has it do so in a UTF-8 one, so that in the C locale, which this test runs in as most
    // programs and services do, the strings still come back whole.
    {"NonAsciiInTheCLocale",
     {.serial = "Nº7", .manufacturer = "Bänk Mäker", .product = "Brücke"},
     "Nº7",
     "Bänk Mäker",
     "Brücke"},
    // Cut to the library's 128 bytes, the terminating NUL included.
    {"LongProductIsCut", {.product = kLong}, "A1", "Bench Maker", std::string(SIMPLEIO_TEXT_SIZE - 1, 'x')},
};

INSTANTIATE_TEST_SUITE_P(Each, Strings, ::testing::ValuesIn(kStrings),
                         [](const auto& p) { return std::string(p.param.name); });

// The same strings reach a caller that runs in a UTF-8 locale.
TEST_F(OverHidapi, NonAsciiStringsInAUtf8Locale) {
    plug({.serial = "Nº7", .manufacturer = "Bänk Mäker", .product = "Brücke"});
    const std::string before = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
    const std::vector<SimpleIODevice> devices = listed();
    std::setlocale(LC_CTYPE, before.c_str());
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_STREQ(devices[0].serialNumber, "Nº7");
    EXPECT_STREQ(devices[0].manufacturer, "Bänk Mäker");
    EXPECT_STREQ(devices[0].product, "Brücke");
}

// In the C locale a non-ASCII serial number chooses its chip, and the calling thread's locale is what
// it was after each call: the process's own, or one of the thread's own.
TEST_F(OverHidapi, NonAsciiSerialChosenInTheCLocaleLeavesTheThreadsLocaleAlone) {
    umock::Device& other = plug({.state = {.ioMap = 0x00}, .serial = "A1"});
    umock::Device& chosen = plug({.state = {.ioMap = 0x00}, .serial = "Nº7"});
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    ASSERT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);

    const std::vector<SimpleIODevice> devices = listed();
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_STREQ(devices[1].serialNumber, "Nº7");
    ASSERT_TRUE(SimpleIOSelectSerial("Nº7"));
    EXPECT_TRUE(withinBound("set pin", [] { return SetPin(3); })) << SimpleIOLastError();
    EXPECT_EQ(chosen.state().latch, 0x08);
    EXPECT_EQ(other.reports().size(), 0U);
    EXPECT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");

    // A thread that runs in a locale of its own keeps it.
    const locale_t own = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    ASSERT_NE(own, static_cast<locale_t>(nullptr));
    std::thread([&] {
        uselocale(own);
        const std::vector<SimpleIODevice> again = listed();
        EXPECT_EQ(again.size(), 2U);
        EXPECT_TRUE(configureDefaults()) << SimpleIOLastError();
        EXPECT_EQ(uselocale(nullptr), own);
        uselocale(LC_GLOBAL_LOCALE);
    }).join();
    freelocale(own);
    EXPECT_EQ(chosen.reports().size(), 3U);
    EXPECT_EQ(other.reports().size(), 0U);
}

// ---- Configure, confirmed by the chip's read-back

struct ConfigureCase {
    const char* name;
    std::uint8_t ioMap;
    std::uint32_t baud, rx, tx;
    bool flow, usbcfg, sspnd, invert;
    const char* report;  // the CONFIGURE report the chip must receive
};

void PrintTo(const ConfigureCase& c, std::ostream* os) {
    *os << c.name;
}

class Configure : public OverHidapi, public ::testing::WithParamInterface<ConfigureCase> {};

// The expected reports are read off the chip's command table: byte 4 IO map; byte 5 SSPND 0x80, USBCFG
// 0x40, RxLED 0x08, TxLED 0x04; byte 6 default outputs (0); byte 7 RxTGL 0x80, TxTGL 0x40, LEDX 0x20,
// INVERT 0x02, flow 0x01; bytes 8-9 the divisor round(12,000,000 / baud) - 1, high byte first.
TEST_P(Configure, IsConfirmedByTheChipsReadBack) {
    const ConfigureCase& c = GetParam();
    umock::Device& chip = plug({.state = {.ioMap = 0x5A,
                                          .altPins = 0x44,
                                          .defaultOutputs = 0x81,
                                          .altOptions = 0x10,
                                          .divisor = 0x1234,
                                          .latch = 0x3C}});

    EXPECT_TRUE(withinBound("configure", [&] {
        return ConfigureMCP2200(c.ioMap, c.baud, c.rx, c.tx, c.flow, c.usbcfg, c.sspnd, c.invert);
    })) << SimpleIOLastError();

    EXPECT_EQ(hexOf(chip.reports()), (std::vector<std::string>{c.report, kReadAllReport}));
    const ChipState state = chip.state();
    EXPECT_EQ(state.ioMap, c.ioMap);
    EXPECT_EQ(state.defaultOutputs, 0x00);
    EXPECT_EQ(state.latch, 0x3C) << "a configuration leaves the outputs alone";
}

const ConfigureCase kConfigurations[] = {
    {"AllOutputs9600", 0x00, 9600, 0, 0, false, false, false, false,
     "10 00 00 00 00 00 00 00 04 E1 00 00 00 00 00 00"},
    {"AllInputs115200LedsOnFlow", 0xFF, 115200, 1, 1, true, false, false, false,
     "10 00 00 00 FF 0C 00 01 00 67 00 00 00 00 00 00"},
    {"Slowest300ToggleAndSlowBlinkUsbcfgSspnd", 0xA5, 300, 3, 4, false, true, true, false,
     "10 00 00 00 A5 CC 00 A0 9C 3F 00 00 00 00 00 00"},
    {"Fastest1000000SlowWinsInvertFlow", 0x3C, 1000000, 4, 5, true, false, false, true,
     "10 00 00 00 3C 0C 00 23 00 0B 00 00 00 00 00 00"},
    {"BlinkFastAndToggleSspnd", 0x0F, 19200, 5, 3, false, false, true, false,
     "10 00 00 00 0F 8C 00 40 02 70 00 00 00 00 00 00"},
};

INSTANTIATE_TEST_SUITE_P(Each, Configure, ::testing::ValuesIn(kConfigurations),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(OverHidapi, ConfigureThatTheChipDoesNotTakeIsNotConfirmed) {
    umock::Device& chip = plug({.state = {.ioMap = 0xFF, .divisor = 1249}});
    chip.setReply(Reply::Ignores);
    EXPECT_FALSE(withinBound("configure",
                             [] { return ConfigureMCP2200(0x0F, 9600, 0, 0, false, false, false, false); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_MISMATCH) << SimpleIOLastError();
    EXPECT_EQ(chip.reports().size(), 2U) << "nothing is sent again";
    EXPECT_EQ(chip.state().ioMap, 0xFF);
}

// Input that waited before the call (more than 64 reports, a stale READ_ALL reply with another IO map
// among them) is all drained: only the reply to this call's READ_ALL confirms it.
TEST_F(OverHidapi, StaleInputIsDrainedBeforeConfigure) {
    umock::Device& chip = plug({.state = {.ioMap = 0xFF, .divisor = 1249}});
    for (int i = 0; i < 100; ++i)
        chip.queueInput(std::vector<std::uint8_t>(16, static_cast<std::uint8_t>(i)));
    std::vector<std::uint8_t> stale(16, 0);
    stale[0] = umock::kReadAll;
    stale[4] = 0x0F;  // what this call is about to send
    stale[8] = 0x04;
    stale[9] = 0xE1;
    chip.queueInput(stale);
    chip.setReply(Reply::Ignores);  // the fresh reply says 0xFF: the configuration was not taken

    EXPECT_FALSE(withinBound("configure",
                             [] { return ConfigureMCP2200(0x0F, 9600, 0, 0, false, false, false, false); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_MISMATCH) << SimpleIOLastError();
    EXPECT_EQ(chip.waiting(), 0U);

    chip.setReply(Reply::Normal);
    chip.queueInput(stale);
    EXPECT_TRUE(withinBound("configure", [] {
        return ConfigureMCP2200(0x0F, 9600, 0, 0, false, false, false, false);
    })) << SimpleIOLastError();
    EXPECT_EQ(chip.waiting(), 0U);
    EXPECT_EQ(chip.reports().size(), 4U);
}

TEST_F(OverHidapi, ReadAllDecodesTheChipsSettingsAndPinLevels) {
    // GP7-GP4 inputs (GP6 and GP4 driven high), GP3-GP0 outputs latched 1010; rx LED toggle, tx LED
    // blinking slow, flow control; 115200 baud.
    plug({.state = {.ioMap = 0xF0,
                    .altPins = 0x0C,
                    .defaultOutputs = 0x5A,
                    .altOptions = 0xA1,
                    .divisor = 103,
                    .latch = 0xFA,
                    .inputs = 0x5F}});
    SimpleIOConfiguration config{};
    std::uint8_t port = 0;
    ASSERT_TRUE(withinBound("read all", [&] { return SimpleIOReadAll(&config, &port); }))
        << SimpleIOLastError();
    EXPECT_EQ(port, 0x5A);
    EXPECT_EQ(config.ioMap, 0xF0);
    EXPECT_EQ(config.baudDivisor, 103);
    EXPECT_EQ(config.baudRate, 115385U);
    EXPECT_EQ(config.rxLedMode, 3U);
    EXPECT_EQ(config.txLedMode, 4U);
    EXPECT_TRUE(config.hardwareFlow);
    EXPECT_FALSE(config.usbConfiguredPin || config.suspendPin || config.invertPolarity);
    EXPECT_EQ(config.defaultOutputs, 0x5A);
}

// ---- the pins: one SET_CLEAR_OUTPUT report each, byte 11 the pins to set, byte 12 those to clear

struct PinCase {
    const char* name;
    std::function<bool()> call;
    const char* report;
    std::uint8_t latch;  // from 0x0F
};

void PrintTo(const PinCase& c, std::ostream* os) {
    *os << c.name;
}

class Pins : public OverHidapi, public ::testing::WithParamInterface<PinCase> {};

TEST_P(Pins, ReachTheChipAsOneSetClearReport) {
    const PinCase& c = GetParam();
    umock::Device& chip = plug({.state = {.ioMap = 0x00, .latch = 0x0F}});
    EXPECT_TRUE(withinBound(c.name, c.call)) << SimpleIOLastError();
    EXPECT_EQ(hexOf(chip.reports()), std::vector<std::string>{c.report});
    EXPECT_EQ(chip.state().latch, c.latch);
}

const PinCase kPins[] = {
    {"SetPin7", [] { return SetPin(7); }, "08 00 00 00 00 00 00 00 00 00 00 80 00 00 00 00", 0x8F},
    {"SetPinAlreadyHigh", [] { return SetPin(0); }, "08 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00", 0x0F},
    {"ClearPin0", [] { return ClearPin(0); }, "08 00 00 00 00 00 00 00 00 00 00 00 01 00 00 00", 0x0E},
    {"WritePortA5", [] { return WritePort(0xA5); }, "08 00 00 00 00 00 00 00 00 00 00 A5 5A 00 00 00", 0xA5},
    {"WritePort0", [] { return WritePort(0); }, "08 00 00 00 00 00 00 00 00 00 00 00 FF 00 00 00", 0x00},
    {"SetClearMasks", [] { return SimpleIOSetClear(0x30, 0x03); },
     "08 00 00 00 00 00 00 00 00 00 00 30 03 00 00 00", 0x3C},
};

INSTANTIATE_TEST_SUITE_P(Each, Pins, ::testing::ValuesIn(kPins),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(OverHidapi, RefusedPinArgumentsSendNothing) {
    umock::Device& chip = plug({.state = {.ioMap = 0x00, .latch = 0x00}});
    EXPECT_FALSE(SetPin(8));
    EXPECT_FALSE(ClearPin(8));
    EXPECT_FALSE(WritePort(256));
    EXPECT_FALSE(SimpleIOSetClear(0x01, 0x01));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_ARGUMENT);
    EXPECT_EQ(chip.opens(), 0);
    EXPECT_EQ(chip.reports().size(), 0U);
}

// ---- a write that the kernel holds for 5 s (the chip stopped taking reports): the call fails within
// its bound, later calls fail at once without sending, and the device works once the write ends. The
// held report is not sent again.

TEST_F(OverHidapi, WriteHeldForFiveSecondsFailsInTimeAndIsNotRetried) {
    umock::Device& chip = plug({});
    ASSERT_TRUE(SetPin(0)) << SimpleIOLastError();  // opened and working
    chip.stallNextWrite(5s);

    EXPECT_FALSE(withinBound("held set pin", [] { return SetPin(1); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_TIMEOUT) << SimpleIOLastError();
    EXPECT_NE(lower(SimpleIOLastError()).find("still"), std::string::npos)
        << "says the report may still arrive: " << SimpleIOLastError();

    EXPECT_FALSE(withinBound("set pin while held", [] { return SetPin(2); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_BUSY) << SimpleIOLastError();
    EXPECT_FALSE(configureDefaults());
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_BUSY) << SimpleIOLastError();
    EXPECT_EQ(chip.reports().size(), 1U) << "nothing reaches the chip while the write is held";

    // The kernel lets the write go: the chip takes it, and the library's next calls work (the first
    // may still find its I/O thread on the way back; a BUSY call sends nothing, as counted below).
    ASSERT_TRUE(chip.waitForReports(2, 10s));
    bool set = false;
    for (const auto until = Clock::now() + 2s; !set && Clock::now() < until;) {
        set = SetPin(3);
        if (!set) {
            ASSERT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_BUSY) << SimpleIOLastError();
            std::this_thread::sleep_for(1ms);
        }
    }
    EXPECT_TRUE(set) << SimpleIOLastError();
    EXPECT_EQ(hexOf(chip.reports()),
              (std::vector<std::string>{"08 00 00 00 00 00 00 00 00 00 00 01 00 00 00 00",
                                        "08 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00",
                                        "08 00 00 00 00 00 00 00 00 00 00 08 00 00 00 00"}));
    EXPECT_EQ(chip.state().latch, 0x0B);
}

// ---- replies that do not come, or come short

TEST_F(OverHidapi, NoReplyTimesOutAndNothingIsSentAgain) {
    umock::Device& chip = plug({});
    chip.setReply(Reply::None);
    EXPECT_FALSE(configureDefaults());
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_TIMEOUT) << SimpleIOLastError();
    EXPECT_EQ(hexOf(chip.reports()).size(), 2U);
    EXPECT_EQ(hexOf(chip.reports()).back(), kReadAllReport);
    EXPECT_FALSE(withinBound("read all", [] { return SimpleIOReadAll(nullptr, nullptr); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_TIMEOUT) << SimpleIOLastError();
    EXPECT_EQ(chip.reports().size(), 3U);

    chip.setReply(Reply::Normal);
    EXPECT_TRUE(configureDefaults()) << SimpleIOLastError();
}

// Whether `text` says "<length> byte" (or "bytes"), the number standing on its own.
bool namesLength(const std::string& text, std::size_t length) {
    const std::string words = std::to_string(length) + " byte";
    for (std::size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
        if (at == 0 || !std::isdigit(static_cast<unsigned char>(text[at - 1])))
            return true;
    return false;
}

class ShortReply : public OverHidapi, public ::testing::WithParamInterface<std::size_t> {};

// A READ_ALL reply of the wrong length is an answer, and a wrong one: it fails at once as a mismatch
// that names the length, not as silence.
TEST_P(ShortReply, IsAMismatchThatNamesItsLength) {
    const std::size_t length = GetParam();
    umock::Device& chip = plug({});
    chip.setReply(Reply::Short, length);
    EXPECT_FALSE(configureDefaults());
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_MISMATCH) << SimpleIOLastError();
    EXPECT_TRUE(namesLength(SimpleIOLastError(), length)) << SimpleIOLastError();
    EXPECT_EQ(chip.reports().size(), 2U) << "nothing is sent again";

    EXPECT_FALSE(withinBound("read all", [] { return SimpleIOReadAll(nullptr, nullptr); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_MISMATCH) << SimpleIOLastError();

    chip.setReply(Reply::Normal);
    EXPECT_TRUE(configureDefaults()) << SimpleIOLastError();
}

INSTANTIATE_TEST_SUITE_P(Each, ShortReply, ::testing::Values(1, 8, 15));

// ---- unplug: the node and its sysfs go

TEST_F(OverHidapi, UnpluggedChipFailsAndIsNoLongerListed) {
    umock::Device& chip = plug({});
    ASSERT_TRUE(SetPin(0)) << SimpleIOLastError();
    bus.unplug(chip);
    struct stat node {};
    EXPECT_NE(stat(chip.node().c_str(), &node), 0) << "the node is gone";

    EXPECT_FALSE(withinBound("set pin", [] { return SetPin(1); }));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_NOT_FOUND) << SimpleIOLastError();
    EXPECT_FALSE(configureDefaults());
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_NOT_FOUND) << SimpleIOLastError();
    EXPECT_EQ(SimpleIOListDevices(nullptr, 0), 0);
    EXPECT_EQ(chip.reports().size(), 1U);
}

// Pulled while the call waits for the READ_ALL reply: hidapi's poll sees the node hang up, the call fails
// as an I/O error rather than as silence, and nothing is sent again.
TEST_F(OverHidapi, UnpluggedWhileWaitingForTheReply) {
    if (geteuid() != 0)
        GTEST_SKIP() << "hanging up the node's pty needs root";
    umock::Device& chip = plug({});
    chip.setReply(Reply::None);
    std::thread unplug([&] {
        if (chip.waitForReports(2, 5s))
            bus.unplug(chip);
    });
    const bool configured = configureDefaults();
    unplug.join();
    EXPECT_FALSE(configured);
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_IO) << SimpleIOLastError();
    // In the library's words: hidapi's own ("unexpected poll error (device disconnected)") is for its
    // developers.
    const std::string error = SimpleIOLastError();
    EXPECT_NE(error.find("unplugged"), std::string::npos) << error;
    EXPECT_EQ(error.find("poll"), std::string::npos) << error;
    EXPECT_EQ(chip.reports().size(), 2U);
    EXPECT_EQ(SimpleIOListDevices(nullptr, 0), 0);
}

// The cable pulled and put back between two calls: the kept handle is gone, and the call reopens the
// chip at its new node, once, within the same call.
TEST_F(OverHidapi, ReplugBetweenCallsIsReopenedWithinTheCall) {
    umock::Device& before = plug({});
    ASSERT_TRUE(SetPin(0)) << SimpleIOLastError();
    bus.unplug(before);
    umock::Device& after = plug({});
    ASSERT_NE(after.node(), before.node());

    EXPECT_TRUE(withinBound("set pin", [] { return SetPin(1); })) << SimpleIOLastError();
    EXPECT_EQ(hexOf(after.reports()),
              std::vector<std::string>{"08 00 00 00 00 00 00 00 00 00 00 02 00 00 00 00"});
    EXPECT_EQ(after.opens(), 1);
    EXPECT_EQ(before.reports().size(), 1U);
}

// ---- an open refused to a user without access: the node is root's, the client runs as nobody

TEST_F(OverHidapi, OpenRefusedToAnotherUserNamesTheNodeAndTheRule) {
    if (geteuid() != 0)
        GTEST_SKIP() << "running a client as another user needs root";
    umock::Device& chip = plug({});
    ASSERT_EQ(chmod(chip.node().c_str(), 0600), 0);  // the pty behind the node, as no udev rule grants it
    bus.openTreeToAll();
    std::string libraryPath;
    const std::string probe = umock::copyForAnotherUser(bus, PROBE, SHIPPED_LIBRARY, libraryPath);

    // The listing needs only sysfs, which every user reads; the open is refused.
    const ShellOutcome list = umock::run({{probe, "list"}, {libraryPath}, umock::kNobody});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    EXPECT_EQ(list.out, chip.node() + " A1\n") << list.err;

    const ShellOutcome refused = umock::run({{probe, "configure"}, {libraryPath}, umock::kNobody});
    EXPECT_EQ(refused.exitCode, 1) << refused.out << refused.err;
    const std::string kind = "failed " + std::to_string(SIMPLEIO_ERROR_ACCESS) + "\n";
    EXPECT_EQ(refused.out.substr(0, kind.size()), kind) << refused.out << refused.err;
    EXPECT_NE(refused.out.find(chip.node()), std::string::npos) << refused.out;
    EXPECT_NE(refused.out.find("udev rule 60-kelvaro.rules"), std::string::npos) << refused.out;
    EXPECT_EQ(chip.reports().size(), 0U);

    // The same client as root reaches the chip: the refusal was the node's permissions.
    const ShellOutcome allowed = umock::run({{probe, "configure"}, {libraryPath}});
    EXPECT_EQ(allowed.out, "ok\n") << allowed.err;
    EXPECT_EQ(chip.state().ioMap, 0x00);
}

// ---- two chips with the same ids, chosen by serial number or node

TEST_F(OverHidapi, TwoChipsChosenBySerialNumber) {
    umock::Device& a = plug({.state = {.ioMap = 0x00}, .serial = "A1"});
    umock::Device& b = plug({.state = {.ioMap = 0x00}, .serial = "B2"});
    const std::vector<SimpleIODevice> devices = listed();
    ASSERT_EQ(devices.size(), 2U);
    EXPECT_STREQ(devices[0].serialNumber, "A1");
    EXPECT_STREQ(devices[1].serialNumber, "B2");

    ASSERT_TRUE(SimpleIOSelectSerial("B2"));
    EXPECT_TRUE(withinBound("set pin", [] { return SetPin(2); })) << SimpleIOLastError();
    ASSERT_TRUE(SimpleIOSelectSerial("A1"));
    EXPECT_TRUE(withinBound("configure", [] {
        return ConfigureMCP2200(0x81, 9600, 0, 0, false, false, false, false);
    })) << SimpleIOLastError();
    EXPECT_EQ(a.reports().size(), 2U);
    EXPECT_EQ(a.state().ioMap, 0x81);
    EXPECT_EQ(hexOf(b.reports()),
              std::vector<std::string>{"08 00 00 00 00 00 00 00 00 00 00 04 00 00 00 00"});

    ASSERT_TRUE(SimpleIOSelectSerial("C3"));
    EXPECT_FALSE(SetPin(3));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_NOT_FOUND) << SimpleIOLastError();

    ASSERT_TRUE(SimpleIOSelectSerial(nullptr));
    ASSERT_TRUE(SimpleIOSelectPath(b.node().c_str()));
    EXPECT_TRUE(WritePort(0xF0)) << SimpleIOLastError();
    EXPECT_EQ(b.state().latch, 0xF0);
    EXPECT_EQ(a.reports().size(), 2U);
    EXPECT_EQ(b.reports().size(), 2U);
}

// ---- standard input devices chosen on purpose by their ids: nothing is written to them

struct InputDeviceCase {
    const char* name;
    Kind kind;
    std::uint16_t usagePage;
    std::uint16_t usage;
    const char* says;  // what the error calls it
};

void PrintTo(const InputDeviceCase& c, std::ostream* os) {
    *os << c.name;
}

class StandardInputDevice : public OverHidapi, public ::testing::WithParamInterface<InputDeviceCase> {};

TEST_P(StandardInputDevice, IsRefusedEvenWhenChosenByItsIds) {
    const InputDeviceCase& c = GetParam();
    umock::Device& device =
        plug({.kind = c.kind, .vendorId = 0xFEED, .productId = 0x0001, .serial = "", .interfaceNumber = 0});
    ASSERT_TRUE(InitMCP2200(0xFEED, 0x0001));

    // hidapi 0.13 lists an interface once for each collection in its descriptor (the mouse's pointer
    // collection inside its application collection makes a second entry); the library lists each node
    // once, with a standard usage when any of its collections has one.
    const std::vector<SimpleIODevice> devices = listed();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].path, device.node());
    EXPECT_EQ(devices[0].usagePage, c.usagePage);
    EXPECT_EQ(devices[0].usage, c.usage);

    EXPECT_FALSE(configureDefaults());
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_REFUSED) << SimpleIOLastError();
    EXPECT_NE(lower(SimpleIOLastError()).find(c.says), std::string::npos) << SimpleIOLastError();
    EXPECT_FALSE(SetPin(0));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_REFUSED) << SimpleIOLastError();
    EXPECT_FALSE(SimpleIOReadAll(nullptr, nullptr));
    EXPECT_EQ(device.reports().size(), 0U);
}

const InputDeviceCase kInputDevices[] = {
    {"Keyboard", Kind::Keyboard, 0x01, 0x06, "keyboard"},
    {"Mouse", Kind::Mouse, 0x01, 0x02, "mouse"},
    {"ConsumerControl", Kind::Consumer, 0x0C, 0x01, "consumer"},
    {"KeyboardBehindAVendorCollection", Kind::VendorAndKeyboard, 0x01, 0x06, "keyboard"},
};

INSTANTIATE_TEST_SUITE_P(Each, StandardInputDevice, ::testing::ValuesIn(kInputDevices),
                         [](const auto& p) { return std::string(p.param.name); });

// The chip itself is vendor-defined, as its descriptor says, and so never refused.
TEST_F(OverHidapi, TheChipsOwnUsageIsVendorDefined) {
    plug({});
    const std::vector<SimpleIODevice> devices = listed();
    ASSERT_EQ(devices.size(), 1U);
    EXPECT_EQ(devices[0].usagePage, 0xFF00);
    EXPECT_EQ(devices[0].usage, 0x0001);
}

}  // namespace
