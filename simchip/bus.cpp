// The bus file (where it lives, how it is mapped and locked) and the model of the MCP2200 on it.
#include "bus.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "hex.h"
#include "mcp2200.h"

namespace simchip::detail {

namespace {

std::atomic<Mapping*> g_current{nullptr};
std::mutex g_attachMutex;       // guards the list of mappings and the switch of the current one
Mapping* g_mappings = nullptr;  // the newest mapping; each lists the one made before it

std::string errnoText(const std::string& what, int error) {
    return "simulated bus " + what + ": " + std::strerror(error);
}

// Sets up a file that reads as zeros. Caller holds the file's flock.
void layOut(BusFile* bus, bool factoryChip) {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&bus->mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
    bus->version = kLayoutVersion;
    bus->size = sizeof(BusFile);
    // Identities differ between buses too, so a Chip kept from another bus never matches by chance.
    std::uint64_t seed = 0;
    if (getrandom(&seed, sizeof seed, 0) != static_cast<ssize_t>(sizeof seed))
        seed = static_cast<std::uint64_t>(getpid()) << 32 ^ static_cast<std::uint64_t>(time(nullptr));
    bus->nextIdentity = (seed | 1) & 0x7FFF'FFFF'FFFF'FFFFULL;
    if (factoryChip) {
        if (Device* d = allocate(*bus))
            fillFactoryChip(*bus, *d);
    }
    std::atomic_thread_fence(std::memory_order_release);
    bus->magic = kMagic;
}

bool laidOut(const BusFile* bus) {
    return bus->magic == kMagic && bus->version == kLayoutVersion && bus->size == sizeof(BusFile);
}

// A report the chip sends in answer to one it took in `frame`: on a bus keeping USB time, the host polls
// it no earlier than the next frame, and no two in one frame.
void answer(BusFile& bus, Device& d, const std::uint8_t* data, std::size_t length, std::int64_t frame) {
    std::int64_t readyAt = 0;
    if (frame != 0) {
        d.lastInFrame = std::max(frame + 1, d.lastInFrame + 1);
        readyAt = d.lastInFrame * kFrameNs;
    }
    pushInput(bus, d, data, length, readyAt);
}

void answerReadAll(BusFile& bus, Device& d, std::int64_t frame) {
    mcp2200::Report reply = mcp2200::readAllReply(configOf(d), pinLevelsOf(d));
    switch (static_cast<Fault>(d.fault)) {
        case Fault::NoReply:
            return;
        case Fault::ShortReply:
            answer(bus, d, reply.data(), d.replyLength != 0 ? d.replyLength : kDefaultShortReply, frame);
            return;
        case Fault::GarbageReply:
            reply.fill(0xA5);
            answer(bus, d, reply.data(), reply.size(), frame);
            return;
        default:
            answer(bus, d, reply.data(), reply.size(), frame);
    }
}

}  // namespace

// ---- where the bus lives

std::string defaultPath() {
    if (const char* named = std::getenv("SIMCHIP_BUS"); named != nullptr && *named != '\0')
        return named;
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && *runtime == '/')
        return std::string(runtime) + "/kelvaro-simchip.bus";
    return "/tmp/kelvaro-simchip-" + std::to_string(getuid()) + ".bus";
}

Mapping* attach(const std::string& path, bool factoryChip) {
    // O_NOFOLLOW and the owner check: in a shared /tmp another user could have put a file there first.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw std::runtime_error(errnoText("file " + path, errno));
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != geteuid()) {
        ::close(fd);
        throw std::runtime_error("simulated bus file " + path + " is not a regular file of this user");
    }
    // The layout is set up under an exclusive flock, so two processes starting together lay it out once.
    if (flock(fd, LOCK_EX) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(errnoText("file " + path + " (lock)", error));
    }
    // Sized again now that the flock is held: another process may have laid it out meanwhile.
    const bool sized = fstat(fd, &info) == 0 && info.st_size == static_cast<off_t>(sizeof(BusFile));
    if (!sized && ftruncate(fd, sizeof(BusFile)) != 0) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(errnoText("file " + path + " (size)", error));
    }
    void* memory = mmap(nullptr, sizeof(BusFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        const int error = errno;
        ::close(fd);
        throw std::runtime_error(errnoText("file " + path + " (map)", error));
    }
    auto* bus = static_cast<BusFile*>(memory);
    if (!sized || !laidOut(bus)) {
        // Cut to nothing and grown again, the file reads as zeros without a page of it being touched:
        // most of it is input rings that a test never fills.
        if (ftruncate(fd, 0) != 0 || ftruncate(fd, sizeof(BusFile)) != 0) {
            const int error = errno;
            munmap(memory, sizeof(BusFile));
            ::close(fd);
            throw std::runtime_error(errnoText("file " + path + " (size)", error));
        }
        layOut(bus, factoryChip);
    }
    // The mapping holds the open file, so closing the descriptor alone would keep the flock.
    flock(fd, LOCK_UN);
    ::close(fd);
    std::lock_guard guard(g_attachMutex);
    g_mappings = new Mapping{bus, path, g_mappings};
    return g_mappings;
}

