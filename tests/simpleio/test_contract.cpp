// The device library's contract where it is easy to break without noticing: calls from many threads on
// a chip that takes its time, a write the kernel holds, replies of the wrong length, a flood of stale
// input, standard input devices, the cable pulled at the wrong moment, short writes and the trace's
// switch. The shipped library runs over the simulated chip; hooks (hid_hooks.h) stand between them for
// what the bus does not do by itself. Contended cases assert on what the calls returned and what the
// chip received, never on how long anything took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "call_result.h"
#include "hid_hooks.h"
#include "shell_command.h"
#include "simchip.h"
#include "simpleio.h"

namespace {

using namespace std::chrono_literals;
using hooks::Bytes;
using hooks::WriteVerdict;

constexpr std::uint16_t kVid = 0x04D8;
constexpr std::uint16_t kPid = 0x00DF;
constexpr std::uint8_t kConfigure = 0x10;

using Result = CallResult;

bool configureDefaults() {
    return ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false);
}

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t countCarrying(const std::vector<Bytes>& writes, std::uint8_t command) {
    return static_cast<std::size_t>(std::count_if(
        writes.begin(), writes.end(), [&](const Bytes& w) { return hooks::carries(w, command); }));
}

// The pins set by each SET_CLEAR_OUTPUT write from `from` on, in the order the chip got them.
std::vector<unsigned> pinsSetFrom(std::size_t from) {
    std::vector<unsigned> sets;
    const std::vector<Bytes> all = hooks::writes();
    for (std::size_t i = from; i < all.size(); ++i) {
        if (const auto set = hooks::pinsSet(all[i]))
            sets.push_back(*set);
    }
    return sets;
}

class Contract : public ::testing::Test {
  protected:
    void SetUp() override {
        hooks::clear();
        ASSERT_TRUE(InitMCP2200(kVid, kPid));
    }

    void TearDown() override {
        gate.open();
        waitForTheWriteToEnd();
        hooks::clear();
        InitMCP2200(kVid, kPid);  // drops the handle for the next case
    }

    // A write held at the gate keeps the library busy until it ends: a call that is refused as BUSY
    // sends nothing, so asking again is harmless.
    static void waitForTheWriteToEnd() {
        for (int i = 0; i < 5000 && !ClearPin(7) && SimpleIOLastErrorKind() == SIMPLEIO_ERROR_BUSY; ++i)
            std::this_thread::sleep_for(2ms);
    }

    // Every write waits at the gate until the test opens it.
    void holdWritesAtTheGate() {
        hooks::beforeWrite([this](const Bytes&) {
            gate.hold();
            return WriteVerdict{};
        });
    }

    simchip::Attached chip = simchip::Builder().config({.ioMap = 0x00}).plug();
    hooks::Gate gate;
};

// ---- rules that must hold however the chip fails

TEST_F(Contract, AReplugBetweenConfigureAndReadAllDoesNotSendConfigureAgain) {
    ASSERT_TRUE(SetPin(0));  // a kept handle, which the replug then kills
    chip->replugAfter(1);    // CONFIGURE reaches the chip; the cable is pulled and put back at once

    const Result configured = runCall(configureDefaults);

    EXPECT_FALSE(configured.ok);
    EXPECT_EQ(configured.kind, SIMPLEIO_ERROR_IO) << configured.error;
    EXPECT_TRUE(contains(configured.error, "sending READ_ALL")) << configured.error;
    EXPECT_EQ(countCarrying(hooks::writes(), kConfigure), 1U) << "CONFIGURE was sent again after the replug";
    const std::vector<std::string> log = chip->log();
    const auto configureLines = std::count_if(
        log.begin(), log.end(), [](const std::string& line) { return contains(line, "configure"); });
    EXPECT_EQ(configureLines, 1);
    EXPECT_TRUE(configureDefaults()) << SimpleIOLastError() << ": the next call opens the chip afresh";
}

