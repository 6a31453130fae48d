// The bus file's layout and the model of the devices on it, shared by the hidapi side (hidapi_*.cpp) and
// the test API (api_*.cpp). Private to the stand-in library.
//
// The file is mapped by every process that uses the bus. Everything in it is plain data at fixed
// offsets, guarded by one process-shared robust mutex, so a process that dies holding it does not wedge
// the others. Nothing here allocates while the mutex is held, except the test API's copies out.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "mcp2200.h"
#include "simchip.h"
#include "simpleio.h"

namespace simchip::detail {

inline constexpr std::uint64_t kMagic = 0x3142'4d49'5356'4c4bULL;  // "KLVSIMB1", little-endian
// Bump on any change of the structs below: a file of another layout is laid out afresh.
inline constexpr std::uint32_t kLayoutVersion = 8;

inline constexpr unsigned kMaxDevices = 32;
// The input reports a device keeps for its handles: each handle reads at most the newest
// inputQueueLimit of them (kHidrawQueue unless raised, as hidraw keeps per file).
inline constexpr unsigned kInputRing = kMaxInputQueue;
inline constexpr std::size_t kMaxInputReport = 64;
inline constexpr std::size_t kTextSize = 128;
inline constexpr unsigned kLogLines = 10'000;

inline constexpr std::uint16_t kFactoryVendorId = SIMPLEIO_FACTORY_VENDOR_ID;
inline constexpr std::uint16_t kFactoryProductId = SIMPLEIO_FACTORY_PRODUCT_ID;
inline constexpr std::uint16_t kKeyboardVendorId = 0xFEED;
inline constexpr std::uint16_t kKeyboardProductId = 0x0001;

struct InputReport {
    std::int64_t readyAt;  // steady-clock nanoseconds before which no read gets it; 0: at once
    std::uint8_t length;
    std::uint8_t data[kMaxInputReport];
};

// A full-speed interrupt endpoint moves one report per 1 ms frame each way. Frames are counted on the
// steady clock (CLOCK_MONOTONIC, the same in every process), from its epoch.
inline constexpr std::int64_t kFrameNs = 1'000'000;
std::int64_t steadyNs();

// The fields a report touches come first, so a write reaches few cache lines.
struct Device {
    std::uint32_t inUse;
    std::uint32_t kind;  // Kind
    std::uint64_t identity;
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint32_t plugged;
    std::uint32_t generation;  // moves on at each replug: handles of an older one are dead
    std::uint32_t fault;       // Fault

    std::uint8_t ioMap, altPins, defaultOutputs, altOptions;
    std::uint16_t divisor;
    std::uint8_t latch;
    std::uint8_t inputLevels;

    std::uint16_t usagePage;
    std::uint16_t usage;
    std::uint32_t inputLimit;   // reports a handle keeps waiting; 0 reads as kHidrawQueue
    std::uint32_t replyLength;  // bytes of a ShortReply; 0 reads as kDefaultShortReply

    std::uint32_t usbTime;      // reports take USB frames (Chip::setUsbTime)
    std::int64_t lastOutFrame;  // the frame of the last report the device took
    std::int64_t lastInFrame;   // the frame of the last report it sent

    std::uint32_t unplugPending;  // PendingUnplug
    std::uint32_t unplugCountdown;
    std::uint32_t stallWrites;
    std::uint32_t stallMs;
    std::uint32_t logToStderr;

    std::uint32_t opens, reportsWritten, reportsRead, readTimeouts, failedWrites;

    std::uint64_t logFrom;    // the device's lines before this sequence number are cleared
    std::uint64_t inputNext;  // sequence number of the next input report

    std::uint32_t eepromFault;         // EepromFault
    std::uint32_t eepromFaultAddress;  // the cell it hits; kEveryCell: all of them