Mapping* currentOrNull(std::string& error) {
    if (Mapping* mapping = g_current.load(std::memory_order_acquire))
        return mapping;
    static std::mutex firstUse;  // attach takes g_attachMutex itself
    std::lock_guard guard(firstUse);
    if (Mapping* mapping = g_current.load(std::memory_order_acquire))
        return mapping;
    try {
        Mapping* mapping = attach(defaultPath(), true);
        g_current.store(mapping, std::memory_order_release);
        return mapping;
    } catch (const std::exception& e) {
        error = e.what();
        return nullptr;
    }
}

Mapping& current() {
    std::string error;
    Mapping* mapping = currentOrNull(error);
    if (mapping == nullptr)
        throw std::runtime_error(error);
    return *mapping;
}

void setCurrent(Mapping* mapping) {
    std::lock_guard guard(g_attachMutex);
    g_current.store(mapping, std::memory_order_release);
}

Mapping* peekCurrent() {
    return g_current.load(std::memory_order_acquire);
}

Lock::Lock(BusFile* file) : file_(file) {
    const int result = pthread_mutex_lock(&file_->mutex);
    // Its holder died mid-call: the state it left is whole at every field, so carry on.
    if (result == EOWNERDEAD)
        pthread_mutex_consistent(&file_->mutex);
    else if (result != 0)
        std::abort();  // ENOTRECOVERABLE cannot happen: every owner-dead lock is made consistent
}

Lock::~Lock() {
    pthread_mutex_unlock(&file_->mutex);
}

// ---- devices

void copyText(char* out, const std::string& text) {
    const std::size_t length = std::min(text.size(), kTextSize - 1);
    std::memcpy(out, text.data(), length);
    out[length] = '\0';
}

void autoSerial(const BusFile& bus, char* out) {
    for (unsigned n = 1;; ++n) {
        char candidate[16];
        std::snprintf(candidate, sizeof candidate, "SIM%05u", n);
        const bool taken = std::any_of(std::begin(bus.devices), std::end(bus.devices), [&](const Device& d) {
            return d.inUse != 0 && std::strcmp(d.serial, candidate) == 0;
        });
        if (!taken) {
            std::strcpy(out, candidate);
            return;
        }
    }
}

Device* allocate(BusFile& bus) {
    Device* free = nullptr;
    for (Device& d : bus.devices) {
        if (d.inUse == 0) {
            free = &d;
            break;
        }
    }
    if (free == nullptr)
        return nullptr;
    // The kernel hands out the lowest free hidraw minor.
    std::uint32_t node = 0;
    for (bool taken = true; taken; ++node) {
        taken = std::any_of(std::begin(bus.devices), std::end(bus.devices),
                            [&](const Device& d) { return d.inUse != 0 && d.node == node; });
        if (!taken)
            break;
    }
    const std::uint64_t logNext = bus.logNext;
    // Its input ring needs no clearing: a handle reads only what was queued after it was opened.
    std::memset(static_cast<void*>(free), 0, sizeof(Device));
    free->inUse = 1;
    free->identity = bus.nextIdentity++;
    free->node = node;
    free->plugged = 1;
    free->logFrom = logNext;
    free->kind = static_cast<std::uint32_t>(Kind::Mcp2200);
    free->vendorId = kFactoryVendorId;
    free->productId = kFactoryProductId;
    setConfig(*free, Config{});
    free->usagePage = kVendorDefinedUsage.page;
    free->usage = kVendorDefinedUsage.usage;
    return free;
}

void fillFactoryChip(BusFile& bus, Device& d) {
    autoSerial(bus, d.serial);
    copyText(d.manufacturer, "Kelvaro simulator");
    copyText(d.product, "MCP2200 (simulated)");
    d.logToStderr = 1;
}

