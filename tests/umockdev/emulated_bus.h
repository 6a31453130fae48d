// A USB bus of the tests' own under umockdev's emulated kernel: each device is the sysfs that Debian's
// hidapi reads (the USB device, its interface, the HID device, the hidraw node) and a /dev/hidrawN whose
// reads, writes and ioctls this process answers. An MCP2200 on it is the composite device the kernel
// makes of the chip: its serial port (interfaces 0 and 1 bound to cdc_acm, a /dev/ttyACMn) beside its HID
// interface (interface 2), and behind the HID node a small model of the chip written from
// docs/hid-reports.md (16-byte reports: SET_CLEAR_OUTPUT, CONFIGURE, READ_ALL, READ_EE, WRITE_EE). Other
// kinds of device (a keyboard, a mouse) only record what reaches them; a serial adapter is a USB device with
// a tty and no HID interface at all.
//
// The process that owns a bus must run under umockdev's preload library (see preload_main.cpp). The
// handlers run on umockdev's own worker thread, so every accessor here is safe from any thread.
#pragma once

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using UMockdevTestbed = struct _UMockdevTestbed;
using UMockdevIoctlBase = struct _UMockdevIoctlBase;
using UMockdevIoctlClient = struct _UMockdevIoctlClient;

namespace umock {

constexpr std::size_t kReportSize = 16;
using Report = std::array<std::uint8_t, kReportSize>;

// The chip's commands, byte 0 of a report.
constexpr std::uint8_t kSetClearOutput = 0x08;
constexpr std::uint8_t kConfigure = 0x10;
constexpr std::uint8_t kReadAll = 0x80;
constexpr std::uint8_t kReadEeprom = 0x20;
constexpr std::uint8_t kWriteEeprom = 0x40;

constexpr std::size_t kEepromSize = 256;
using Eeprom = std::array<std::uint8_t, kEepromSize>;

// A factory chip's EEPROM: 0xFF throughout.
constexpr Eeprom factoryEeprom() {
    Eeprom bytes{};
    bytes.fill(0xFF);
    return bytes;
}

// What an MCP2200 holds: bytes 4 to 9 of CONFIGURE and of the READ_ALL reply, its output latch, the
// levels that drive its input pins, and its user EEPROM.
struct ChipState {
    std::uint8_t ioMap = 0xFF;  // bit n set: GPn is an input
    std::uint8_t altPins = 0x00;
    std::uint8_t defaultOutputs = 0x00;
    std::uint8_t altOptions = 0x00;
    std::uint16_t divisor = 1249;  // 9600 baud
    std::uint8_t latch = 0x00;
    std::uint8_t inputs = 0x00;
    Eeprom eeprom = factoryEeprom();
    bool operator==(const ChipState&) const = default;
};

// How a device describes itself in its HID report descriptor, which hidapi reads its usage from.
enum class Kind {
    Mcp2200,            // vendor-defined page 0xFF00, usage 1: 16-byte input and output reports
    Keyboard,           // Generic Desktop, Keyboard
    Mouse,              // Generic Desktop, Mouse
    Consumer,           // Consumer, Consumer Control
    SerialAdapter,      // no HID interface: a USB device with only a CDC ACM serial port (Bus::plugSerial)
    VendorAndKeyboard,  // a vendor-defined collection first, then a keyboard's (as some keyboards with
                        // configurable lights have)
};

struct DeviceSpec {
    Kind kind = Kind::Mcp2200;
    ChipState state{};  // an MCP2200's only
    std::uint16_t vendorId = 0x04D8;
    std::uint16_t productId = 0x00DF;
    std::string serial =
        "A1";  // the USB serial number, which the kernel also gives the HID device as HID_UNIQ
    std::string manufacturer = "Bench Maker";
    std::string product = "USB bridge";
    int interfaceNumber = 2;  // the MCP2200's HID interface follows its two CDC interfaces
    // An MCP2200's serial port: its CDC ACM interfaces 0 and 1 with a tty under interface 0. The tty's
    // number is the bus's next unless given, so that a test can make it differ from the hidraw node's.
    bool serialPort = true;
    int ttyNumber = -1;
    // The USB device's own serial attribute and product id, when they differ from what the HID device
    // carries (HID_UNIQ, HID_ID), which is what hidapi reports.
    std::optional<std::string> usbSerial{};
    std::optional<std::uint16_t> usbProductId{};
    // The kernel driver bound to the HID device. Any other than hid-generic is a GPIO driver, which also
    // puts a gpiochip under the HID device.
    std::string hidDriver = "hid-generic";
};

// How the chip answers READ_ALL.
enum class Reply {
    Normal,
    None,     // it takes the report and never answers
    Short,    // it answers with the first replyLength bytes of its reply only
    Ignores,  // it answers, but never takes a CONFIGURE: its configuration stays as it was
};

class Bus;

class Device {
  public:
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    const DeviceSpec& setup() const { return setup_; }
    const std::string& node() const { return node_; }  // "/dev/hidrawN"
    const std::string& tty() const { return tty_; }    // "/dev/ttyACMn", "" without a serial port

