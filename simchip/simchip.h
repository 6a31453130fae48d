// The simulated USB bus and the MCP2200s on it: the test and demo API of the stand-in
// libhidapi-hidraw.so.0 (build/simchip/). The device library, unchanged, reaches the same bus through
// hidapi's own functions, which this library also exports.
//
// The bus lives in a small file shared by every process that uses it (SIMCHIP_BUS names it; otherwise
// $XDG_RUNTIME_DIR/kelvaro-simchip.bus, or /tmp/kelvaro-simchip-<uid>.bus), so a chip configured by one
// process is seen by the next, as a real chip is while it stays plugged in. A missing bus file is created
// holding one chip fresh from the factory (04D8:00DF) that logs each command to standard error.
//
// Every call here locks the bus for a moment and may come from any thread or process. A call about a
// device that has been removed from the bus throws std::runtime_error; so does a bus file that cannot be
// opened or mapped.
//
// What the bus does as hidapi sees it:
//   - hid_enumerate and hid_open read an id of 0 as "any"; devices are listed in node order
//     (/dev/hidraw0 first). An absent device is not listed; a refusing one is listed but not opened.
//   - hid_write takes the report id first: a leading 0 is dropped (the MCP2200's reports carry no id), any
//     other first byte is sent as part of the report. It returns the length passed, as hidraw does.
//     Fewer than 2 bytes, or more than 4096, fail with EINVAL.
//   - hid_enumerate reports each device's HID usage page and usage: 0xFF00 / 0x01 (vendor-defined) for an
//     MCP2200, 0x01 / 0x06 (Generic Desktop, keyboard) for a keyboard, unless Builder::usage set others.
//   - Each open handle sees the input reports sent after it was opened, up to 64 waiting (older ones are
//     dropped, as hidraw drops them; Chip::setInputQueueLimit raises that). hid_read_timeout waits at most
//     the given milliseconds; -1 waits until a report comes, but gives up with ETIMEDOUT after 10 s so that
//     no test hangs for ever.
//   - A device may keep USB time (Builder::usbTime, Chip::setUsbTime), as a full-speed interrupt
//     endpoint does: each report written is taken at the next 1 ms frame, one per frame, and hid_write
//     returns at that frame's start; a report the chip sends in answer is readable from the frame
//     after, one per frame too. Reports put in by queueInputReport are readable at once. Frames are
//     counted on the steady clock, the same for every process on the bus. Otherwise the bus is instant.
//   - errno after a failure: ENODEV for a handle whose device is gone, ENOENT for an open of a node that
//     is not there, EACCES for a refused open, EPIPE for a write error, ETIMEDOUT for a stalled write,
//     EINVAL for a bad argument. hid_error gives hidapi's kind of text; the text of hid_error(NULL) is
//     kept per thread.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#define SIMCHIP_API __attribute__((visibility("default")))

namespace simchip {

// The configuration bytes as the chip holds them (CONFIGURE / READ_ALL bytes 4 to 9).
struct Config {
    std::uint8_t ioMap = 0xFF;  // bit n set: GPn is an input
    std::uint8_t altPins = 0;
    std::uint8_t defaultOutputs = 0;
    std::uint8_t altOptions = 0;
    std::uint16_t divisor = 1249;  // 9600 baud

    bool operator==(const Config&) const = default;
};

// What a device has seen since it was plugged or its counters were reset.
struct Counters {
    unsigned opens = 0;           // successful hid_open_path calls on it
    unsigned reportsWritten = 0;  // reports the device received
    unsigned reportsRead = 0;     // input reports handed back to the host
    unsigned readTimeouts = 0;    // reads that waited (timeout not 0) and got nothing
    unsigned failedWrites = 0;    // writes that reached it and failed: write error or stall

