// A chip far from the factory's settings, as the kelvaro-cli tests (over the simulated chip) and the
// umockdev tests (over Debian's hidapi) both plug it, and what `kelvaro-cli show` must print for it. Each
// suite builds its own chip model from these bytes; the text is written from docs/hid-reports.md's
// reading of them, not taken from the tool, so a fault in either shows.
#pragma once

#include <cstdint>
#include <string>

namespace benchchip {

// The chip's bytes as READ_ALL reports them, in docs/hid-reports.md's layout.
struct State {
    std::uint8_t ioMap;           // bit n set: GPn is an input
    std::uint8_t altPins;         // CONFIGURE byte 5: SSPND, USBCFG, RxLED, TxLED
    std::uint8_t defaultOutputs;  // the outputs at power-up
    std::uint8_t altOptions;      // CONFIGURE byte 7: RxTGL, TxTGL, LEDX, invert, flow control
    std::uint16_t divisor;        // 12 MHz / (divisor + 1) baud
    std::uint8_t latch;           // the output latch
    std::uint8_t inputs;          // the level that drives each input pin from outside
};

// IO map 11110000, rx LED toggle (its function bit and its TGL bit), flow control on, default outputs
// 10100101, and a divisor (39998) that stands for no whole baud rate in range, so a setting that is lost
// or rewritten shows. GP0 and GP7 are latched high; GP5 is driven high from outside.
inline constexpr State kState{.ioMap = 0xF0,
                              .altPins = 0x08,
                              .defaultOutputs = 0xA5,
                              .altOptions = 0x81,
                              .divisor = 39998,
                              .latch = 0x81,
                              .inputs = 0x20};

// Its serial number in both suites.
inline constexpr const char* kSerial = "A1";

// `kelvaro-cli show` of kState at device node `node`, the factory's ids and serial kSerial, with the
// serial port and HID driver that sysfs shows for it (none and unknown without a sysfs). The levels are
// the latch on outputs (GP3..GP0) and what drives the inputs (GP7..GP4).
inline std::string showText(const std::string& node, const std::string& serialPort = "none",
                            const std::string& driver = "unknown") {
    return "chip             " + node + "  04D8:00DF  serial " + kSerial + "\n" +
           "serial port      " + serialPort + "\n" +
           "hid driver       " + driver + "\n" +
           "io map           0b11110000  (bit 7 first, 1 = input)\n"
           "baud rate        300 (divisor 39998)\n"
           "rx led           toggle  (on GP6, toggles on traffic)\n"
           "tx led           off  (GP7 is a GPIO)\n"
           "blink speed      fast  (both LEDs)\n"
           "flow             rts-cts\n"
           "usbcfg           off  (GP1 is a GPIO)\n"
           "sspnd            off  (GP0 is a GPIO)\n"
           "invert           off\n"
           "default outputs  0b10100101  (bit 7 first, at power-up)\n"
           "pin              GP7  GP6     GP5  GP4  GP3  GP2  GP1  GP0\n"
           "direction        in   in      in   in   out  out  out  out\n"
           "function         -    rx-led  -    -    -    -    -    -\n"
           "level            0    0       1    0    0    0    0    1\n";
}

}  // namespace benchchip
