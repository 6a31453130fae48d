// The simulated USB bus and the MCP2200s on it: the test and demo API of the stand-in
// libhidapi-hidraw.so.0 (build/simchip/). The device library, unchanged, reaches the same bus through
// hidapi's own functions, which this library also exports.
//
// The bus lives in a small file shared by every process that uses it (SIMCHIP_BUS names it; otherwise
// $XDG_RUNTIME_DIR/kelvaro-simchip.bus, or /tmp/kelvaro-simchip-<uid>.bus), so a chip configured by one
// process is seen by the next, as a real chip is while it stays plugged in. A missing bus file is created
// holding one chip fresh from the factory (04D8:00DF) that logs each command to standard error.
//
// Draft of the interface; the simulator's author may extend it.
#pragma once

#include <chrono>
#include <cstdint>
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
    unsigned readTimeouts = 0;    // reads that waited and got nothing

    bool operator==(const Counters&) const = default;
};

// A persistent fault: it stays until clearFault().
enum class Fault {
    None,
    Absent,        // not on the bus: enumeration does not list it, opens find nothing
    RefuseOpen,    // listed, but opening it fails with EACCES (no udev rule)
    WriteError,    // every write fails (EPIPE), as on a broken endpoint
    NoReply,       // takes reports but never answers READ_ALL
    ShortReply,    // READ_ALL answers with fewer than 16 bytes
    GarbageReply,  // READ_ALL answers with 16 bytes that are not a READ_ALL reply
    Acknowledge,   // answers every command it receives with an input report echoing the command byte,
                   // before any READ_ALL reply
};

// What sits at a bus address.
enum class Kind {
    Mcp2200,
    Keyboard,  // some other HID device: takes reports (counted) and never answers; must never get one
};

// A handle to one device on the bus. Cheap to copy; every call reads or writes the shared bus.
class SIMCHIP_API Chip {
  public:
    Kind kind() const;
    std::uint16_t vendorId() const;
    std::uint16_t productId() const;
    std::string serialNumber() const;
    std::string path() const;  // the node it shows, "/dev/hidrawN"

    Config config() const;
    std::uint32_t baudRate() const;  // 12,000,000 / (divisor + 1), rounded
    std::uint8_t latch() const;
    // Output pins (IO map bit clear) show the latch; input pins the levels set from outside.
    std::uint8_t pinLevels() const;
    void setInputLevels(std::uint8_t levels);
    void setInputLevel(unsigned pin, bool high);

    void inject(Fault fault);
    Fault fault() const;
    // The next `writes` writes each block for `duration`, then fail with ETIMEDOUT, delivering nothing,
    // as a write to a chip that stopped taking reports does when the kernel's USB timeout ends.
    void stallWrites(std::chrono::milliseconds duration, unsigned writes = 1);
    // Puts an input report in front of the host, as if the chip had sent it unasked. Handles opened
    // later do not see it.
    void queueInputReport(const std::vector<std::uint8_t>& report);
    // The device drops off the bus once it has received this many more reports (0: at once).
    void unplugAfter(unsigned reports);
    void unplug();
    // Back on the bus as a new device: handles opened before are dead. Keeps its configuration and
    // starts its latch from the default outputs, as after a power cycle.
    void replug();
    void clearFault();  // clears an injected fault, pending stalls and a pending unplugAfter
    bool plugged() const;

    Counters counters() const;
    void resetCounters();

    // Every command the chip received, one line each, in the demo's log format, newest last. The bus
    // keeps the newest 10,000 lines.
    std::vector<std::string> log() const;
    void clearLog();

  private:
    friend class Bus;
    friend class Builder;
    friend class Attached;
    explicit Chip(unsigned slot, std::uint64_t identity);
    unsigned slot_ = 0;
    std::uint64_t identity_ = 0;  // tells a reused slot from the device this handle was made for
};

class Attached;

// Builds a device and puts it on the bus.
class SIMCHIP_API Builder {
  public:
    Builder();
    Builder& kind(Kind kind);
    Builder& ids(std::uint16_t vendorId, std::uint16_t productId);
    Builder& serialNumber(std::string serial);
    Builder& manufacturer(std::string text);
    Builder& product(std::string text);
    Builder& config(const Config& config);  // the power-on configuration
    Builder& latch(std::uint8_t latch);
    Builder& inputLevels(std::uint8_t levels);
    Builder& logToStderr(bool on);  // default off; the demo's chip logs
    // Adds a device built from these settings to the bus and returns its owner. The builder keeps its
    // settings, so it can plug further devices like it (give each its own serial number).
    Attached plug();

  private:
    struct Settings;
    std::shared_ptr<Settings> settings_;
};

// While this lives, its device is on the bus (unless unplugged through it). Destroying it removes the
// device for good; release() leaves it there (for the simchip command).
class SIMCHIP_API Attached {
  public:
    explicit Attached(Chip chip);
    Attached(Attached&&) noexcept;
    Attached& operator=(Attached&&) noexcept;
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached();

    Chip& operator*() { return chip_; }
    Chip* operator->() { return &chip_; }
    Chip release();

  private:
    Chip chip_;
    bool owner_ = true;
};

// The bus as a whole.
class SIMCHIP_API Bus {
  public:
    static std::string path();         // the bus file this process uses
    static std::vector<Chip> devices();  // everything on the bus, plugged or not
    static std::optional<Chip> find(const std::string& serialNumber);
    static void clear();               // removes every device
    static void reset();               // back to one factory chip
};

// A private, empty bus for this process and the processes it starts (it sets SIMCHIP_BUS), removed
// when this ends. Every test that uses the bus holds one.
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
};

}  // namespace simchip