    bool operator==(const Counters&) const = default;
};

// A persistent fault: it stays until clearFault().
enum class Fault {
    None,
    Absent,        // not on the bus: enumeration does not list it, opens find nothing, handles fail
    RefuseOpen,    // listed, but opening it fails with EACCES (no udev rule); open handles keep working
    WriteError,    // every write fails (EPIPE), as on a broken endpoint
    NoReply,       // takes reports but never answers READ_ALL or READ_EE
    ShortReply,    // READ_ALL and READ_EE answer with 8 bytes instead of 16 (Chip::injectShortReply:
                   // another length)
    GarbageReply,  // READ_ALL and READ_EE answer with 16 bytes of 0xA5: no reply of the chip's
    Acknowledge,   // answers every command it receives with an acknowledgement (see kAckMarker),
                   // queued before the command's own reply, if any
};

// A USB frame: a full-speed interrupt endpoint moves one report each way per frame.
inline constexpr std::chrono::microseconds kUsbFrame{1000};

// An acknowledgement is 16 bytes: byte 0 kAckMarker, byte 1 the command byte acknowledged, the rest 0.
// Its byte 0 is no command of the chip, so it cannot be taken for a READ_ALL reply.
inline constexpr std::uint8_t kAckMarker = 0x00;

// What sits at a bus address.
enum class Kind {
    Mcp2200,
    Keyboard,  // some other HID device: takes reports (counted) and never answers; must never get one.
               // A keyboard unless Builder::usage makes it a mouse, a consumer control, a digitizer...
};

// A HID usage page and usage, as hid_enumerate reports them for a device's top-level collection.
struct Usage {
    std::uint16_t page = 0;
    std::uint16_t usage = 0;
    bool operator==(const Usage&) const = default;
};
inline constexpr Usage kVendorDefinedUsage{0xFF00, 0x01};  // the MCP2200's own
inline constexpr Usage kKeyboardUsage{0x01, 0x06};         // Generic Desktop, Keyboard
inline constexpr Usage kMouseUsage{0x01, 0x02};            // Generic Desktop, Mouse
inline constexpr Usage kConsumerControlUsage{0x0C, 0x01};  // Consumer, Consumer Control
inline constexpr Usage kDigitizerUsage{0x0D, 0x02};        // Digitizer, Pen

// hidraw keeps this many input reports per open file; the oldest go when more come.
inline constexpr unsigned kHidrawQueue = 64;
// The most that Chip::setInputQueueLimit can let wait on one handle.
inline constexpr unsigned kMaxInputQueue = 1024;
// The length of a ShortReply unless Chip::injectShortReply chose another.
inline constexpr unsigned kDefaultShortReply = 8;

// The EEPROM's size: READ_EE and WRITE_EE address bytes 0 to 255.
inline constexpr unsigned kEepromSize = 256;
using Eeprom = std::array<std::uint8_t, kEepromSize>;

// How WRITE_EE goes wrong, for the read-back that confirms a write: a fault of the EEPROM's cells, kept
// apart from Fault, so that it combines with any of those. The report is taken and logged either way.
enum class EepromFault {
    None,
    Ignores,   // the byte is not stored: the cell keeps what it held
    Corrupts,  // a different byte is stored: the one written with bit 0 flipped
};

// "none", "absent", "refuse-open", ..., "eeprom-ignores", "eeprom-corrupts" and "mcp2200", "keyboard",
// as the simchip command spells them.
SIMCHIP_API const char* name(Fault fault);
SIMCHIP_API const char* name(EepromFault fault);
SIMCHIP_API const char* name(Kind kind);
// A configuration in the words of the chip's log: "io_map=0b11111111 baud=9600 rx_led=off tx_led=off
// flow=off", then " usbcfg=on", " suspend=on" and " invert=on" when set. Default outputs are left out.
SIMCHIP_API std::string describe(const Config& config);

// Everything a device is, copied out of the bus under one lock.
struct State {
    Kind kind = Kind::Mcp2200;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string serialNumber;
    std::string manufacturer;
    std::string product;
    std::string path;  // the node it shows, "/dev/hidrawN"
    std::string tty;   // the serial port it names for the demo, "/dev/ttyACM0"; empty: none
    Usage usage;       // the usage page and usage that hid_enumerate reports
    bool plugged = false;

    Config config;
    std::uint32_t baudRate = 0;  // 12,000,000 / (divisor + 1), rounded
    std::uint8_t latch = 0;
    std::uint8_t inputLevels = 0;  // the levels set from outside, for every pin
    // Output pins (IO map bit clear) show the latch; input pins the levels set from outside.
    std::uint8_t pinLevels = 0;
    Eeprom eeprom{};

