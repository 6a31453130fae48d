#include "emulated_bus.h"

#include "hex.h"

#include <fcntl.h>
#include <linux/hidraw.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <umockdev.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

namespace umock {
namespace {

// The report descriptors, as the devices' firmware would give them.
const std::vector<std::uint8_t> kChipDescriptor = {
    0x06, 0x00, 0xFF,              // usage page (vendor-defined 0xFF00)
    0x09, 0x01,                    // usage 1
    0xA1, 0x01,                    // collection (application)
    0x19, 0x01, 0x29, 0x10,        //   usages 1 to 16
    0x15, 0x00, 0x26, 0xFF, 0x00,  //   logical 0 to 255
    0x75, 0x08, 0x95, 0x10,        //   16 bytes
    0x81, 0x02,                    //   input
    0x19, 0x01, 0x29, 0x10,        //   usages 1 to 16
    0x91, 0x02,                    //   output
    0xC0,                          // end collection
};
const std::vector<std::uint8_t> kKeyboardDescriptor = {
    0x05, 0x01, 0x09, 0x06, 0xA1, 0x01,              // Generic Desktop, Keyboard, application
    0x05, 0x07, 0x19, 0xE0, 0x29, 0xE7, 0x15, 0x00,  // the modifier keys
    0x25, 0x01, 0x75, 0x01, 0x95, 0x08, 0x81, 0x02,  //
    0x95, 0x01, 0x75, 0x08, 0x81, 0x01,              // reserved byte
    0x95, 0x05, 0x75, 0x01, 0x05, 0x08, 0x19, 0x01,  // the LEDs (an output report)
    0x29, 0x05, 0x91, 0x02, 0x95, 0x01, 0x75, 0x03,  //
    0x91, 0x01,                                      //
    0x95, 0x06, 0x75, 0x08, 0x15, 0x00, 0x25, 0x65,  // six key codes
    0x05, 0x07, 0x19, 0x00, 0x29, 0x65, 0x81, 0x00,  //
    0xC0,
};
const std::vector<std::uint8_t> kMouseDescriptor = {
    0x05, 0x01, 0x09, 0x02, 0xA1, 0x01,              // Generic Desktop, Mouse, application
    0x09, 0x01, 0xA1, 0x00,                          // pointer, physical
    0x05, 0x09, 0x19, 0x01, 0x29, 0x03, 0x15, 0x00,  // three buttons
    0x25, 0x01, 0x95, 0x03, 0x75, 0x01, 0x81, 0x02,  //
    0x95, 0x01, 0x75, 0x05, 0x81, 0x01,              // padding
    0x05, 0x01, 0x09, 0x30, 0x09, 0x31, 0x15, 0x81,  // X, Y
    0x25, 0x7F, 0x75, 0x08, 0x95, 0x02, 0x81, 0x06,  //
    0xC0, 0xC0,
};
const std::vector<std::uint8_t> kConsumerDescriptor = {
    0x05, 0x0C, 0x09, 0x01, 0xA1, 0x01,              // Consumer, Consumer Control, application
    0x15, 0x00, 0x26, 0xFF, 0x03, 0x19, 0x00, 0x2A,  // one 16-bit usage
    0xFF, 0x03, 0x75, 0x10, 0x95, 0x01, 0x81, 0x00,  //
    0xC0,
};

std::vector<std::uint8_t> joined(std::vector<std::uint8_t> first, const std::vector<std::uint8_t>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}
const std::vector<std::uint8_t> kVendorAndKeyboardDescriptor = joined(kChipDescriptor, kKeyboardDescriptor);

const std::vector<std::uint8_t>& descriptorOf(Kind kind) {
    switch (kind) {
        case Kind::Keyboard:
            return kKeyboardDescriptor;
        case Kind::VendorAndKeyboard:
            return kVendorAndKeyboardDescriptor;
        case Kind::Mouse:
            return kMouseDescriptor;
        case Kind::Consumer:
            return kConsumerDescriptor;
        case Kind::Mcp2200:
        case Kind::SerialAdapter:  // has none; Bus::plug refuses it
            break;
    }
    return kChipDescriptor;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (const std::uint8_t byte : bytes)
        text += kelvaro::hex2(byte);
    return text;
}

// sysfs writes ids in lower case, HID_ID in upper case.
std::string hex4(unsigned value, bool upper) {
    std::string text = kelvaro::hex4(static_cast<std::uint16_t>(value));
    if (!upper)
        std::transform(text.begin(), text.end(), text.begin(), [](char c) { return std::tolower(c); });
    return text;
}

[[noreturn]] void fail(const std::string& what) {
    throw std::runtime_error("emulated bus: " + what);
}

void complete(UMockdevIoctlClient* client, long result, int error) {
    umockdev_ioctl_client_complete(client, result, error);
}

// The hidraw driver's device number on a typical machine. umockdev's preload reports it for the pty
// behind the node.
constexpr int kHidrawMajor = 240;
// cdc_acm's ttys and the GPIO character devices, as the kernel numbers them.
constexpr int kAcmMajor = 166;
constexpr int kGpioMajor = 254;

// umockdev's text format, one record per device, child first as umockdev-record writes it: P: the sysfs
// path, N: the node, E: a uevent property, A: an attribute, H: a binary attribute in hex, L: a link.
class Description {
  public:
    void device(const std::string& path) { text_ += (text_.empty() ? "P: " : "\nP: ") + path + "\n"; }
    void line(const char* kind, const std::string& value) {
        text_ += std::string(kind) + ": " + value + "\n";
    }
    // A character device's node in /dev, with the numbers that libudev checks against the node's.
    void node(const std::string& name, int major, int minor) {
        line("N", name);
        line("E", "DEVNAME=/dev/" + name);
        line("E", "MAJOR=" + std::to_string(major));
        line("E", "MINOR=" + std::to_string(minor));
        line("A", "dev=" + std::to_string(major) + ":" + std::to_string(minor));
    }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// A device's driver link as sysfs has it: relative, up to /sys and down to the driver under /sys/bus.
std::string driverLink(const std::string& devicePath, const std::string& bus, const std::string& driver) {
    std::string up;
    for (const char c : devicePath)
        if (c == '/')
            up += "../";
    return "driver=" + up + "bus/" + bus + "/drivers/" + driver;
}

// A USB interface bound to `driver`, as the kernel lists it.
void addUsbInterface(Description& d, const std::string& path, const std::string& driver, int number,
                     const char* interfaceClass) {
    d.device(path);
    d.line("E", "SUBSYSTEM=usb");
    d.line("E", "DEVTYPE=usb_interface");
    d.line("E", "DRIVER=" + driver);
    d.line("A", "bInterfaceNumber=0" + std::to_string(number));
    d.line("A", std::string("bInterfaceClass=") + interfaceClass);
    d.line("L", driverLink(path, "usb", driver));
}

// The serial port of the USB device at `usbPath` (port `port` of bus 1): the CDC ACM control interface 0
// with its tty, and the data interface 1, both bound to cdc_acm as the kernel binds them.
void addSerialPort(Description& d, const std::string& usbPath, int port, int ttyNumber,
                   std::vector<std::string>& paths) {
    const std::string control = usbPath + "/1-" + std::to_string(port) + ":1.0";
    const std::string data = usbPath + "/1-" + std::to_string(port) + ":1.1";
    const std::string tty = "ttyACM" + std::to_string(ttyNumber);
    const std::string ttyPath = control + "/tty/" + tty;

    d.device(ttyPath);
    d.node(tty, kAcmMajor, ttyNumber);
    d.line("E", "SUBSYSTEM=tty");

    addUsbInterface(d, control, "cdc_acm", 0, "02");
    addUsbInterface(d, data, "cdc_acm", 1, "0a");
    paths.insert(paths.end(), {ttyPath, control, data});
}

void addUsbDevice(Description& d, const std::string& usbPath, int port, std::uint16_t vendorId,
                  std::uint16_t productId, const std::string& manufacturer, const std::string& product,
                  const std::string& serial) {
    char deviceNumber[12];
    std::snprintf(deviceNumber, sizeof deviceNumber, "%03d", port + 1);
    d.device(usbPath);
    d.line("E", "SUBSYSTEM=usb");
    d.line("E", "DEVTYPE=usb_device");
    d.line("E", "DRIVER=usb");
    d.line("E", "BUSNUM=001");
    d.line("E", std::string("DEVNUM=") + deviceNumber);
    d.line("A", "idVendor=" + hex4(vendorId, false));
    d.line("A", "idProduct=" + hex4(productId, false));
    d.line("A", "manufacturer=" + manufacturer);
    d.line("A", "product=" + product);
    if (!serial.empty())
        d.line("A", "serial=" + serial);  // the kernel shows no serial attribute for a device without one
    d.line("A", "bcdDevice=0101");
}

void add(UMockdevTestbed* testbed, const Description& description, const std::string& what) {
    GError* error = nullptr;
    if (!umockdev_testbed_add_from_string(testbed, description.text().c_str(), &error)) {
        const std::string message = error->message;
        g_error_free(error);
        fail("cannot add " + what + ": " + message);
    }
}

std::string usbPathOf(int port) {
    return "/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(port);
}

}  // namespace

// ---- Device

Device::Device(Bus& bus, DeviceSpec setup, int index, int port, int ttyNumber)
    : bus_(bus),
      setup_(std::move(setup)),
      node_("/dev/hidraw" + std::to_string(index)),
      state_(setup_.state) {
    const std::string interface =
        "1-" + std::to_string(port) + ":1." + std::to_string(setup_.interfaceNumber);
    const std::string hid = "0003:" + hex4(setup_.vendorId, true) + ":" + hex4(setup_.productId, true) + "." +
                            hex4(static_cast<unsigned>(index + 1), true);
    const std::string raw = "hidraw" + std::to_string(index);
    usbPath_ = usbPathOf(port);
    interfacePath_ = usbPath_ + "/" + interface;
    hidPath_ = interfacePath_ + "/" + hid;
    hidrawPath_ = hidPath_ + "/hidraw/" + raw;

    // The kernel names the HID device after the USB strings and gives it the USB serial number as
    // HID_UNIQ.
    Description d;
    const std::string vid = hex4(setup_.vendorId, true);
    const std::string pid = hex4(setup_.productId, true);

    d.device(hidrawPath_);
    d.node(raw, kHidrawMajor, index);
    d.line("E", "SUBSYSTEM=hidraw");
    d.line("L", "device=../../../" + hid);  // hidapi reads the HID device's files through it

    const bool gpioDriver = setup_.hidDriver != "hid-generic";
    if (gpioDriver) {
        const int chip = bus_.nextGpioChip_++;
        gpioChipPath_ = hidPath_ + "/gpiochip" + std::to_string(chip);
        d.device(gpioChipPath_);
        d.node("gpiochip" + std::to_string(chip), kGpioMajor, chip);
        d.line("E", "SUBSYSTEM=gpio");
    }

    d.device(hidPath_);
    d.line("E", "SUBSYSTEM=hid");
    if (!setup_.hidDriver.empty()) {
        d.line("E", "DRIVER=" + setup_.hidDriver);
        d.line("L", driverLink(hidPath_, "hid", setup_.hidDriver));
    }
    d.line("E", "HID_ID=0003:0000" + vid + ":0000" + pid);
    d.line("E", "HID_NAME=" + setup_.manufacturer + " " + setup_.product);
    d.line("E", "HID_PHYS=usb-0000:00:14.0-" + std::to_string(port) + "/input" +
                    std::to_string(setup_.interfaceNumber));
    d.line("E", "HID_UNIQ=" + setup_.serial);
    d.line("E", "MODALIAS=hid:b0003g0001v0000" + vid + "p0000" + pid);
    d.line("H", "report_descriptor=" + hex(descriptorOf(setup_.kind)));

    addUsbInterface(d, interfacePath_, "usbhid", setup_.interfaceNumber, "03");

    if (ttyNumber >= 0) {
        addSerialPort(d, usbPath_, port, ttyNumber, serialPaths_);
        tty_ = "/dev/ttyACM" + std::to_string(ttyNumber);
    }
    addUsbDevice(d, usbPath_, port, setup_.vendorId, setup_.usbProductId.value_or(setup_.productId),
                 setup_.manufacturer, setup_.product, setup_.usbSerial.value_or(setup_.serial));
    add(bus_.testbed(), d, node_);
}

Device::~Device() {
    releaseHeldWrites();
    if (handler_ != nullptr)
        g_object_unref(handler_);
    if (slave_ >= 0)
        close(slave_);
}

void Device::releaseHeldWrites() {
    {
        std::lock_guard lock(mutex_);
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread& thread : stalled_)
        thread.join();
    stalled_.clear();
}

void Device::attach() {
    master_ = umockdev_testbed_get_dev_fd(bus_.testbed(), node_.c_str());
    if (master_ < 0)
        fail(node_ + " has no pty behind it");
    // The worker thread writes a byte per queued report here and must never block on it.
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    // Opened from the master, not by its path: the preload takes /dev/pts paths of the testbed for its
    // own and would send this file's ioctls to the handlers.
    slave_ = ioctl(master_, TIOCGPTPEER, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave_ < 0)
        fail(std::string("cannot open the pty of ") + node_ + ": " + std::strerror(errno));
    // Raw: each byte is readable at once, and nothing is echoed back.
    termios modes{};
    tcgetattr(slave_, &modes);
    cfmakeraw(&modes);
    tcsetattr(slave_, TCSANOW, &modes);

    handler_ = umockdev_ioctl_base_new();
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(onIoctl), this);
    g_signal_connect(handler_, "handle-read", G_CALLBACK(onRead), this);
    g_signal_connect(handler_, "handle-write", G_CALLBACK(onWrite), this);
    g_signal_connect(handler_, "client-connected", G_CALLBACK(onConnected), this);
    GError* error = nullptr;
    if (!umockdev_testbed_attach_ioctl(bus_.testbed(), node_.c_str(), handler_, &error)) {
        const std::string message = error->message;
        g_error_free(error);
        fail("cannot attach to " + node_ + ": " + message);
    }
}

ChipState Device::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Device::setState(const ChipState& state) {
    std::lock_guard lock(mutex_);
    state_ = state;
}

std::vector<Report> Device::reports() const {
    std::lock_guard lock(mutex_);
    return reports_;
}

std::vector<std::size_t> Device::malformedWrites() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

int Device::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

std::size_t Device::waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void Device::queueInput(const std::vector<std::uint8_t>& report) {
    std::lock_guard lock(mutex_);
    queue(report);
}

std::vector<std::string> Device::problems() const {
    std::lock_guard lock(mutex_);
    return problems_;
}

void Device::setReply(Reply reply, std::size_t replyLength) {
    std::lock_guard lock(mutex_);
    reply_ = reply;
    replyLength_ = replyLength;
}

void Device::stallNextWrite(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    stall_ = delay;
}

void Device::wearOutEepromCell(std::uint8_t address) {
    std::lock_guard lock(mutex_);
    wornCells_.push_back(address);
}

bool Device::waitForReports(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return reports_.size() >= count; });
}