    std::uint32_t node;  // /dev/hidraw<node>
    std::uint8_t eeprom[kEepromSize];
    char tty[kTextSize];  // empty: no serial port
    char serial[kTextSize];
    char manufacturer[kTextSize];
    char product[kTextSize];
};

inline constexpr std::uint32_t kEveryCell = kEepromSize;

// What happens when unplugCountdown runs out.
enum PendingUnplug : std::uint32_t { kNoUnplug = 0, kUnplugOnly = 1, kUnplugAndReplug = 2 };

inline unsigned inputLimitOf(const Device& d) {
    return d.inputLimit != 0 ? d.inputLimit : kHidrawQueue;
}

// One command a chip received, as it arrived: the line is written out only when someone reads it (or
// the chip logs to standard error), so a report costs a 32-byte store, not the formatting of a line.
struct LogEntry {
    std::uint64_t identity;  // the device that received it
    std::uint16_t vendorId;
    std::uint16_t productId;
    std::uint8_t latch;        // the output latch after the command
    std::uint8_t eepromValue;  // READ_EE: the byte read; WRITE_EE: the byte the cell holds after it
    std::uint8_t unused[2];
    mcp2200::Report report;
};
static_assert(sizeof(LogEntry) == 32);

struct BusFile {
    std::uint64_t magic;  // written last, once the rest is laid out
    std::uint32_t version;
    std::uint32_t size;
    pthread_mutex_t mutex;
    std::uint64_t nextIdentity;
    std::uint64_t logNext;  // sequence number of the next log line
    std::uint64_t logFrom;  // lines before this sequence number are cleared for the whole bus
    // The devices side by side, so that a scan of the bus touches a few pages; their input rings apart,
    // each touched only as far as it is used.
    Device devices[kMaxDevices];
    LogEntry log[kLogLines];
    InputReport inputs[kMaxDevices][kInputRing];
};

inline InputReport* ringOf(BusFile& bus, const Device& d) {
    return bus.inputs[&d - bus.devices];
}

// One mapping of a bus file in this process. Never unmapped: a handle or a thread may still use it.
struct Mapping {
    BusFile* file = nullptr;
    std::string path;
    Mapping* older = nullptr;  // every mapping of the process stays listed, so none looks leaked
};

// The bus this process uses now, mapped on first use from SIMCHIP_BUS or the default path. Throws
// std::runtime_error when the file cannot be opened or mapped.
Mapping& current();
// The bus without throwing: nullptr with the reason in `error`.
Mapping* currentOrNull(std::string& error);
// Maps `path`, creating and laying out the file when it is missing or of another layout; a new bus gets
// one factory chip when `factoryChip` is set, and is empty otherwise.
Mapping* attach(const std::string& path, bool factoryChip);
// Makes `mapping` the bus of this process (nullptr: map the default again on next use).
void setCurrent(Mapping* mapping);
Mapping* peekCurrent();
std::string defaultPath();

// Holds the bus's mutex; recovers it when its last holder died.
class Lock {
  public:
    explicit Lock(BusFile* file);
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

  private:
    BusFile* file_;
};

// Whether the host can reach this device through a handle opened at `generation`.
inline bool reachable(const Device& d, std::uint64_t identity, std::uint32_t generation) {
    return d.inUse != 0 && d.identity == identity && d.plugged != 0 && d.generation == generation &&
           d.fault != static_cast<std::uint32_t>(Fault::Absent);
}

inline bool visible(const Device& d) {
    return d.inUse != 0 && d.plugged != 0 && d.fault != static_cast<std::uint32_t>(Fault::Absent);
}

inline Config configOf(const Device& d) {
    return {d.ioMap, d.altPins, d.defaultOutputs, d.altOptions, d.divisor};
}

inline void setConfig(Device& d, const Config& config) {
    d.ioMap = config.ioMap;
    d.altPins = config.altPins;
    d.defaultOutputs = config.defaultOutputs;
    d.altOptions = config.altOptions;
    d.divisor = config.divisor;
}

inline std::uint8_t pinLevelsOf(const Device& d) {
    return static_cast<std::uint8_t>((d.latch & ~d.ioMap) | (d.inputLevels & d.ioMap));
}

// Queues an input report for the handles open now (bytes past kMaxInputReport are cut), readable from
// `readyAt` (steady-clock nanoseconds; 0: at once).
void pushInput(BusFile& bus, Device& d, const std::uint8_t* data, std::size_t length,
               std::int64_t readyAt = 0);

// The frame in which a device keeping USB time takes a report written now: the next frame to begin,
// and none that an earlier report took. Caller holds the lock.
std::int64_t takeOutFrame(Device& d);

// A report arrives at a device: the chip acts on it, logs it and queues its reply. `frame` is the USB
// frame it was taken in (0 on an instant bus); each report it sends in answer then takes a frame of its
// own after that one. Returns true, with the log entry copied to `echo`, when the device logs to
// standard error: the caller writes the line once it has let go of the lock. Caller holds the lock.
bool deliver(BusFile& bus, Device& d, const std::uint8_t* report, std::size_t length, std::int64_t frame,
             LogEntry& echo);

// A configuration in the log's words ("io_map=0b... baud=... rx_led=... tx_led=... flow=...", then
// usbcfg, suspend and invert when on).
std::string describeConfiguration(const Config& config);

// The log line of an entry, in the demo's format, without a newline.
std::string render(const LogEntry& entry);

// A fresh device in a free slot (the lowest free node, a new identity), or nullptr when the bus is full.
// Caller holds the lock.
Device* allocate(BusFile& bus);
void fillFactoryChip(BusFile& bus, Device& d);
// The lowest /dev/ttyACM<n> no device names. Caller holds the lock.
void autoTty(const BusFile& bus, char* out);
void unplugNow(Device& d);
// Back on the bus as a new device (handles of the old one dead), its latch from the default outputs.
void replugNow(Device& d);
// The lowest SIM<nnnnn> serial number no device has. Caller holds the lock.
void autoSerial(const BusFile& bus, char* out);
void copyText(char* out, const std::string& text);

}  // namespace simchip::detail