    Fault fault = Fault::None;
    unsigned shortReplyLength = 0;  // the bytes a ShortReply answers with
    unsigned pendingStalls = 0;
    std::optional<unsigned> unplugsAfter;  // the reports left before a pending unplugAfter
    std::optional<unsigned> replugsAfter;  // the reports left before a pending replugAfter
    EepromFault eepromFault = EepromFault::None;
    std::optional<std::uint8_t> eepromFaultAddress;  // the one cell it hits; none: every cell
    unsigned inputQueueLimit = 0;
    bool logsToStderr = false;
    bool usbTime = false;  // its reports take USB frames (see the top of this file)

    Counters counters;
};

// A handle to one device on the bus. Cheap to copy; every call reads or writes the shared bus.
class SIMCHIP_API Chip {
  public:
    State state() const;
    // false as well once the device has been removed from the bus (and then, unlike state(), no throw).
    bool plugged() const;

    void setInputLevels(std::uint8_t levels);
    void setInputLevel(unsigned pin, bool high);  // pin 0 to 7, else std::invalid_argument

    void inject(Fault fault);
    // Fault::ShortReply with READ_ALL answered by the reply's first `bytes` bytes (1 to 15, else
    // std::invalid_argument). inject(Fault::ShortReply) answers with kDefaultShortReply bytes.
    void injectShortReply(unsigned bytes);
    // The next `writes` writes each block for `duration`, then fail with ETIMEDOUT, delivering nothing,
    // as a write to a chip that stopped taking reports does when the kernel's USB timeout ends. A write
    // blocked so ends at once with ENODEV when the device leaves the bus. The bus is not locked meanwhile.
    void stallWrites(std::chrono::milliseconds duration, unsigned writes = 1);
    // Puts an input report (1 to 64 bytes) in front of the handles open now, as if the chip had sent it
    // unasked. Handles opened later do not see it.
    void queueInputReport(const std::vector<std::uint8_t>& report);
    // How many input reports may wait on one open handle before the oldest are dropped: kHidrawQueue
    // (64) by default, as hidraw keeps, up to kMaxInputQueue (else std::invalid_argument). A larger
    // limit models a chip that refills the kernel's queue faster than the host reads it, so that more
    // than 64 reports are waiting by the time the host drains them.
    void setInputQueueLimit(unsigned reports);
    // The device drops off the bus once it has received this many more reports (0: at once).
    void unplugAfter(unsigned reports);
    // Once it has received this many more reports, the device leaves the bus and comes straight back as
    // a new device, as replug() does: handles opened before fail with ENODEV, and a new open reaches it.
    // 0: at once. Replaces a pending unplugAfter, as that replaces this.
    void replugAfter(unsigned reports);
    void unplug();
    // Back on the bus as a new device: handles opened before are dead. Keeps its configuration and
    // starts its latch from the default outputs, as after a power cycle.
    void replug();
    // WRITE_EE goes wrong from now on, at `address` only or at every address.
    void inject(EepromFault fault, std::optional<std::uint8_t> address = std::nullopt);
    // Clears an injected fault and EEPROM fault, pending stalls and a pending unplugAfter/replugAfter.
    void clearFault();
    void setLogToStderr(bool on);
    // Reports to and from it take USB frames (see the top of this file), or none (the default).
    void setUsbTime(bool on);
    void resetCounters();

    // The EEPROM as if written by the chip's maker or a board's own programmer: no report, no log line.
    // `bytes` from `address` on; a range past 255 throws std::invalid_argument and changes nothing.
    void setEeprom(std::uint8_t address, const std::vector<std::uint8_t>& bytes);
    void fillEeprom(std::uint8_t value);  // a factory chip holds 0xFF throughout
    // The serial port it names; empty: none.
    void setTty(const std::string& tty);

    // Every command the chip received, one line each, in the demo's log format, newest last. The bus
    // keeps the newest 10,000 lines of all its devices together.
    std::vector<std::string> log() const;
    void clearLog();

    bool operator==(const Chip&) const = default;

