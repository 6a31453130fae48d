// The device library's five operations, as shipped, against the simulated chip below hidapi, in random
// order, with faults, stale input, unplugging and replugging in between. Whatever happens:
//   - every call returns within one second, and none is refused as BUSY (one thread, no stalled write);
//   - a refused argument gives false and reaches no chip;
//   - Configure gives true only when the chip holds exactly that configuration, and never while the chip
//     gives no reply, a short or garbage one, cannot be written or is absent; it sends the chip at most
//     CONFIGURE and READ_ALL, once each, and READ_ALL twice while a reply given up on may still come;
//   - a pin write gives true only when the latch changed accordingly, and false leaves it alone;
//   - the last-error text is empty after a success and says something after a failure;
//   - the keyboard on the bus never gets a report, even when its own ids are selected;
// and once the chip is well again (plugged in, no fault, its ids selected) every call succeeds.
//
// Nothing here waits out real time: the chip answers as each report is written, so once a read finds
// nothing waiting, nothing can come during its timeout, and the read below returns at once as timed out.
// The library sees what a real timeout gives it. And the fuzzer keeps to one CPU, so that the library's
// I/O thread takes each write with a switch on that CPU rather than a wake-up on another, which costs
// tens of microseconds on a virtual machine. So it runs thousands of inputs a second.
//
// Input: a sequence of steps, one byte choosing each step and the next bytes its arguments.
#include <dlfcn.h>
#include <hidapi/hidapi.h>
#include <sched.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "simchip.h"
#include "simpleio.h"

namespace {

using Clock = std::chrono::steady_clock;
using simchip::Fault;

constexpr auto kBound = std::chrono::seconds(1);
constexpr std::size_t kMaxSteps = 64;

constexpr std::uint16_t kFactoryVendor = 0x04D8;
constexpr std::uint16_t kFactoryProduct = 0x00DF;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "simulated device: %s (last error: \"%s\")\n", what, SimpleIOLastError());
    std::abort();
}

void check(bool ok, const char* what) {
    if (!ok) {
        fail(what);
    }
}