std::uint8_t Device::portValue() const {
    return static_cast<std::uint8_t>((state_.latch & ~state_.ioMap) | (state_.inputs & state_.ioMap));
}

// One write reached the device; the mutex is held.
void Device::take(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != kReportSize + 1 || bytes[0] != 0) {
        malformed_.push_back(bytes.size());
        return;
    }
    Report report{};
    std::copy(bytes.begin() + 1, bytes.end(), report.begin());
    reports_.push_back(report);
    changed_.notify_all();
    if (setup_.kind != Kind::Mcp2200)
        return;  // a keyboard takes its LED report and says nothing
    switch (report[0]) {
        case kSetClearOutput:
            state_.latch = static_cast<std::uint8_t>((state_.latch | report[11]) & ~report[12]);
            break;
        case kConfigure:
            if (reply_ == Reply::Ignores)
                break;
            state_.ioMap = report[4];
            state_.altPins = report[5];
            state_.defaultOutputs = report[6];
            state_.altOptions = report[7];
            state_.divisor = static_cast<std::uint16_t>(report[8] << 8 | report[9]);
            break;
        case kReadAll: {
            if (reply_ == Reply::None)
                break;
            Report reply{};
            reply[0] = kReadAll;
            reply[4] = state_.ioMap;
            reply[5] = state_.altPins;
            reply[6] = state_.defaultOutputs;
            reply[7] = state_.altOptions;
            reply[8] = static_cast<std::uint8_t>(state_.divisor >> 8);
            reply[9] = static_cast<std::uint8_t>(state_.divisor & 0xFF);
            reply[10] = portValue();
            queue({reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(
                                                      reply_ == Reply::Short ? replyLength_ : kReportSize)});
            break;
        }
        case kReadEeprom: {
            Report reply{};
            reply[0] = kReadEeprom;
            reply[1] = report[1];
            reply[3] = state_.eeprom[report[1]];
            queue({reply.begin(), reply.end()});
            break;
        }
        case kWriteEeprom:
            if (std::find(wornCells_.begin(), wornCells_.end(), report[1]) == wornCells_.end())
                state_.eeprom[report[1]] = report[2];
            break;
        default:
            break;  // the chip ignores a command it does not know
    }
}

