// The simulated MCP2200: a model of the chip on a simulated USB bus, for the simulated build of the
// device library. The library's operations reach it through the same transport seam as the real chip;
// tests and the demo use the small API below to build a chip, plug it in, inject faults and read its
// state back. Only the simulated build exports these symbols.
#pragma once

#include <cstdint>
#include <memory>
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

// What the bus has seen since the chip was built or its counters were reset.
struct Counters {
    unsigned opens = 0;           // successful opens (each one an enumeration of the bus)
    unsigned reportsWritten = 0;  // reports the chip received
    unsigned reportsRead = 0;     // replies handed back to the host
    unsigned readTimeouts = 0;    // reads that waited and got nothing

    bool operator==(const Counters&) const = default;
};

// A persistent fault: it stays until clearFault().
enum class Fault {
    None,
    Absent,        // no chip on the bus: opens find nothing
    RefuseOpen,    // the node exists but the system refuses to open it (no udev rule)
    WriteError,    // every write fails, as on a broken endpoint
    NoReply,       // the chip takes reports but never answers READ_ALL (a stalled chip)
    ShortReply,    // READ_ALL answers with fewer than 16 bytes
    GarbageReply,  // READ_ALL answers with 16 bytes that are not a READ_ALL reply
};

class SIMCHIP_API Chip {
  public:
    struct State;
    explicit Chip(std::shared_ptr<State> state);

    std::uint16_t vendorId() const;
    std::uint16_t productId() const;
    Config config() const;
    // The baud rate the divisor gives, 12,000,000 / (divisor + 1), rounded.
    std::uint32_t baudRate() const;
    std::uint8_t latch() const;
    // Output pins (IO map bit clear) show the latch; input pins show the levels set from outside.
    std::uint8_t pinLevels() const;
    void setInputLevels(std::uint8_t levels);

    void inject(Fault fault);
    // Puts an input report in front of the host, as if the chip had sent it unasked: a reply that came
    // too late for the read that wanted it, say. Handles opened later do not see it.
    void queueInputReport(const std::vector<std::uint8_t>& report);
    // The chip drops off the bus once it has received this many more reports.
    void unplugAfter(unsigned reports);
    void unplug();
    // Back on the bus as a new device: handles opened before are dead. Keeps its configuration (held in
    // its EEPROM) and starts its latch from the default outputs, as after a power cycle.
    void replug();
    void clearFault();  // clears an injected fault and a pending unplugAfter; does not replug
    bool plugged() const;

    Counters counters() const;
    void resetCounters();

    // Every command the chip received, one line each, in the demo's log format.
    // Only the most recent lines are kept (at least the last 5,000).
    std::vector<std::string> log() const;
    void clearLog();

  private:
    friend class Attached;
    std::shared_ptr<State> state_;
};

class Attached;

class SIMCHIP_API Builder {
  public:
    Builder();
    Builder& ids(std::uint16_t vendorId, std::uint16_t productId);
    Builder& config(const Config& config);  // the power-on configuration
    Builder& latch(std::uint8_t latch);
    Builder& inputLevels(std::uint8_t levels);
    Builder& logToStderr(bool on);  // default off; the demo's chip logs
    // Puts a new chip built from these settings on the bus in place of any chip there, and returns its
    // handle. The builder keeps its settings, so it can plug further chips like it.
    Attached plug();

  private:
    std::shared_ptr<Chip::State> state_;
};

// While this lives, its chip is on the simulated bus (unless unplugged through it). Destroying it takes
// the chip away for good.
class SIMCHIP_API Attached {
  public:
    explicit Attached(std::shared_ptr<Chip::State> state);
    Attached(Attached&&) noexcept;
    Attached& operator=(Attached&&) noexcept;
    Attached(const Attached&) = delete;
    Attached& operator=(const Attached&) = delete;
    ~Attached();

    Chip& operator*() { return chip_; }
    Chip* operator->() { return &chip_; }

  private:
    Chip chip_;
    bool owner_ = true;
};

}  // namespace simchip