  private:
    friend class Bus;
    friend class Builder;
    friend class Attached;
    explicit Chip(unsigned slot, std::uint64_t identity) : slot_(slot), identity_(identity) {}
    unsigned slot_ = 0;
    std::uint64_t identity_ = 0;  // tells a reused slot from the device this handle was made for
};

class Attached;

// Builds a device and puts it on the bus.
class SIMCHIP_API Builder {
  public:
    Builder();
    Builder& kind(Kind kind);
    // Default 04D8:00DF for an MCP2200, FEED:0001 for a keyboard.
    Builder& ids(std::uint16_t vendorId, std::uint16_t productId);
    // Default: the first of SIM00001, SIM00002, ... that no device on the bus has. Texts up to 127 bytes.
    Builder& serialNumber(std::string serial);
    Builder& manufacturer(std::string text);
    Builder& product(std::string text);
    Builder& config(const Config& config);  // the power-on configuration
    Builder& latch(std::uint8_t latch);
    Builder& inputLevels(std::uint8_t levels);
    Builder& logToStderr(bool on);  // default off; the demo's chip logs
    // The usage page and usage hid_enumerate reports (default kVendorDefinedUsage for an MCP2200,
    // kKeyboardUsage for a keyboard): with Kind::Keyboard, a mouse is usage(0x01, 0x02).
    Builder& usage(std::uint16_t page, std::uint16_t usage);
    Builder& usage(Usage usage) { return this->usage(usage.page, usage.usage); }
    Builder& inputQueueLimit(unsigned reports);  // as Chip::setInputQueueLimit
    Builder& usbTime(bool on);                   // as Chip::setUsbTime; default off
    Builder& eeprom(const Eeprom& bytes);        // default 0xFF throughout, as from the factory
    // The serial port it names (default for an MCP2200: the first /dev/ttyACM<n> that no device on the
    // bus names; a keyboard names none). Empty: an MCP2200 whose serial port is absent.
    Builder& tty(std::string tty);
    // Adds a device built from these settings to the bus (on the lowest free node) and returns its
    // owner. The builder keeps its settings, so it can plug further devices like it. Throws
    // std::runtime_error when the bus is full (32 devices).
    Attached plug() const;

  private:
    struct Settings;
    std::shared_ptr<Settings> settings_;
};

// While this lives, its device is on the bus (unless unplugged through it). Destroying it removes the
// device for good; release() leaves it there (for the simchip command).
class SIMCHIP_API Attached {
  public:
    explicit Attached(Chip chip) : chip_(chip) {}
    Attached(Attached&&) noexcept;
    Attached& operator=(Attached&&) noexcept;
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached();

    Chip& operator*() { return chip_; }
    Chip* operator->() { return &chip_; }
    const Chip& operator*() const { return chip_; }
    const Chip* operator->() const { return &chip_; }
    Chip release();

  private:
    Chip chip_;
    bool owner_ = true;
};

// The bus as a whole.
class SIMCHIP_API Bus {
  public:
    static std::string path();           // the bus file this process uses
    static std::vector<Chip> devices();  // everything on the bus, plugged or not, in node order
    static std::optional<Chip> find(const std::string& serialNumber);
    static std::optional<Chip> atPath(const std::string& node);  // "/dev/hidrawN"
    static void remove(const Chip& chip) noexcept;               // takes a device off the bus for good
    static void clear();                                         // removes every device
    static void reset();                                         // back to one factory chip, and an empty log
    // The log of every device together, oldest first; each line names its device by its ids.
    static std::vector<std::string> log();
    static void clearLog();
    static Chip factoryChip();  // plugs a factory chip (as a missing bus file gets) and leaves it there
};

// A private, empty bus for this process and the processes it starts (it sets SIMCHIP_BUS), removed
// when this ends; the bus in use before comes back. Every test process that uses the bus holds one
// (simchip_private_bus, linked into those tests, makes one before main).
class SIMCHIP_API ScopedBus {
  public:
    ScopedBus();
    ~ScopedBus();
    ScopedBus(const ScopedBus&) = delete;
    ScopedBus& operator=(const ScopedBus&) = delete;
    const std::string& path() const { return path_; }

  private:
    std::string path_;
    std::string previous_;
    bool hadPrevious_ = false;
    void* previousBus_ = nullptr;
    int owner_ = 0;  // the process that made it: a forked child leaves the bus file alone
};

}  // namespace simchip