TEST_F(Contract, AGoneHandleIsReopenedAtMostOncePerCall) {
    ASSERT_TRUE(SetPin(0));
    // A cable that comes loose before every write: each handle dies before its report goes out.
    hooks::beforeWrite([c = *chip](const Bytes&) mutable {
        c.replug();
        return WriteVerdict{};
    });
    const std::size_t writesBefore = hooks::writes().size();
    const unsigned opensBefore = chip->state().counters.opens;

    const Result set = runCall([] { return SetPin(1); });

    EXPECT_FALSE(set.ok);
    EXPECT_EQ(set.kind, SIMPLEIO_ERROR_IO) << set.error;
    EXPECT_TRUE(contains(set.error, "No such device")) << set.error;
    EXPECT_EQ(hooks::writes().size() - writesBefore, 2U)
        << "one write on the kept handle, one on a fresh one";
    EXPECT_EQ(chip->state().counters.opens - opensBefore, 1U);

    hooks::beforeWrite(nullptr);
    EXPECT_TRUE(SetPin(2)) << SimpleIOLastError();
    EXPECT_EQ(chip->state().latch, 0b100) << "the replugs started the latch afresh, then pin 2 was set";
}

TEST_F(Contract, AWriteThatTakesFewerBytesThanGivenIsAFailure) {
    ASSERT_TRUE(WritePort(0x00));
    for (const int taken : {0, 1, 16}) {  // of the 17 that hidapi is given
        hooks::beforeWrite([taken](const Bytes&) {
            WriteVerdict cut;
            cut.result = taken;
            return cut;
        });
        const unsigned opensBefore = chip->state().counters.opens;
        const Result set = runCall([] { return SetPin(4); });
        EXPECT_FALSE(set.ok) << taken << " bytes taken";
        EXPECT_EQ(set.kind, SIMPLEIO_ERROR_IO) << set.error;
        EXPECT_TRUE(contains(set.error, "sending SET_CLEAR_OUTPUT")) << set.error;
        hooks::beforeWrite(nullptr);
        EXPECT_TRUE(SetPin(5)) << SimpleIOLastError();
        EXPECT_EQ(chip->state().counters.opens - opensBefore, 1U) << "the failed handle is not kept";
        EXPECT_EQ(chip->state().latch, 0b100000) << "only the whole report reached the chip";
        ASSERT_TRUE(WritePort(0x00));
    }
}

TEST_F(Contract, TheTraceIsOnOnlyWhenSimpleioTraceIsExactly1) {
    const struct {
        const char* environment;  // before the program, for env(1)
        bool traced;
    } cases[] = {
        {"SIMPLEIO_TRACE=1", true},     {"-u SIMPLEIO_TRACE", false},   {"SIMPLEIO_TRACE=", false},
        {"SIMPLEIO_TRACE=0", false},    {"SIMPLEIO_TRACE=10", false},   {"SIMPLEIO_TRACE=01", false},
        {"SIMPLEIO_TRACE=yes", false},  {"SIMPLEIO_TRACE=true", false}, {"'SIMPLEIO_TRACE= 1'", false},
        {"'SIMPLEIO_TRACE=1 '", false},
    };
    for (const auto& c : cases) {
        const ShellOutcome probe = runShell(std::string("env ") + c.environment + " " + TRACE_PROBE);
        EXPECT_EQ(probe.exitCode, 0) << c.environment << "\n" << probe.err;
        EXPECT_EQ(contains(probe.err, "simpleio: write 00 08 00 00 00 00 00 00 00 00 00 00 08 00 00 00 00\n"),
                  c.traced)
            << c.environment << "\n"
            << probe.err;
        // READ_ALL, then its reply: 0x80, the IO map 0x00 at byte 4, divisor 1249 (04 e1) at bytes 8
        // and 9, and the port value (GP3 set) at byte 10.
        EXPECT_EQ(contains(probe.err, "simpleio: write 00 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00\n"),
                  c.traced)
            << c.environment << "\n"
            << probe.err;
        EXPECT_EQ(contains(probe.err, "simpleio: read 80 00 00 00 00 00 00 00 04 e1 08 00 00 00 00 00\n"),
                  c.traced)
            << c.environment << "\n"
            << probe.err;
        EXPECT_EQ(contains(probe.err, "simpleio: error: pin 9 is out of range 0 to 7"), c.traced)
            << c.environment << "\n"
            << probe.err;
        if (!c.traced) {
            EXPECT_EQ(probe.err, "") << c.environment;
        }
    }
}

// ---- several threads at once