// Queues an input report; the mutex is held.
void Device::queue(const std::vector<std::uint8_t>& report) {
    waiting_.push_back(report);
    const char token = 'r';
    if (write(master_, &token, 1) != 1)
        problems_.push_back("no room in the pty of " + node_ + " for a report");
}

int Device::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto& device = *static_cast<Device*>(self);
    if (umockdev_ioctl_client_get_request(client) != HIDIOCGRDESCSIZE) {
        complete(client, -1, ENOTTY);  // hidapi asks for nothing else on these paths
        return TRUE;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* size = umockdev_ioctl_data_resolve(arg, 0, sizeof(int), nullptr);
    const int value = static_cast<int>(descriptorOf(device.setup_.kind).size());
    umockdev_ioctl_data_update(size, 0, reinterpret_cast<guint8*>(const_cast<int*>(&value)), sizeof value);
    g_object_unref(size);
    complete(client, 0, 0);
    return TRUE;
}

// One report per read, the oldest first, as hidraw gives them.
int Device::onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto& device = *static_cast<Device*>(self);
    std::lock_guard lock(device.mutex_);
    if (!device.plugged_) {
        complete(client, -1, ENODEV);
        return TRUE;
    }
    if (device.waiting_.empty()) {
        // hidapi reads only once poll() has seen a report; a read without one would block on hidraw.
        device.problems_.push_back("a read of " + device.node_ + " came while no report was waiting");
        complete(client, -1, EAGAIN);
        return TRUE;
    }
    std::vector<std::uint8_t> report = std::move(device.waiting_.front());
    device.waiting_.pop_front();
    char token = 0;
    if (read(device.slave_, &token, 1) != 1)
        device.problems_.push_back("a report of " + device.node_ + " had no byte in its pty");
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    const std::size_t length = std::min(report.size(), static_cast<std::size_t>(buffer->data_len));
    umockdev_ioctl_data_update(buffer, 0, report.data(), static_cast<int>(length));
    complete(client, static_cast<long>(length), 0);
    return TRUE;
}

