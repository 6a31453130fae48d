// What each device call costs over the simulated chip: CPU time, and the HID traffic it causes as the
// chip counts it (opens, reports written, replies read, reads that timed out). The shipped library runs
// over the stand-in hidapi; BM_HidWrite times the stand-in alone, so the library's own share shows.
//
// CPU time is the whole process's, every thread's: the library writes on an I/O thread of its own, and
// what that thread spends is spent for the caller.
//
// On the instant bus a call costs only CPU. The BM_Usb benchmarks run on a chip that keeps USB time, one
// report per 1 ms frame each way as on a real full-speed bus: there a call's floor is its reports times
// 1 ms, and the figures are its wall time against that floor and the CPU it spends meanwhile.
#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>

#include <cstdint>

#include "simchip.h"
#include "simpleio.h"

namespace {

constexpr std::uint32_t kFactoryVendorId = SIMPLEIO_FACTORY_VENDOR_ID;
constexpr std::uint32_t kFactoryProductId = SIMPLEIO_FACTORY_PRODUCT_ID;

simchip::Chip& chip() {
    static simchip::Attached attached = simchip::Builder().plug();
    return *attached;
}

// Starts each run from the factory ids with the device already open, as after the program's first call,
// so the counts are those of a call in steady use.
void openedAndCounting() {
    simchip::Chip& ours = chip();  // the one chip on this process's private bus
    InitMCP2200(kFactoryVendorId, kFactoryProductId);
    WritePort(0);
    ours.resetCounters();
    ours.clearLog();
}

void reportTraffic(benchmark::State& state, double callsPerIteration) {
    const simchip::Counters seen = chip().state().counters;
    const double calls = static_cast<double>(state.iterations()) * callsPerIteration;
    const auto perCall = [calls](unsigned count) { return static_cast<double>(count) / calls; };
    state.counters["opens"] = perCall(seen.opens);
    state.counters["reports_written"] = perCall(seen.reportsWritten);
    state.counters["reports_read"] = perCall(seen.reportsRead);
    state.counters["read_timeouts"] = perCall(seen.readTimeouts);
}

void BM_SetPin(benchmark::State& state) {
    openedAndCounting();
    std::int64_t i = 0;
    for (auto _ : state) {
        if (!SetPin(static_cast<std::uint32_t>(i & 7))) {
            state.SkipWithError(SimpleIOLastError());
            break;
        }
        ++i;
    }
    if (i >= 8 && chip().state().latch != 0xFF) {
        state.SkipWithError("the chip's latch does not show every pin set");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_SetPin)->MeasureProcessCPUTime();

void BM_ClearPin(benchmark::State& state) {
    openedAndCounting();
    WritePort(0xFF);
    chip().resetCounters();
    std::int64_t i = 0;
    for (auto _ : state) {
        if (!ClearPin(static_cast<std::uint32_t>(i & 7))) {
            state.SkipWithError(SimpleIOLastError());
            break;
        }
        ++i;
    }
    if (i >= 8 && chip().state().latch != 0x00) {
        state.SkipWithError("the chip's latch does not show every pin clear");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_ClearPin)->MeasureProcessCPUTime();

void BM_WritePort(benchmark::State& state) {
    openedAndCounting();
    std::int64_t i = 0;
    std::uint32_t last = 0;
    for (auto _ : state) {
        last = static_cast<std::uint32_t>(i & 0xFF);
        if (!WritePort(last)) {
            state.SkipWithError(SimpleIOLastError());
            break;
        }
        ++i;
    }
    if (chip().state().latch != last) {
        state.SkipWithError("the chip's latch does not show the last value written");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_WritePort)->MeasureProcessCPUTime();

void BM_InitMCP2200(benchmark::State& state) {
    openedAndCounting();
    for (auto _ : state) {
        if (!InitMCP2200(kFactoryVendorId, kFactoryProductId)) {
            state.SkipWithError(SimpleIOLastError());
            break;
        }
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_InitMCP2200)->MeasureProcessCPUTime();

// The program's defaults: IO map all outputs, 9600 baud, both LEDs off, no flow control.
void BM_ConfigureMCP2200(benchmark::State& state) {
    openedAndCounting();
    std::int64_t i = 0;
    for (auto _ : state) {
        if (!ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false)) {
            state.SkipWithError(SimpleIOLastError());
            break;
        }
        ++i;
    }
    if (chip().state().baudRate != 9600 || chip().state().config.ioMap != 0x00) {
        state.SkipWithError("the chip does not hold the configuration sent");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_ConfigureMCP2200)->MeasureProcessCPUTime();

// A session of clicking: new ids selected (which drops the handle), then 1,000 pin changes. The device
// should be found once, not once per click.
constexpr int kSessionCalls = 1000;

void BM_SetPinSession(benchmark::State& state) {
    openedAndCounting();
    for (auto _ : state) {
        InitMCP2200(kFactoryVendorId, kFactoryProductId);
        for (int call = 0; call < kSessionCalls; ++call) {
            if (!SetPin(static_cast<std::uint32_t>(call & 7))) {
                state.SkipWithError(SimpleIOLastError());
                return;
            }
        }
    }
    // Per session here, not per call: the count of opens across the 1,000 calls.
    reportTraffic(state, 1);
    state.counters["calls"] = kSessionCalls;
}
BENCHMARK(BM_SetPinSession)->MeasureProcessCPUTime();

// One SET_CLEAR_OUTPUT report straight through the stand-in's hid_write: the floor under every pin call.
void BM_HidWrite(benchmark::State& state) {
    openedAndCounting();
    hid_device* dev = hid_open(kFactoryVendorId, kFactoryProductId, nullptr);
    if (dev == nullptr) {
        state.SkipWithError("the simulated chip cannot be opened");
        return;
    }
    chip().resetCounters();
    unsigned char report[17] = {0x00, 0x08};
    std::int64_t i = 0;
    for (auto _ : state) {
        report[12] = static_cast<unsigned char>(1u << (i & 7));
        if (hid_write(dev, report, sizeof report) != static_cast<int>(sizeof report)) {
            state.SkipWithError("hid_write failed");
            break;
        }
        ++i;
    }
    hid_close(dev);
    if (i >= 8 && chip().state().latch != 0xFF) {
        state.SkipWithError("the chip's latch does not show every pin set");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_HidWrite)->MeasureProcessCPUTime();

// ---- On a chip that keeps USB time

// Turns the chip's USB time on for one benchmark.
class UsbTime {
  public:
    UsbTime() { chip().setUsbTime(true); }
    ~UsbTime() { chip().setUsbTime(false); }
    UsbTime(const UsbTime&) = delete;
    UsbTime& operator=(const UsbTime&) = delete;
};

// Runs `round` (`calls` device calls, true when all succeeded) once per iteration on the USB-time chip,
// and counts the reports of a round each way: its floor is that many frames. One untimed round first,
// so that the timed ones start in step with the frames, as a user's second click does.
template <typename Round>
void onUsbTime(benchmark::State& state, int calls, Round round) {
    openedAndCounting();
    UsbTime usbTime;
    if (!round()) {
        state.SkipWithError(SimpleIOLastError());
        return;
    }
    chip().resetCounters();
    for (auto _ : state) {
        if (!round()) {
            state.SkipWithError(SimpleIOLastError());
            return;
        }
    }
    const simchip::Counters seen = chip().state().counters;
    const double rounds = static_cast<double>(state.iterations());
    state.counters["calls"] = calls;
    state.counters["reports_written"] = seen.reportsWritten / rounds;
    state.counters["reports_read"] = seen.reportsRead / rounds;
    state.counters["read_timeouts"] = seen.readTimeouts / rounds;
    state.counters["floor_ms"] =
        (seen.reportsWritten + seen.reportsRead) / rounds * (simchip::kUsbFrame.count() / 1e3);
}

// Each benchmark is repeated; the report takes the median of the repetitions.
void usbTimeRuns(benchmark::internal::Benchmark* b, int iterations) {
    b->Iterations(iterations)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->UseRealTime()
        ->MeasureProcessCPUTime()
        ->Unit(benchmark::kMillisecond);
}

constexpr int kUsbSetPins = 1000;

void BM_UsbSetPin1000(benchmark::State& state) {
    onUsbTime(state, kUsbSetPins, [] {
        for (std::uint32_t call = 0; call < kUsbSetPins; ++call) {
            if (!SetPin(call & 7))
                return false;
        }
        return true;
    });
}
BENCHMARK(BM_UsbSetPin1000)->Apply([](auto* b) { usbTimeRuns(b, 1); });

// The same 1,000 reports straight through the stand-in's hid_write: what the bus costs a caller that
// waits for each frame in the kernel, under any library.
void BM_UsbHidWrite1000(benchmark::State& state) {
    hid_device* dev = hid_open(kFactoryVendorId, kFactoryProductId, nullptr);
    if (dev == nullptr) {
        state.SkipWithError("the simulated chip cannot be opened");
        return;
    }
    unsigned char report[17] = {0x00, 0x08};
    onUsbTime(state, kUsbSetPins, [&] {
        for (unsigned call = 0; call < kUsbSetPins; ++call) {
            report[12] = static_cast<unsigned char>(1u << (call & 7));
            if (hid_write(dev, report, sizeof report) != static_cast<int>(sizeof report))
                return false;
        }
        return true;
    });
    hid_close(dev);
}
BENCHMARK(BM_UsbHidWrite1000)->Apply([](auto* b) { usbTimeRuns(b, 1); });

// "All pin ON" as the window makes it from all eight boxes clear: SetPin for each pin in turn.
void BM_UsbAllPinOn(benchmark::State& state) {
    onUsbTime(state, 8, [] {
        for (std::uint32_t pin = 0; pin < 8; ++pin) {
            if (!SetPin(pin))
                return false;
        }
        return true;
    });
}
BENCHMARK(BM_UsbAllPinOn)->Apply([](auto* b) { usbTimeRuns(b, 100); });

// "Configure and Connect" as the window makes it on its defaults.
void BM_UsbConfigureAndConnect(benchmark::State& state) {
    onUsbTime(state, 3, [] {
        return InitMCP2200(kFactoryVendorId, kFactoryProductId) &&
               ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false) && WritePort(0);
    });
}
BENCHMARK(BM_UsbConfigureAndConnect)->Apply([](auto* b) { usbTimeRuns(b, 100); });

}  // namespace

BENCHMARK_MAIN();
