// kelvaro-cli tty: the chip's own serial port, for `picocom $(kelvaro-cli tty)`.
#include "command.h"

namespace cli {
namespace {

void runTty(const Common& common) {
    // The port is found in sysfs: the chip itself is not opened.
    const SimpleIODevice device = findDevice(common.selection());
    if (*device.serialPort == '\0') {
        throw DeviceError("no serial port belongs to " + deviceLabel(device) +
                          ": no tty hangs under its USB device (is the cdc_acm module loaded? `dmesg` tells "
                          "what the kernel made of the chip's serial interfaces)");
    }
    if (common.json) {
        printJson(Json{{"device", deviceJson(device)}, {"serial_port", device.serialPort}});
    } else {
        print(printable(device.serialPort) + "\n");
    }
}

}  // namespace

void addTtyCommand(CLI::App& app, const Common& common) {
    app.add_subcommand("tty", "Print the chip's own serial port, such as /dev/ttyACM0")->callback([&common] {
        runTty(common);
    });
}

}  // namespace cli
