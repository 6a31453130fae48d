// What each device call costs over the simulated chip: CPU time, and the HID traffic it causes as the
// chip counts it (opens, reports written, replies read, reads that timed out). The shipped library runs
// over the stand-in hidapi; BM_HidWrite times the stand-in alone, so the library's own share shows.
#include <benchmark/benchmark.h>
#include <hidapi/hidapi.h>

#include <cstdint>

#include "simchip.h"
#include "simpleio.h"

namespace {

constexpr std::uint32_t kFactoryVendorId = 0x04D8;
constexpr std::uint32_t kFactoryProductId = 0x00DF;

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
    const simchip::Counters seen = chip().counters();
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
    if (i >= 8 && chip().latch() != 0xFF) {
        state.SkipWithError("the chip's latch does not show every pin set");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_SetPin);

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
    if (i >= 8 && chip().latch() != 0x00) {
        state.SkipWithError("the chip's latch does not show every pin clear");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_ClearPin);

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
    if (chip().latch() != last) {
        state.SkipWithError("the chip's latch does not show the last value written");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_WritePort);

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
BENCHMARK(BM_InitMCP2200);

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
    if (chip().baudRate() != 9600 || chip().config().ioMap != 0x00) {
        state.SkipWithError("the chip does not hold the configuration sent");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_ConfigureMCP2200);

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
BENCHMARK(BM_SetPinSession);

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
    if (i >= 8 && chip().latch() != 0xFF) {
        state.SkipWithError("the chip's latch does not show every pin set");
    }
    reportTraffic(state, 1);
}
BENCHMARK(BM_HidWrite);

}  // namespace

BENCHMARK_MAIN();