void unplugNow(Device& d) {
    d.plugged = 0;
}

void replugNow(Device& d) {
    d.plugged = 1;
    ++d.generation;
    d.latch = d.defaultOutputs;
}

std::int64_t steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t takeOutFrame(Device& d) {
    d.lastOutFrame = std::max(steadyNs() / kFrameNs + 1, d.lastOutFrame + 1);
    return d.lastOutFrame;
}

void pushInput(BusFile& bus, Device& d, const std::uint8_t* data, std::size_t length, std::int64_t readyAt) {
    InputReport& slot = ringOf(bus, d)[d.inputNext % kInputRing];
    slot.readyAt = readyAt;
    slot.length = static_cast<std::uint8_t>(std::min(length, kMaxInputReport));
    std::memcpy(slot.data, data, slot.length);
    ++d.inputNext;
}

std::string describeConfiguration(const Config& config) {
    using mcp2200::Led;
    std::string text = "io_map=" + kelvaro::bits8(config.ioMap) +
                       " baud=" + std::to_string(mcp2200::baudRateOf(config.divisor)) +
                       " rx_led=" + mcp2200::ledName(Led::Rx, config) +
                       " tx_led=" + mcp2200::ledName(Led::Tx, config) +
                       " flow=" + ((config.altOptions & mcp2200::kHardwareFlow) != 0 ? "on" : "off");
    // Rarely set, so only shown when set; the usual line stays short.
    if ((config.altPins & mcp2200::kUsbConfiguredPin) != 0)
        text += " usbcfg=on";
    if ((config.altPins & mcp2200::kSuspendPin) != 0)
        text += " suspend=on";
    if ((config.altOptions & mcp2200::kInvert) != 0)
        text += " invert=on";
    return text;
}

std::string render(const LogEntry& entry) {
    const mcp2200::Report& report = entry.report;
    std::string line = "chip " + kelvaro::idsText(entry.vendorId, entry.productId) + ": ";
    switch (report[mcp2200::kCommandByte]) {
        case mcp2200::kConfigure:
            return line + "configure " + describeConfiguration(mcp2200::configurationOf(report));
        case mcp2200::kReadAll:
            return line + "read_all";
        case mcp2200::kSetClearOutput:
            // port= is the latch after the command, so a pin set while it is an input still shows.
            return line + "pins set=" + kelvaro::bits8(report[mcp2200::kSetPinsByte]) +
                   " clear=" + kelvaro::bits8(report[mcp2200::kClearPinsByte]) +
                   " port=" + kelvaro::bits8(entry.latch);
        default:
            return line + "unknown command 0x" + kelvaro::hex2(report[mcp2200::kCommandByte]) + " ignored";
    }
}

bool deliver(BusFile& bus, Device& d, const std::uint8_t* bytes, std::size_t length, std::int64_t frame,
             LogEntry& echo) {
    ++d.reportsWritten;
    bool echoing = false;
    if (d.kind == static_cast<std::uint32_t>(Kind::Mcp2200)) {
        LogEntry& entry = bus.log[bus.logNext % kLogLines];
        entry.report = mcp2200::received(bytes, length);
        const std::uint8_t command = entry.report[mcp2200::kCommandByte];

        if (d.fault == static_cast<std::uint32_t>(Fault::Acknowledge)) {
            const std::uint8_t ack[mcp2200::kReportSize] = {kAckMarker, command};
            answer(bus, d, ack, sizeof ack, frame);
        }
        switch (command) {
            case mcp2200::kConfigure:
                setConfig(d, mcp2200::configurationOf(entry.report));
                break;
            case mcp2200::kReadAll:
                answerReadAll(bus, d, frame);
                break;
            case mcp2200::kSetClearOutput:
                d.latch = mcp2200::latchAfter(d.latch, entry.report);
                break;
            default:
                break;
        }
        entry.identity = d.identity;
        entry.vendorId = d.vendorId;
        entry.productId = d.productId;
        entry.latch = d.latch;
        ++bus.logNext;
        if (d.logToStderr != 0) {
            echo = entry;
            echoing = true;
        }
    }
    if (d.unplugPending != kNoUnplug && --d.unplugCountdown == 0) {
        const bool replug = d.unplugPending == kUnplugAndReplug;
        d.unplugPending = kNoUnplug;
        unplugNow(d);
        if (replug)
            replugNow(d);
    }
    return echoing;
}

}  // namespace simchip::detail