// 32 threads drive the port of a chip whose every write takes a millisecond, as a USB frame does, each
// thread 64 times, as fast as the chip lets it. The queue ahead of any call is at most 31 such writes,
// well within the bound: no call may fail, however often one thread finishes a call and starts the
// next while the others wait, and the chip must get every report once, each thread's in the order it
// sent them.
TEST_F(Contract, ManyThreadsOnAChipThatTakesAMillisecondPerReportAllGetThrough) {
    hooks::beforeWrite([](const Bytes&) {
        WriteVerdict slow;
        slow.delay = 1ms;
        return slow;
    });
    constexpr unsigned kThreads = 32;
    constexpr unsigned kValues = 8;  // thread t writes the port values t * 8 to t * 8 + 7, over and over
    constexpr unsigned kCalls = 64;
    std::mutex mutex;
    std::vector<Result> failures;
    std::latch start(kThreads);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.arrive_and_wait();
            for (unsigned k = 0; k < kCalls; ++k) {
                const Result written = runCall([&] { return WritePort(t * kValues + k % kValues); });
                if (!written.ok) {
                    std::lock_guard lock(mutex);
                    failures.push_back(written);
                }
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    ASSERT_EQ(failures.size(), 0U) << "the first: " << failures.front().error;
    const std::vector<unsigned> received = pinsSetFrom(0);
    ASSERT_EQ(received.size(), kThreads * kCalls);
    for (unsigned t = 0; t < kThreads; ++t) {
        std::vector<unsigned> ofThread;
        std::copy_if(received.begin(), received.end(), std::back_inserter(ofThread),
                     [&](unsigned v) { return v / kValues == t; });
        std::vector<unsigned> sent(kCalls);
        for (unsigned k = 0; k < kCalls; ++k)
            sent[k] = t * kValues + k % kValues;
        EXPECT_EQ(ofThread, sent) << "thread " << t << ": a report lost, sent twice or out of order";
    }
    EXPECT_EQ(chip->state().latch, received.back());
}

// A call holds the chip while its write waits at the gate; seven more arrive one after another, each
// asleep in its turn before the next starts. Once the write is let go, they must reach the chip in the
// order they came, and the first thread's next call, which comes last, after them all.
TEST_F(Contract, CallsAreServedInTheOrderTheyArrive) {
    ASSERT_TRUE(SetPin(0));
    holdWritesAtTheGate();
    const std::size_t from = hooks::writes().size();
    std::vector<std::thread> threads;
    std::vector<char> results(8, 0);
    threads.emplace_back([&] { results[0] = WritePort(0xA0) && WritePort(0xA1); });
    ASSERT_TRUE(gate.waitForHeldWrite());
    for (unsigned i = 1; i < 8; ++i) {
        std::atomic<int> tid{0};
        threads.emplace_back([&, i] {
            tid = gettid();
            results[i] = WritePort(i);
        });
        while (tid == 0)
            std::this_thread::yield();
        ASSERT_TRUE(hooks::waitUntilAsleep(tid)) << "call " << i << " never waited for its turn";
    }
    gate.open();
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_EQ(results, std::vector<char>(8, 1));
    EXPECT_EQ(pinsSetFrom(from), (std::vector<unsigned>{0xA0, 1, 2, 3, 4, 5, 6, 7, 0xA1}));
}

// A write that the kernel holds past the call's bound: the call fails with TIMEOUT and says that the
// report may still arrive (and it does); a call after it is refused at once as BUSY, naming the blocked
// write, and sends nothing.
TEST_F(Contract, AWriteHeldInTheKernelMayStillArriveAndLaterCallsAreBusyWithIt) {
    ASSERT_TRUE(WritePort(0x00));
    holdWritesAtTheGate();
    const std::size_t from = hooks::writes().size();

    const Result held = runCall([] { return SetPin(1); });
    const Result behind = runCall([] { return SetPin(2); });

    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.kind, SIMPLEIO_ERROR_TIMEOUT) << held.error;
    EXPECT_TRUE(contains(held.error, "did not take the SET_CLEAR_OUTPUT report")) << held.error;
    EXPECT_TRUE(contains(held.error, "may still arrive")) << held.error;
    EXPECT_FALSE(behind.ok);
    EXPECT_EQ(behind.kind, SIMPLEIO_ERROR_BUSY) << behind.error;
    EXPECT_TRUE(contains(behind.error, "blocked in the kernel")) << behind.error;
    EXPECT_TRUE(contains(behind.error, "nothing was sent")) << behind.error;
    EXPECT_FALSE(contains(behind.error, "ahead")) << behind.error;

    gate.open();
    waitForTheWriteToEnd();
    EXPECT_EQ(pinsSetFrom(from), (std::vector<unsigned>{0b10, 0}))
        << "the held report arrived, the busy call sent nothing, then GP7 was cleared";
    EXPECT_EQ(chip->state().latch, 0b10);
}