    ChipState state() const;
    void setState(const ChipState& state);

    // Every report taken, in order, without hidapi's report-id byte.
    std::vector<Report> reports() const;
    // The sizes of writes that were no report: anything but 17 bytes led by report id 0.
    std::vector<std::size_t> malformedWrites() const;
    // Opens of the node. umockdev's preload connects to the handlers before it opens the node itself, so
    // an open that the node's permissions refuse counts too.
    int opens() const;
    std::size_t waiting() const;  // input reports not yet read
    // What went wrong in the emulation itself (its handlers run where they cannot throw); empty when all
    // was well.
    std::vector<std::string> problems() const;

    void setReply(Reply reply, std::size_t replyLength = kReportSize);
    // An input report that the device sends of its own accord, read after those already waiting.
    void queueInput(const std::vector<std::uint8_t>& report);
    // The next write is taken, and completes, only after `delay`: a write that the kernel holds until its
    // USB timeout.
    void stallNextWrite(std::chrono::milliseconds delay);
    // The EEPROM cell at `address` no longer takes a write (a worn-out cell): it keeps what it holds, and
    // READ_EE reads that back.
    void wearOutEepromCell(std::uint8_t address);
    // Waits until `count` reports have been taken or `limit` passes; true when they have.
    bool waitForReports(std::size_t count, std::chrono::milliseconds limit) const;

  private:
    friend class Bus;
    Device(Bus& bus, DeviceSpec setup, int index, int port, int ttyNumber);

    void attach();
    void unplug();
    void releaseHeldWrites();
    void take(const std::vector<std::uint8_t>& bytes);
    void queue(const std::vector<std::uint8_t>& report);
    std::uint8_t portValue() const;

    static int onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int onRead(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static int onWrite(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);
    static void onConnected(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self);

    Bus& bus_;
    const DeviceSpec setup_;
    const std::string node_;
    std::string tty_;
    std::string usbPath_;  // the sysfs paths, parent first
    std::string interfacePath_;
    std::string hidPath_;
    std::string hidrawPath_;
    std::vector<std::string> serialPaths_;  // the serial port's, the tty first
    std::string gpioChipPath_;              // a GPIO driver's chip, "" under hid-generic
    UMockdevIoctlBase* handler_ = nullptr;
    int master_ = -1;  // the pty behind the node: one byte in it per waiting report, so that poll() sees them
    int slave_ = -1;   // this process's own end of it, to take a byte back out

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    ChipState state_;
    bool plugged_ = true;
    Reply reply_ = Reply::Normal;
    std::size_t replyLength_ = kReportSize;
    std::chrono::milliseconds stall_{0};
    std::vector<std::uint8_t> wornCells_;
    std::deque<std::vector<std::uint8_t>> waiting_;  // input reports, oldest first
    std::vector<Report> reports_;
    std::vector<std::size_t> malformed_;
    std::vector<std::string> problems_;
    int opens_ = 0;
    std::vector<std::thread> stalled_;  // each completes one held write
    bool closing_ = false;
};

class Bus {
  public:
    Bus();   // a fresh testbed of its own, empty
    ~Bus();  // drops it, tree and all
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    // Plugs a device in at the next USB port and hidraw node; devices list in the order they were plugged.
    Device& plug(const DeviceSpec& setup);
    // Plugs in, at the next USB port, a USB device with only a CDC ACM serial port (no HID interface), with
    // these ids and serial number; returns its tty's node ("/dev/ttyACMn").
    std::string plugSerial(std::uint16_t vendorId, std::uint16_t productId, const std::string& serial,
                           int ttyNumber = -1);
    // Pulls the device out: its sysfs and its node go, and an open file on it fails from now on.
    void unplug(Device& device);

    // Lets every user walk the testbed's tree (it is private to root otherwise), so that a client of
    // another uid meets the node's own permissions.
    void openTreeToAll();

    UMockdevTestbed* testbed() const { return testbed_; }
    const std::string& root() const { return root_; }

  private:
    UMockdevTestbed* testbed_;
    std::string root_;
    std::vector<std::unique_ptr<Device>> devices_;
    int nextPort_ = 1;
    int nextNode_ = 0;
    int nextTty_ = 0;
    int nextGpioChip_ = 0;

    friend class Device;
    int ttyNumber(int wanted);
};

}  // namespace umock
