// Which serial port and which HID driver the shipped library names for each chip, over Debian's hidapi
// and libudev under umockdev. The chip is one composite USB device; its tty is the one under the same USB
// device as its HID interface, and only when that device is the chip (its ids and serial number).
// Numbers, names and order of the nodes must not decide it, so the cases make them mislead.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "emulated_bus.h"
#include "simpleio.h"

namespace {

using umock::DeviceSpec;
using umock::Kind;

struct Named {
    std::string serialPort;
    std::string driver;
    bool operator==(const Named&) const = default;
};

void PrintTo(const Named& n, std::ostream* os) {
    *os << "{port \"" << n.serialPort << "\", driver \"" << n.driver << "\"}";
}

// What the library names, by hidraw node.
std::map<std::string, Named> namedByNode() {
    std::vector<SimpleIODevice> devices(8);
    const int count = SimpleIOListDevices(devices.data(), static_cast<int>(devices.size()));
    EXPECT_GE(count, 0) << SimpleIOLastError();
    std::map<std::string, Named> named;
    for (int i = 0; i < count && i < 8; ++i)
        named[devices[static_cast<std::size_t>(i)].path] = {devices[static_cast<std::size_t>(i)].serialPort,
                                                            devices[static_cast<std::size_t>(i)].driver};
    return named;
}

using Ports = umock::BusTest;

struct PortsCase {
    const char* name;
    // Plugs the case's devices and returns what the library must name for each hidraw node.
    std::function<std::map<std::string, Named>(umock::Bus&)> plug;
};

void PrintTo(const PortsCase& c, std::ostream* os) {
    *os << c.name;
}

class PortLookup : public Ports, public ::testing::WithParamInterface<PortsCase> {};

TEST_P(PortLookup, NamesTheChipsOwnPortAndDriver) {
    const std::map<std::string, Named> expected = GetParam().plug(bus);
    EXPECT_EQ(namedByNode(), expected);
}

const PortsCase kPortCases[] = {
    // Each chip its own, whatever the numbers say: the chip plugged first has the higher tty.
    {"TwoChipsEachWithItsOwnPort",
     [](umock::Bus& bus) {
         umock::Device& first = bus.plug({.serial = "A1", .ttyNumber = 1});
         umock::Device& second = bus.plug({.serial = "B2", .ttyNumber = 0});
         EXPECT_EQ(first.tty(), "/dev/ttyACM1");
         return std::map<std::string, Named>{{first.node(), {first.tty(), "hid-generic"}},
                                             {second.node(), {second.tty(), "hid-generic"}}};
     }},
    // cdc_acm has not bound the chip's serial interfaces: no tty is its, not even the only one there,
    // which belongs to another USB device with the same ids and serial number.
    {"SerialPortAbsentBesideAnotherDevicesTty",
     [](umock::Bus& bus) {
         const std::string other = bus.plugSerial(0x04D8, 0x00DF, "A1");
         EXPECT_EQ(other, "/dev/ttyACM0");
         umock::Device& chip = bus.plug({.serial = "A1", .serialPort = false});
         return std::map<std::string, Named>{{chip.node(), {"", "hid-generic"}}};
     }},
    {"SerialPortAbsentBesideAChipWithOne",
     [](umock::Bus& bus) {
         umock::Device& without = bus.plug({.serial = "A1", .serialPort = false});
         umock::Device& with = bus.plug({.serial = "B2"});
         return std::map<std::string, Named>{{without.node(), {"", "hid-generic"}},
                                             {with.node(), {with.tty(), "hid-generic"}}};
     }},
    // A serial adapter's tty plugged before the chip does not shift or take the chip's.
    {"AnotherDevicesTtyIsNotTaken",
     [](umock::Bus& bus) {
         bus.plugSerial(0x1234, 0x5678, "A1");
         umock::Device& chip = bus.plug({.serial = "A1"});
         EXPECT_EQ(chip.tty(), "/dev/ttyACM1");
         return std::map<std::string, Named>{{chip.node(), {chip.tty(), "hid-generic"}}};
     }},
    // The USB device under the HID interface is not the chip that hidapi listed.
    {"IdsMatchButTheSerialDoesNot",
     [](umock::Bus& bus) {
         umock::Device& chip = bus.plug({.serial = "A1", .usbSerial = "A2"});
         return std::map<std::string, Named>{{chip.node(), {"", "hid-generic"}}};
     }},
    {"SerialMatchesButTheProductIdDoesNot",
     [](umock::Bus& bus) {
         umock::Device& chip = bus.plug({.serial = "A1", .usbProductId = 0x00E0});
         return std::map<std::string, Named>{{chip.node(), {"", "hid-generic"}}};
     }},
    {"NoSerialNumberAnywhere",
     [](umock::Bus& bus) {
         umock::Device& chip = bus.plug({.serial = ""});
         return std::map<std::string, Named>{{chip.node(), {chip.tty(), "hid-generic"}}};
     }},
    // The kernel's GPIO driver holds the HID interface (a gpiochip under it); hidraw and the serial port
    // stay.
    {"GpioDriverBound",
     [](umock::Bus& bus) {
         umock::Device& chip = bus.plug({.serial = "A1", .hidDriver = "kelvaro-test-gpio"});
         return std::map<std::string, Named>{{chip.node(), {chip.tty(), "kelvaro-test-gpio"}}};
     }},
    {"NoDriverBound",
     [](umock::Bus& bus) {
         umock::Device& chip = bus.plug({.serial = "A1", .hidDriver = ""});
         return std::map<std::string, Named>{{chip.node(), {chip.tty(), ""}}};
     }},
};

INSTANTIATE_TEST_SUITE_P(Each, PortLookup, ::testing::ValuesIn(kPortCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The chip chosen for operations names the same port as the list.
TEST_F(Ports, TheSelectedChipNamesItsPort) {
    plug({.serial = "A1"});
    umock::Device& chosen = plug({.serial = "B2"});
    ASSERT_TRUE(SimpleIOSelectSerial("B2"));
    SimpleIODevice selected{};
    ASSERT_TRUE(SimpleIOSelectedDevice(&selected)) << SimpleIOLastError();
    EXPECT_EQ(selected.path, chosen.node());
    EXPECT_EQ(selected.serialPort, chosen.tty());
    EXPECT_EQ(std::string(selected.driver), "hid-generic");
}

// A chip that goes away takes its port with it: the next list names neither.
TEST_F(Ports, AnUnpluggedChipsPortIsGone) {
    umock::Device& gone = plug({.serial = "A1"});
    umock::Device& stays = plug({.serial = "B2"});
    ASSERT_EQ(namedByNode().size(), 2U);
    bus.unplug(gone);
    EXPECT_EQ(namedByNode(), (std::map<std::string, Named>{{stays.node(), {stays.tty(), "hid-generic"}}}));
}

}  // namespace