struct AheadCase {
    const char* name;
    unsigned callsAhead;
    const char* busyText;
};

class CallsAhead : public Contract, public ::testing::WithParamInterface<AheadCase> {};

// Calls of other threads that hold the chip too long: a configuration, which keeps time for three
// reports, gives up before them with BUSY, says how many were ahead, and sends nothing; the calls
// ahead still succeed once the chip takes their reports.
TEST_P(CallsAhead, BusySaysHowManyCallsWereAheadAndSendsNothing) {
    const AheadCase& c = GetParam();
    ASSERT_TRUE(WritePort(0x00));
    holdWritesAtTheGate();
    std::vector<std::thread> threads;
    std::vector<char> results(c.callsAhead, 0);
    threads.emplace_back([&] { results[0] = SetPin(1); });
    ASSERT_TRUE(gate.waitForHeldWrite());
    for (unsigned i = 1; i < c.callsAhead; ++i) {
        std::atomic<int> tid{0};
        threads.emplace_back([&, i] {
            tid = gettid();
            results[i] = SetPin(1 + i);
        });
        while (tid == 0)
            std::this_thread::yield();
        ASSERT_TRUE(hooks::waitUntilAsleep(tid));
    }

    const Result configured = runCall(configureDefaults);
    gate.open();
    for (std::thread& thread : threads)
        thread.join();

    EXPECT_FALSE(configured.ok);
    EXPECT_EQ(configured.kind, SIMPLEIO_ERROR_BUSY) << configured.error;
    EXPECT_TRUE(contains(configured.error, c.busyText)) << configured.error;
    EXPECT_TRUE(contains(configured.error, "nothing was sent")) << configured.error;
    EXPECT_EQ(countCarrying(hooks::writes(), kConfigure), 0U);
    EXPECT_EQ(results, std::vector<char>(c.callsAhead, 1)) << "a call ahead failed for being waited on";
}

const AheadCase kAheadCases[] = {
    {"One", 1, "1 call of another thread was still ahead of this one"},
    {"Three", 3, "3 calls of other threads were still ahead of this one"},
};