// Runs one operation, aborts if it broke the time bound, and checks its last-error text and kind.
template <typename Call>
bool timed(const char* what, Call call) {
    const auto start = Clock::now();
    const bool result = call();
    if (Clock::now() - start >= kBound) {
        std::fprintf(
            stderr, "simulated device: %s took %lld ms\n", what,
            static_cast<long long>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
        std::abort();
    }
    const bool noError = std::strlen(SimpleIOLastError()) == 0;
    check(result == noError, "the last-error text does not follow the result");
    check(result == (SimpleIOLastErrorKind() == SIMPLEIO_OK),
          "the last error's kind does not follow the result");
    check(SimpleIOLastErrorKind() != SIMPLEIO_ERROR_BUSY,
          "a call was refused as BUSY with nothing ahead of it");
    return result;
}

class Input {
  public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    std::uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t u16() { return static_cast<std::uint16_t>(u8() << 8 | u8()); }
    std::uint32_t u32() { return std::uint32_t{u16()} << 16 | u16(); }

  private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

bool validLed(std::uint32_t code) {
    return code <= 5 && code != 2;
}

// The configuration bytes a chip holds after CONFIGURE with these settings, from the chip's command
// description: altPins SSPND 7, USBCFG 6, RxLED 3, TxLED 2; altOptions RxTGL 7, TxTGL 6, LEDX 5 (set when
// either LED blinks slow), INVERT 1, flow 0; divisor round(12 MHz / baud) - 1; default outputs low.
simchip::Config expectedConfig(std::uint8_t ioMap, std::uint32_t baud, std::uint32_t rx, std::uint32_t tx,
                               std::uint8_t flags) {
    simchip::Config c;
    c.ioMap = ioMap;
    c.defaultOutputs = 0;
    c.altPins = static_cast<std::uint8_t>(((flags & 4) != 0 ? 0x80 : 0) | ((flags & 2) != 0 ? 0x40 : 0) |
                                          (rx != 0 ? 0x08 : 0) | (tx != 0 ? 0x04 : 0));
    c.altOptions = static_cast<std::uint8_t>((rx == 3 ? 0x80 : 0) | (tx == 3 ? 0x40 : 0) |
                                             (rx == 4 || tx == 4 ? 0x20 : 0) | ((flags & 8) != 0 ? 0x02 : 0) |
                                             ((flags & 1) != 0 ? 0x01 : 0));
    c.divisor = static_cast<std::uint16_t>(std::lround(12'000'000.0 / baud) - 1);
    return c;
}

std::uint32_t baudFrom(Input& in) {
    constexpr std::uint32_t kCommon[] = {300, 1200, 9600, 19200, 115200, 1'000'000};
    const std::uint8_t pick = in.u8() % 8;
    if (pick < std::size(kCommon)) {
        return kCommon[pick];
    }
    if (pick == 6) {
        return 300 + in.u32() % 999'701;
    }
    return in.u32();  // mostly out of range
}

// The fault a step injects; a short reply of 1 to 15 bytes.
Fault injectFault(simchip::Chip& chip, Input& in) {
    const std::uint8_t pick = in.u8() % 8;
    switch (pick) {
        case 0:
            chip.inject(Fault::Absent);
            return Fault::Absent;
        case 1:
            chip.inject(Fault::RefuseOpen);
            return Fault::RefuseOpen;
        case 2:
            chip.inject(Fault::WriteError);
            return Fault::WriteError;
        case 3:
            chip.injectShortReply(1 + in.u8() % 15);
            return Fault::ShortReply;
        case 4:
            chip.inject(Fault::GarbageReply);
            return Fault::GarbageReply;
        case 5:
            chip.inject(Fault::NoReply);
            return Fault::NoReply;
        case 6:
            chip.inject(Fault::Acknowledge);
            return Fault::Acknowledge;
        default:
            chip.inject(Fault::None);
            return Fault::None;
    }
}

constexpr std::uint16_t kKeyboardVendor = 0x046D;
constexpr std::uint16_t kKeyboardProduct = 0xC31C;

struct Run {
    std::optional<simchip::Attached> chip;
    std::uint16_t vendor = kFactoryVendor;  // the ids the library has selected
    std::uint16_t product = kFactoryProduct;
    Fault fault = Fault::None;
    bool unplugMaybePending = false;  // an unplugAfter or replugAfter not yet cleared

    bool chipThere() { return chip.has_value() && (*chip)->plugged(); }

    bool healthy() {
        return chipThere() && fault == Fault::None && !unplugMaybePending &&
               (*chip)->state().vendorId == vendor && (*chip)->state().productId == product;
    }

    unsigned reportsSoFar() { return chip ? (*chip)->state().counters.reportsWritten : 0; }

    void plugNew(std::uint16_t v, std::uint16_t p, std::uint8_t ioMap, std::uint8_t latch) {
        chip.emplace(simchip::Builder()
                         .ids(v, p)
                         .config({.ioMap = ioMap})
                         .latch(latch)
                         .inputQueueLimit(simchip::kMaxInputQueue)
                         .plug());
        fault = Fault::None;
        unplugMaybePending = false;
    }

    // A call that gave up waiting for a READ_ALL reply leaves it owed: the next read-back asks twice.
    void noteOwedReply(bool ok) {
        if (ok)
            replyOwed = false;
        else if (std::strstr(SimpleIOLastError(), "no reply to READ_ALL") != nullptr)
            replyOwed = true;
    }
    bool replyOwed = false;

    void configure(Input& in) {
        const std::uint8_t ioMap = in.u8();
        const std::uint32_t baud = baudFrom(in);
        const std::uint32_t rx = in.u8() % 7;  // 2 and 6 are refused
        const std::uint32_t tx = in.u8() % 7;
        const std::uint8_t flags = in.u8() & 0x0F;
        const bool valid = baud >= 300 && baud <= 1'000'000 && validLed(rx) && validLed(tx);
        const bool wasHealthy = healthy();
        const unsigned before = reportsSoFar();
        const bool ok = timed("ConfigureMCP2200", [&] {
            return ConfigureMCP2200(ioMap, baud, rx, tx, (flags & 1) != 0, (flags & 2) != 0, (flags & 4) != 0,
                                    (flags & 8) != 0);
        });
        const unsigned readAlls = replyOwed ? 2 : 1;
        check(reportsSoFar() - before <= 1 + readAlls,
              "Configure sent the chip more than CONFIGURE and READ_ALL");
        noteOwedReply(ok);
        if (!valid) {
            check(!ok, "Configure accepted a refused argument");
            check(reportsSoFar() == before, "Configure with a refused argument reached the chip");
            return;
        }
        if (ok) {
            // Confirmation comes only from a matching read-back, whatever the chip did with the CONFIGURE.
            check(chipThere(), "Configure succeeded with no chip on the bus");
            check((*chip)->state().config == expectedConfig(ioMap, baud, rx, tx, flags),
                  "Configure succeeded but the chip holds another configuration");
            check(fault != Fault::NoReply && fault != Fault::ShortReply && fault != Fault::GarbageReply &&
                      fault != Fault::WriteError && fault != Fault::Absent,
                  "Configure succeeded without a matching read-back");
        }
        check(ok || !wasHealthy, "Configure failed on a healthy chip");
    }

    // op: 0 SetPin, 1 ClearPin, 2 WritePort.
    void pins(int op, Input& in) {
        const std::uint8_t arg = in.u8();
        std::uint32_t value = arg;
        if (op == 2) {
            value |= (in.u8() & 1) != 0 ? 0x100 : 0;
        } else {
            value &= 0x0F;
        }
        const bool valid = op == 2 ? value <= 0xFF : value <= 7;
        const bool wasHealthy = healthy();
        const unsigned before = reportsSoFar();
        const std::uint8_t latch = chip ? (*chip)->state().latch : 0;
        const bool replugPending = chip && (*chip)->state().replugsAfter.has_value();
        bool ok = false;
        std::uint8_t expected = latch;
        if (op == 0) {
            ok = timed("SetPin", [&] { return SetPin(value); });
            expected = static_cast<std::uint8_t>(latch | (1U << (value & 7)));
        } else if (op == 1) {
            ok = timed("ClearPin", [&] { return ClearPin(value); });
            expected = static_cast<std::uint8_t>(latch & ~(1U << (value & 7)));
        } else {
            ok = timed("WritePort", [&] { return WritePort(value); });
            expected = static_cast<std::uint8_t>(value);
        }
        check(reportsSoFar() - before <= 1, "a pin write sent the chip more than one report");
        if (!valid) {
            check(!ok, "a pin write accepted a refused argument");
            check(reportsSoFar() == before, "a pin write with a refused argument reached the chip");
            return;
        }
        if (replugPending && !(*chip)->state().replugsAfter.has_value()) {
            // The chip took this report, then left and came back: its latch starts from the default
            // outputs (all low here).
            check(ok, "a pin write failed although the chip took its report");
            check((*chip)->state().latch == 0, "a replugged chip kept its latch");
        } else if (chip) {
            check((*chip)->state().latch == (ok ? expected : latch),
                  ok ? "a pin write succeeded but the latch did not follow"
                     : "a failed pin write moved the latch");
        } else {
            check(!ok, "a pin write succeeded with no chip");
        }
        check(ok || !wasHealthy, "a pin write failed on a healthy chip");
        check(!ok || (fault != Fault::WriteError && fault != Fault::Absent),
              "a pin write succeeded through a broken or absent chip");
    }

    void init(Input& in) {
        std::uint32_t v = kFactoryVendor;
        std::uint32_t p = kFactoryProduct;
        switch (in.u8() % 4) {
            case 0:
                break;
            case 1:
                if (chip) {
                    v = (*chip)->state().vendorId;
                    p = (*chip)->state().productId;
                }
                break;
            case 2:
                v = in.u16();
                p = in.u16();
                break;
            default:
                v = in.u32();
                p = in.u32();
        }
        const bool ok = timed("InitMCP2200", [&] { return InitMCP2200(v, p); });
        check(ok == (v <= 0xFFFF && p <= 0xFFFF), "InitMCP2200 result does not follow the ids' width");
        if (ok) {
            vendor = static_cast<std::uint16_t>(v);
            product = static_cast<std::uint16_t>(p);
        }
    }

    // Input the chip sent unasked before the next call, as much as a handle holds: acknowledgements,
    // and READ_ALL replies (whole or not) of another configuration. A healthy chip must still confirm
    // a configuration and take pin writes.
    void staleInput(Input& in) {
        const unsigned count = in.u8() % 4 == 0 ? simchip::kMaxInputQueue : in.u8();
        const std::uint8_t ioMap = in.u8();
        const unsigned length = 1 + in.u8() % 16;
        for (unsigned i = 0; i < count; ++i) {
            std::vector<std::uint8_t> report(length, 0);
            report[0] = (i & 1) != 0 ? 0x80 : simchip::kAckMarker;
            if (length > 4)
                report[4] = ioMap;
            (*chip)->queueInputReport(report);
        }
    }

    void step(Input& in) {
        const std::uint8_t op = in.u8() % 16;
        switch (op) {
            case 0:
            case 1:
            case 2:
                configure(in);
                break;
            case 3:
            case 4:
                pins(0, in);
                break;
            case 5:
                pins(1, in);
                break;
            case 6:
                pins(2, in);
                break;
            case 7:
                init(in);
                break;
            case 8:
                if (chip) {
                    fault = injectFault(**chip, in);
                }
                break;
            case 9:
                if (chip) {
                    (*chip)->clearFault();
                    fault = Fault::None;
                    unplugMaybePending = false;
                }
                break;
            case 10:
                if (chip) {
                    (*chip)->unplug();
                }
                break;
            case 11:
                if (chip) {
                    (*chip)->replug();
                }
                break;
            case 12:
                if (chip) {
                    const std::uint8_t pick = in.u8();
                    const unsigned reports = pick % 5;
                    if ((pick & 0x80) != 0) {
                        (*chip)->replugAfter(reports);  // the cable pulled and put back mid-call
                    } else {
                        (*chip)->unplugAfter(reports);
                    }
                    unplugMaybePending = unplugMaybePending || reports > 0;
                }
                break;
            case 13: {
                // A different chip in its place: the kept handle now leads nowhere.
                const bool factory = (in.u8() & 1) != 0;
                plugNew(factory ? kFactoryVendor : 0x1234, factory ? kFactoryProduct : 0x5678, in.u8(),
                        in.u8());
                break;
            }
            case 14:
                chip.reset();  // taken away for good: the bus is empty
                break;
            default:
                if (chip && (*chip)->plugged()) {
                    staleInput(in);
                }
                break;
        }
    }
};

}  // namespace

// The stand-in's read, without its wait: a read that finds nothing now would find nothing later (see
// above), so it returns at once as timed out.
extern "C" int hid_read_timeout(hid_device* device, unsigned char* data, size_t length, int milliseconds) {
    using Read = int (*)(hid_device*, unsigned char*, size_t, int);
    static const auto real = reinterpret_cast<Read>(dlsym(RTLD_NEXT, "hid_read_timeout"));
    (void)milliseconds;
    return real(device, data, length, 0);
}

// Before the library starts its I/O thread, which inherits the choice.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    cpu_set_t here;
    CPU_ZERO(&here);
    CPU_SET(sched_getcpu(), &here);
    sched_setaffinity(0, sizeof here, &here);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Another kind of device first on the bus: whatever ids the input selects (0 among them), no report
    // may ever reach it.
    simchip::Attached keyboard =
        simchip::Builder().kind(simchip::Kind::Keyboard).ids(kKeyboardVendor, kKeyboardProduct).plug();
    Run run;
    run.plugNew(kFactoryVendor, kFactoryProduct, 0xFF, 0);
    // Each input starts from the factory ids and no open handle.
    if (!InitMCP2200(kFactoryVendor, kFactoryProduct)) {
        fail("InitMCP2200 refused the factory ids");
    }
    Input in(data, size);
    for (std::size_t steps = 0; steps < kMaxSteps && !in.empty(); ++steps) {
        run.step(in);
    }

    // Well again: the same chip (or a new one if it was taken away) back on the bus with no fault, and
    // its ids selected. Whatever the handle went through, every call now succeeds.
    if (!run.chip) {
        run.plugNew(kFactoryVendor, kFactoryProduct, 0xFF, 0);
    }
    simchip::Chip& chip = **run.chip;
    chip.clearFault();
    if (!chip.plugged()) {
        chip.replug();
    }
    // Only when needed: selecting ids closes the handle, and a handle the faults left behind must cope too.
    if (run.vendor != chip.state().vendorId || run.product != chip.state().productId) {
        check(InitMCP2200(chip.state().vendorId, chip.state().productId), "InitMCP2200 failed");
    }
    check(ConfigureMCP2200(0x0F, 9600, 3, 4, true, false, false, false), "Configure failed after recovery");
    check(chip.state().config == expectedConfig(0x0F, 9600, 3, 4, 1),
          "recovered chip holds another configuration");
    check(WritePort(0) && SetPin(6) && chip.state().latch == 0x40, "pin writes failed after recovery");
    check(keyboard->state().counters.reportsWritten == 0, "a report reached the keyboard");
    return 0;
}
