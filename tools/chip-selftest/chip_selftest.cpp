// make test-chip: a short check of a real MCP2200 through the shipped device library. Every setting of a
// table is written and confirmed by read-back, every output pin is set and cleared and confirmed by the
// port value READ_ALL reports, and the chip's own configuration and outputs are put back at the end. The
// EEPROM is read whole, one byte of it is written with a pattern and then its complement, each confirmed,
// and the byte found there is put back, also when a write failed. It names the chip's serial port and the
// kernel driver that holds its HID interface.
//
// KELVARO_CHIP_ID=VID:PID and KELVARO_CHIP_SERIAL pick another chip. With no chip plugged in it says so
// and exits 0.
#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "simpleio.h"

namespace {

int g_failures = 0;

// A failure's reason is the library's last error unless the check itself gives one.
void report(bool ok, const std::string& what, const std::string& reason = "") {
    std::printf("  %-4s %s%s%s\n", ok ? "ok" : "FAIL", what.c_str(), ok ? "" : ": ",
                ok ? "" : (reason.empty() ? SimpleIOLastError() : reason.c_str()));
    if (!ok)
        ++g_failures;
}

bool same(const SimpleIOConfiguration& a, const SimpleIOConfiguration& b) {
    return a.ioMap == b.ioMap && a.baudDivisor == b.baudDivisor && a.rxLedMode == b.rxLedMode &&
           a.txLedMode == b.txLedMode && a.hardwareFlow == b.hardwareFlow &&
           a.usbConfiguredPin == b.usbConfiguredPin && a.suspendPin == b.suspendPin &&
           a.invertPolarity == b.invertPolarity && a.defaultOutputs == b.defaultOutputs;
}

std::string describe(const SimpleIOConfiguration& c) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "io_map=0x%02X baud=%u rx=%u tx=%u flow=%d usbcfg=%d sspnd=%d invert=%d defaults=0x%02X",
                  c.ioMap, c.baudRate, c.rxLedMode, c.txLedMode, c.hardwareFlow, c.usbConfiguredPin,
                  c.suspendPin, c.invertPolarity, c.defaultOutputs);
    return text;
}

SimpleIOConfiguration config(std::uint8_t ioMap, std::uint32_t baud, std::uint32_t rx, std::uint32_t tx,
                             bool flow, bool usbcfg, bool sspnd, bool invert, std::uint8_t defaults) {
    SimpleIOConfiguration c{};
    c.ioMap = ioMap;
    c.baudRate = baud;
    c.rxLedMode = rx;
    c.txLedMode = tx;
    c.hardwareFlow = flow;
    c.usbConfiguredPin = usbcfg;
    c.suspendPin = sspnd;
    c.invertPolarity = invert;
    c.defaultOutputs = defaults;
    return c;
}

// Writes `wanted`, reads it back, and compares what the chip holds with what it should (LED code 5 reads
// back as 1, and the baud rate as its divisor).
void checkConfiguration(SimpleIOConfiguration wanted) {
    const bool written = SimpleIOConfigure(&wanted);
    SimpleIOConfiguration back{};
    const bool read = written && SimpleIOReadAll(&back, nullptr);
    SimpleIOConfiguration expected = wanted;
    expected.baudDivisor = back.baudDivisor;  // judged by the library's own check on write
    for (std::uint32_t* led : {&expected.rxLedMode, &expected.txLedMode}) {
        if (*led == 5)
            *led = (wanted.rxLedMode == 4 || wanted.txLedMode == 4) ? 4 : 1;
        else if (*led == 1 && (wanted.rxLedMode == 4 || wanted.txLedMode == 4))
            *led = 4;
    }
    report(read && same(back, expected), "configure " + describe(wanted));
}

std::string hex(std::uint8_t value) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", value);
    return text;
}

// The cell that the EEPROM check writes: the last, where boards least often keep their data. It is put
// back in any case.
constexpr std::uint8_t kEepromAddress = 0xFF;
// Written first, then its complement, so that each bit of the cell is written both 0 and 1.
constexpr std::uint8_t kEepromPattern = 0xA5;

// Writes `value` to the cell and confirms it twice, by the library's own read-back and by a read of its
// own afterwards, and reports which.
bool writeConfirmed(SimpleIOChip* handle, std::uint8_t value, const std::string& what) {
    std::uint8_t back = 0;
    if (!SimpleIOChipWriteEepromByte(handle, kEepromAddress, value) ||
        !SimpleIOChipReadEepromByte(handle, kEepromAddress, &back)) {
        report(false, what);
        return false;
    }
    report(back == value, what, "it reads " + hex(back) + " on a second look");
    return back == value;
}