int Device::onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
    auto& device = *static_cast<Device*>(self);
    UMockdevIoctlData* buffer = umockdev_ioctl_client_get_arg(client);
    std::vector<std::uint8_t> bytes(buffer->data, buffer->data + buffer->data_len);
    std::lock_guard lock(device.mutex_);
    if (!device.plugged_) {
        complete(client, -1, ENODEV);
        return TRUE;
    }
    if (device.stall_.count() == 0) {
        device.take(bytes);
        complete(client, static_cast<long>(bytes.size()), 0);
        return TRUE;
    }
    // Held: the chip takes it only when the delay is over, and the write returns then.
    const auto until = std::chrono::steady_clock::now() + device.stall_;
    device.stall_ = std::chrono::milliseconds(0);
    g_object_ref(client);
    device.stalled_.emplace_back([&device, client, until, bytes = std::move(bytes)] {
        std::unique_lock held(device.mutex_);
        device.changed_.wait_until(held, until, [&] { return device.closing_; });
        if (device.plugged_ && !device.closing_) {
            device.take(bytes);
            complete(client, static_cast<long>(bytes.size()), 0);
        } else {
            complete(client, -1, ENODEV);
        }
        g_object_unref(client);
    });
    return TRUE;
}

void Device::onConnected(UMockdevIoctlBase*, UMockdevIoctlClient*, void* self) {
    auto& device = *static_cast<Device*>(self);
    std::lock_guard lock(device.mutex_);
    ++device.opens_;
}