INSTANTIATE_TEST_SUITE_P(Contract, CallsAhead, ::testing::ValuesIn(kAheadCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- odd replies and stale input

class ShortReply : public Contract, public ::testing::WithParamInterface<unsigned> {};

TEST_P(ShortReply, IsAWrongAnswerAtOnceNamingItsLength) {
    const unsigned length = GetParam();
    chip->injectShortReply(length);
    const std::string says = "is " + std::to_string(length) + " bytes long, not 16";

    const Result configured = runCall(configureDefaults);
    SimpleIOConfiguration config{};
    const Result read = runCall([&] { return SimpleIOReadAll(&config, nullptr); });

    for (const Result& r : {configured, read}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.kind, SIMPLEIO_ERROR_MISMATCH) << r.error;
        EXPECT_TRUE(contains(r.error, "READ_ALL reply")) << r.error;
        EXPECT_TRUE(contains(r.error, says)) << r.error;
    }
    EXPECT_EQ(chip->state().counters.readTimeouts, 0U) << "a short reply was waited past as if none had come";
    EXPECT_EQ(chip->state().counters.reportsWritten, 3U)
        << "CONFIGURE, READ_ALL, READ_ALL, and nothing again";
}

INSTANTIATE_TEST_SUITE_P(Contract, ShortReply, ::testing::Values(1U, 8U, 15U));

class StaleInput : public Contract, public ::testing::WithParamInterface<unsigned> {
  protected:
    // `count` reports left over from before, the last of them a READ_ALL reply showing IO map 0xAA
    // and otherwise the configuration that the case then sends.
    void queueStale(unsigned count) {
        for (unsigned i = 0; i + 1 < count; ++i)
            chip->queueInputReport({simchip::kAckMarker, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0, 0,
                                    0, 0, 0, 0, 0, 0});
        chip->queueInputReport({0x80, 0, 0, 0, 0xAA, 0, 0, 0, 0x04, 0xE1, 0, 0, 0, 0, 0, 0});
    }
};

TEST_P(StaleInput, EveryStaleReportIsDrainedBeforeConfigureAndReadAll) {
    chip->setInputQueueLimit(simchip::kMaxInputQueue);
    ASSERT_TRUE(SetPin(0));  // the handle is open, so that it sees the stale reports

    queueStale(GetParam());
    EXPECT_TRUE(configureDefaults()) << SimpleIOLastError();
    EXPECT_EQ(chip->state().config.ioMap, 0x00);

    queueStale(GetParam());
    SimpleIOConfiguration config{};
    ASSERT_TRUE(SimpleIOReadAll(&config, nullptr)) << SimpleIOLastError();
    EXPECT_EQ(config.ioMap, 0x00) << "a stale reply was taken for the answer";
}

INSTANTIATE_TEST_SUITE_P(Contract, StaleInput, ::testing::Values(65U, 200U, simchip::kMaxInputQueue));

// ---- standard input devices

struct InputDeviceCase {
    const char* name;
    simchip::Usage usage;
    const char* is;
};

class StandardInput : public Contract, public ::testing::WithParamInterface<InputDeviceCase> {};

TEST_P(StandardInput, GetsNoReportEvenWhenItsIdsAreChosen) {
    const InputDeviceCase& c = GetParam();
    simchip::Attached device = simchip::Builder()
                                   .kind(simchip::Kind::Keyboard)
                                   .ids(0xFEED, 0x0001)
                                   .usage(c.usage)
                                   .serialNumber("KBD1")
                                   .plug();
    ASSERT_TRUE(InitMCP2200(0xFEED, 0x0001));

    SimpleIOConfiguration config{};
    config.baudRate = 9600;
    const std::vector<Result> calls = {
        runCall([] { return SetPin(1); }),
        runCall([] { return ClearPin(1); }),
        runCall([] { return WritePort(0x0F); }),
        runCall([] { return SimpleIOSetClear(0x01, 0x02); }),
        runCall(configureDefaults),
        runCall([&] { return SimpleIOConfigure(&config); }),
        runCall([&] { return SimpleIOReadAll(&config, nullptr); }),
        runCall([] { return SimpleIOSelectSerial("KBD1") && SetPin(2); }),
        runCall([&] { return SimpleIOSelectPath(device->state().path.c_str()) && SetPin(3); }),
    };
    for (const Result& call : calls) {
        EXPECT_FALSE(call.ok);
        EXPECT_EQ(call.kind, SIMPLEIO_ERROR_REFUSED) << call.error;
        EXPECT_TRUE(contains(call.error, "at " + device->state().path + " is " + c.is)) << call.error;
    }
    EXPECT_EQ(device->state().counters.reportsWritten, 0U);
    EXPECT_EQ(device->state().counters.opens, 0U);

    SimpleIODevice listed[2]{};
    ASSERT_EQ(SimpleIOListDevices(listed, 2), 1);
    EXPECT_EQ(listed[0].usagePage, c.usage.page);
    EXPECT_EQ(listed[0].usage, c.usage.usage);
    SimpleIODevice selected{};
    EXPECT_FALSE(SimpleIOSelectedDevice(&selected));
    EXPECT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_REFUSED);
    EXPECT_EQ(selected.path, device->state().path) << "the refused device is described all the same";
}

const InputDeviceCase kInputDeviceCases[] = {
    {"Keyboard", simchip::kKeyboardUsage, "a keyboard"},
    {"KeyboardPage", {0x07, 0x00}, "a keyboard"},
    {"Mouse", simchip::kMouseUsage, "a mouse"},
    {"Joystick", {0x01, 0x04}, "a joystick"},
    {"OtherGenericDesktop", {0x01, 0x3A}, "a standard input device"},
    {"ConsumerControl", simchip::kConsumerControlUsage, "a consumer control"},
    {"Pen", simchip::kDigitizerUsage, "a pen"},
    {"TouchScreen", {0x0D, 0x04}, "a touch screen"},
};