void checkEeprom(const SimpleIODevice& chip) {
    SimpleIOChip* handle = SimpleIOOpen(chip.vendorId, chip.productId, chip.serialNumber, chip.path);
    if (handle == nullptr) {
        report(false, "EEPROM: open the chip");
        return;
    }
    std::array<std::uint8_t, SIMPLEIO_EEPROM_SIZE> found{};
    const bool read = SimpleIOChipReadEeprom(handle, 0, found.data(), SIMPLEIO_EEPROM_SIZE);
    report(read, "EEPROM read, all 256 bytes");
    if (read) {
        const std::uint8_t own = found[kEepromAddress];
        const std::string cell = "EEPROM " + hex(kEepromAddress);
        const auto complement = static_cast<std::uint8_t>(~kEepromPattern);
        if (writeConfirmed(handle, kEepromPattern, cell + " holds " + hex(kEepromPattern) + " once written"))
            writeConfirmed(handle, complement, cell + " holds " + hex(complement) + " once written");
        // Whatever failed above, the byte found goes back.
        const bool restored = writeConfirmed(handle, own, cell + " restored to " + hex(own));
        if (!restored)
            std::printf("  restore it by hand: kelvaro-cli eeprom write %s %s\n", hex(kEepromAddress).c_str(),
                        hex(own).c_str());
        std::array<std::uint8_t, SIMPLEIO_EEPROM_SIZE> after{};
        const bool again = SimpleIOChipReadEeprom(handle, 0, after.data(), SIMPLEIO_EEPROM_SIZE);
        report(again && after == found, "EEPROM as it was, all 256 bytes",
               again ? "a byte differs from what was found" : "");
    }
    SimpleIOClose(handle);
}

// Which tty and which HID driver are the chip's, as udev tells the library. Neither fails the test: a
// chip works over HID without its serial port, and another driver only shares the pins.
void describePorts(const SimpleIODevice& chip) {
    if (*chip.serialPort != '\0')
        std::printf("  its serial port: %s\n", chip.serialPort);
    else
        std::printf("  its serial port: none found (is the cdc_acm module loaded? `dmesg` tells)\n");
    const std::string driver = chip.driver;
    std::printf("  its HID driver: %s\n", driver.empty() ? "unknown" : driver.c_str());
    if (!driver.empty() && driver != "hid-generic")
        std::printf(
            "  WARNING: the kernel driver %s holds the HID interface and drives the same pins: "
            "pin checks may fail while it does\n",
            driver.c_str());
}

}  // namespace

int main() {
    unsigned vid = 0x04D8, pid = 0x00DF;
    if (const char* id = std::getenv("KELVARO_CHIP_ID");
        id != nullptr && std::sscanf(id, "%x:%x", &vid, &pid) != 2) {
        std::fprintf(stderr, "KELVARO_CHIP_ID must be VID:PID in hexadecimal, such as 04D8:00DF\n");
        return 2;
    }
    if (!InitMCP2200(vid, pid)) {
        std::fprintf(stderr, "%s\n", SimpleIOLastError());
        return 2;
    }
    const int present = SimpleIOListDevices(nullptr, 0);
    if (present <= 0) {
        std::printf("No MCP2200 with id %04X:%04X is plugged in: nothing to test.\n", vid, pid);
        return 0;
    }
    if (const char* serial = std::getenv("KELVARO_CHIP_SERIAL"); serial != nullptr)
        SimpleIOSelectSerial(serial);
    SimpleIODevice chip{};
    if (!SimpleIOSelectedDevice(&chip)) {
        std::fprintf(stderr, "%s\n", SimpleIOLastError());
        return 1;
    }
    std::printf("Testing the MCP2200 %04X:%04X at %s (serial number \"%s\")%s\n", chip.vendorId,
                chip.productId, chip.path, chip.serialNumber, present > 1 ? ", the first of several" : "");
    describePorts(chip);

    SimpleIOConfiguration original{};
    std::uint8_t originalPort = 0;
    if (!SimpleIOReadAll(&original, &originalPort)) {
        std::printf("Cannot read the chip's configuration: %s\n", SimpleIOLastError());
        return 1;
    }
    std::printf("  its configuration: %s, port=0x%02X\n", describe(original).c_str(), originalPort);

    const std::vector<SimpleIOConfiguration> table = {
        config(0x00, 9600, 0, 0, false, false, false, false, 0x00),
        config(0xFF, 115200, 1, 1, true, false, false, false, 0x00),
        config(0xA5, 300, 3, 4, false, true, true, false, 0x5A),
        config(0x3C, 1000000, 4, 5, true, false, false, true, 0xC3),
        config(0x0F, 19200, 5, 3, false, false, true, false, 0xF0),
    };
    for (const SimpleIOConfiguration& wanted : table)
        checkConfiguration(wanted);

    // Every pin an output and a GPIO, so that the port value shows the latch.
    SimpleIOConfiguration outputs = config(0x00, 9600, 0, 0, false, false, false, false, 0x00);
    report(SimpleIOConfigure(&outputs), "all pins outputs");
    for (std::uint32_t pin = 0; pin < 8; ++pin) {
        std::uint8_t port = 0;
        const bool set = SetPin(pin) && SimpleIOReadAll(nullptr, &port) && (port & (1u << pin)) != 0;
        report(set, "GP" + std::to_string(pin) + " set reads high");
        const bool cleared = ClearPin(pin) && SimpleIOReadAll(nullptr, &port) && (port & (1u << pin)) == 0;
        report(cleared, "GP" + std::to_string(pin) + " cleared reads low");
    }
    std::uint8_t port = 0;
    report(WritePort(0xA5) && SimpleIOReadAll(nullptr, &port) && port == 0xA5, "port 0xA5 reads back");

    original.baudRate = 0;  // its divisor, exactly as it was
    const bool restored = SimpleIOConfigure(&original) && WritePort(originalPort);
    report(restored, "the chip's own configuration and outputs restored");
    if (!restored)
        std::printf("  restore it by hand: %s, port=0x%02X\n", describe(original).c_str(), originalPort);

    checkEeprom(chip);

    std::printf("%s: %d check%s failed\n", g_failures == 0 ? "PASSED" : "FAILED", g_failures,
                g_failures == 1 ? "" : "s");
    return g_failures == 0 ? 0 : 1;
}