void Device::unplug() {
    {
        std::lock_guard lock(mutex_);
        plugged_ = false;
        waiting_.clear();
    }
    changed_.notify_all();
    std::vector<std::string> paths{hidrawPath_};
    if (!gpioChipPath_.empty())
        paths.push_back(gpioChipPath_);
    paths.insert(paths.end(), {hidPath_, interfacePath_});
    paths.insert(paths.end(), serialPaths_.begin(), serialPaths_.end());
    paths.push_back(usbPath_);
    for (const std::string& path : paths)
        umockdev_testbed_remove_device(bus_.testbed(), ("/sys" + path).c_str());
    // A file open on a hidraw node that goes away polls as hung up; the pty behind it is hung up alike
    // (umockdev keeps its master open). That needs root, which the tests have here and in CI; elsewhere
    // a poll of the gone node only times out.
    ioctl(slave_, TIOCVHANGUP);
}

// ---- Bus

Bus::Bus() : testbed_(umockdev_testbed_new()) {
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    root_ = root;
    g_free(root);
}

// Held writes are let go first (they fail), then the handlers come off the nodes, and the testbed's
// tree goes last.
Bus::~Bus() {
    for (const auto& device : devices_) {
        device->releaseHeldWrites();
        if (device->handler_ != nullptr)
            umockdev_testbed_detach_ioctl(testbed_, device->node_.c_str(), nullptr);
    }
    devices_.clear();
    g_object_unref(testbed_);
}