INSTANTIATE_TEST_SUITE_P(Contract, StandardInput, ::testing::ValuesIn(kInputDeviceCases),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Contract, ListingsGiveEachInterfacesUsageAndOnlyStandardOnesAreRefused) {
    // Another vendor-defined page, and one hidapi could not read (0): neither is an input device's.
    simchip::Attached otherPage = simchip::Builder().serialNumber("P2").usage(0xFF42, 0x07).plug();
    simchip::Attached unknown = simchip::Builder().serialNumber("P3").usage(0, 0).plug();

    SimpleIODevice listed[4]{};
    ASSERT_EQ(SimpleIOListDevices(listed, 4), 3);
    EXPECT_EQ(listed[0].usagePage, 0xFF00);
    EXPECT_EQ(listed[0].usage, 0x01);
    EXPECT_EQ(listed[1].usagePage, 0xFF42);
    EXPECT_EQ(listed[2].usagePage, 0);
    for (const char* serial : {"P2", "P3"}) {
        ASSERT_TRUE(SimpleIOSelectSerial(serial));
        EXPECT_TRUE(SetPin(6)) << serial << ": " << SimpleIOLastError();
    }
    EXPECT_EQ(otherPage->state().latch, 0x40);
    EXPECT_EQ(unknown->state().latch, 0x40);
}

// Without a choice the first interface that hidapi lists is the one: a keyboard that carries the chip's
// own ids, listed first, is refused rather than passed over, and the chip is reached by its serial number.
TEST_F(Contract, AKeyboardWithTheChipsIdsListedFirstIsRefusedAndTheChipReachedByItsSerial) {
    { simchip::Attached away = std::move(chip); }  // node 0 is free again, for the keyboard
    simchip::Attached keyboard = simchip::Builder().kind(simchip::Kind::Keyboard).ids(kVid, kPid).plug();
    simchip::Attached mcp2200 = simchip::Builder().serialNumber("CHIP").plug();

    const Result first = runCall([] { return SetPin(1); });
    EXPECT_EQ(first.kind, SIMPLEIO_ERROR_REFUSED) << first.error;
    EXPECT_TRUE(contains(first.error, "at " + keyboard->state().path + " is a keyboard")) << first.error;
    ASSERT_TRUE(SimpleIOSelectSerial("CHIP"));
    EXPECT_TRUE(SetPin(1)) << SimpleIOLastError();
    EXPECT_EQ(keyboard->state().counters.reportsWritten, 0U);
    EXPECT_EQ(mcp2200->state().latch, 0x02);
}

// ---- the dry runs

TEST_F(Contract, TheDryRunsGiveTheReportsThatAreSent) {
    SimpleIOConfiguration config{};
    config.ioMap = 0x3C;
    config.baudRate = 19200;
    config.rxLedMode = SIMPLEIO_LED_TOGGLE;
    config.txLedMode = SIMPLEIO_LED_BLINK_SLOW;
    config.hardwareFlow = true;
    config.defaultOutputs = 0x81;
    std::uint8_t configure[SIMPLEIO_REPORT_SIZE] = {};
    std::uint8_t setClear[SIMPLEIO_REPORT_SIZE] = {};
    ASSERT_TRUE(SimpleIOEncodeConfigure(&config, configure)) << SimpleIOLastError();
    ASSERT_TRUE(SimpleIOEncodeSetClear(0x21, 0x40, setClear)) << SimpleIOLastError();
    EXPECT_TRUE(hooks::writes().empty()) << "a dry run sent something";

    ASSERT_TRUE(SimpleIOConfigure(&config)) << SimpleIOLastError();
    ASSERT_TRUE(SimpleIOSetClear(0x21, 0x40)) << SimpleIOLastError();
    const std::vector<Bytes> sent = hooks::writes();
    ASSERT_EQ(sent.size(), 3U);  // CONFIGURE, READ_ALL, SET_CLEAR_OUTPUT
    const auto asWritten = [](const std::uint8_t* report) {
        Bytes bytes{0};  // hidapi's report-id byte
        bytes.insert(bytes.end(), report, report + SIMPLEIO_REPORT_SIZE);
        return bytes;
    };
    EXPECT_EQ(sent[0], asWritten(configure));
    EXPECT_EQ(sent[2], asWritten(setClear));
}

}  // namespace