int Bus::ttyNumber(int wanted) {
    if (wanted < 0)
        return nextTty_++;
    nextTty_ = std::max(nextTty_, wanted + 1);
    return wanted;
}

Device& Bus::plug(const DeviceSpec& setup) {
    if (setup.kind == Kind::SerialAdapter)
        fail("a serial adapter has no HID interface: plug it with plugSerial");
    const bool serialPort = setup.kind == Kind::Mcp2200 && setup.serialPort;
    const int tty = serialPort ? ttyNumber(setup.ttyNumber) : -1;
    devices_.push_back(std::unique_ptr<Device>(new Device(*this, setup, nextNode_++, nextPort_++, tty)));
    devices_.back()->attach();
    return *devices_.back();
}

std::string Bus::plugSerial(std::uint16_t vendorId, std::uint16_t productId, const std::string& serial,
                            int wanted) {
    const int port = nextPort_++;
    const int tty = ttyNumber(wanted);
    const std::string usbPath = usbPathOf(port);
    Description d;
    std::vector<std::string> paths;
    addSerialPort(d, usbPath, port, tty, paths);
    addUsbDevice(d, usbPath, port, vendorId, productId, "Serial Maker", "Serial adapter", serial);
    add(testbed_, d, "a serial adapter");
    return "/dev/ttyACM" + std::to_string(tty);
}

void Bus::unplug(Device& device) {
    device.unplug();
}

void Bus::openTreeToAll() {
    namespace fs = std::filesystem;
    fs::permissions(
        root_,
        fs::perms::others_read | fs::perms::others_exec | fs::perms::group_read | fs::perms::group_exec,
        fs::perm_options::add);
    // The preload reaches this process's handlers through a socket per node, which it connects to
    // before it opens the node itself.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(fs::path(root_) / "ioctl"))
        if (entry.is_socket())
            fs::permissions(entry.path(), fs::perms::others_write | fs::perms::group_write,
                            fs::perm_options::add);
}

}  // namespace umock
