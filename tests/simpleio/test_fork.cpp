// A child of fork() uses the device library as a fresh process would, whatever the parent's threads were
// doing at the fork, and the parent goes on as before. The shipped library runs over the simulated chip,
// whose bus both processes share; hooks (hid_hooks.h) hold the parent's I/O where a case needs it held,
// and the child clears them first. Each child reports to the parent through a pipe and its exit status,
// and the parent waits for it with a deadline, so that a child that hangs fails the case instead.
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "hid_hooks.h"
#include "simchip.h"
#include "simpleio.h"

namespace {

using namespace std::chrono_literals;
using hooks::Bytes;
using hooks::WriteVerdict;

constexpr std::uint16_t kVid = 0x04D8;
constexpr std::uint16_t kPid = 0x00DF;

// What the child configures and drives: GP0 to GP3 inputs, GP4 to GP7 outputs.
constexpr simchip::Config kChildConfig{
    .ioMap = 0x0F, .altPins = 0, .defaultOutputs = 0, .altOptions = 0, .divisor = 624};  // 19200 baud
constexpr std::uint8_t kChildPort = 0x50;
constexpr std::uint8_t kChildLatch = kChildPort | 0x80;  // and SetPin(7)

// How a child ended: its exit status and what it reported ("" when all went well).
struct ChildEnd {
    bool exited = false;  // false: it did not end within the limit, and was killed
    int status = -1;
    std::string report;
};

// Runs `body` in a child of fork() and waits for it at most `limit`. The child runs `body` alone (it has
// only the forking thread), writes what it returned to the pipe and ends with _exit: 0 when it returned
// "", else 1.
ChildEnd inChild(const std::function<std::string()>& body, std::chrono::milliseconds limit = 10s) {
    ChildEnd end;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        return end;
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeEnds[0]);
        const std::string report = body();
        for (std::size_t done = 0; done < report.size();) {
            const ssize_t n = write(pipeEnds[1], report.data() + done, report.size() - done);
            if (n <= 0)
                break;
            done += static_cast<std::size_t>(n);
        }
        _exit(report.empty() ? 0 : 1);
    }
    close(pipeEnds[1]);
    if (pid < 0) {
        close(pipeEnds[0]);
        return end;
    }
    // A descriptor that polls readable once the child has ended (glibc 2.36 declares no C++ wrapper).
    const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    pollfd ended{.fd = pidfd, .events = POLLIN, .revents = 0};
    end.exited = pidfd >= 0 && poll(&ended, 1, static_cast<int>(limit.count())) == 1;
    if (!end.exited)
        kill(pid, SIGKILL);
    waitpid(pid, &end.status, 0);
    if (pidfd >= 0)
        close(pidfd);
    char buffer[512];
    for (ssize_t n = 0; (n = read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        end.report.append(buffer, static_cast<std::size_t>(n));
    close(pipeEnds[0]);
    return end;
}

void expectCleanEnd(const ChildEnd& end) {
    ASSERT_TRUE(end.exited) << "the child did not end within its limit (it hung): " << end.report;
    EXPECT_TRUE(WIFEXITED(end.status) && WEXITSTATUS(end.status) == 0)
        << "the child failed (status " << end.status << "): " << end.report;
}

// The library calls a child makes, each named.
using Steps = std::vector<std::pair<const char*, std::function<bool()>>>;

// In the child: runs the steps in order. "" when each returned true within the 1 s bound, else what went
// wrong with the first that did not.
std::string runSteps(const Steps& steps) {
    for (const auto& [what, call] : steps) {
        const auto start = std::chrono::steady_clock::now();
        const bool ok = call();
        const auto took = std::chrono::steady_clock::now() - start;
        if (!ok)
            return std::string(what) + " failed: " + SimpleIOLastError();
        if (took >= 1s)
            return std::string(what) + " took " +
                   std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(took).count()) +
                   " ms";
    }
    return "";
}

// The child's work on the process-wide chip: configure it, drive its outputs, read them back.
std::string configureAndDrive() {
    hooks::clear();  // the parent's hooks hold its own I/O; the child's must pass
    SimpleIOConfiguration read{};
    std::uint8_t port = 0;
    if (std::string failed = runSteps({
            {"ConfigureMCP2200",
             [] { return ConfigureMCP2200(0x0F, 19200, 0, 0, false, false, false, false); }},
            {"WritePort", [] { return WritePort(kChildPort); }},
            {"SetPin(7)", [] { return SetPin(7); }},
            {"SimpleIOReadAll", [&] { return SimpleIOReadAll(&read, &port); }},
        });
        !failed.empty())
        return failed;
    if (read.ioMap != 0x0F || read.baudRate != 19200 || (port & 0xF0) != kChildLatch)
        return "the child read back io map " + std::to_string(read.ioMap) + ", " +
               std::to_string(read.baudRate) + " baud, port " + std::to_string(port);
    return "";
}

// Opens a gate from a fork handler of the test's own, which runs before the library's: a hook that holds
// a thread inside the library may then let it go once the fork has begun.
std::atomic<hooks::Gate*> g_openAtFork{nullptr};

void openGateAtFork() {
    if (hooks::Gate* gate = g_openAtFork.load())
        gate->open();
}

struct Arrange;

class Fork : public ::testing::Test {
  protected:
    friend struct Arrange;

    static void SetUpTestSuite() {
        static const int registered = pthread_atfork(openGateAtFork, nullptr, nullptr);
        ASSERT_EQ(registered, 0);
    }

    void SetUp() override {
        hooks::clear();
        ASSERT_TRUE(InitMCP2200(kVid, kPid));
        ASSERT_TRUE(ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false)) << SimpleIOLastError();
        ASSERT_TRUE(WritePort(0x0F)) << SimpleIOLastError();
    }

    void TearDown() override {
        g_openAtFork = nullptr;
        hooks::clear();
        gate.open();
        lookupGate.open();
        for (std::thread& thread : threads)
            thread.join();
        waitWhileBusy();
        InitMCP2200(kVid, kPid);
    }

    // Until a write held in the parent has ended; a BUSY call sends nothing.
    static bool waitWhileBusy() {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!SimpleIOReadAll(nullptr, nullptr) && SimpleIOLastErrorKind() == SIMPLEIO_ERROR_BUSY) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::yield();
        }
        return true;
    }

    void holdWrites() {
        hooks::beforeWrite([this](const Bytes&) {
            gate.hold();
            return WriteVerdict{};
        });
    }

    // The parent goes on after the child: its own calls work, and the chip shows them.
    void expectParentWorks() {
        gate.open();
        lookupGate.open();
        for (std::thread& thread : threads)
            thread.join();
        threads.clear();
        ASSERT_TRUE(waitWhileBusy());
        EXPECT_TRUE(ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false)) << SimpleIOLastError();
        EXPECT_TRUE(WritePort(0x33)) << SimpleIOLastError();
        EXPECT_EQ(chip->state().config.ioMap, 0x00);
        EXPECT_EQ(chip->state().latch, 0x33);
    }

    simchip::Attached chip = simchip::Builder().config({.ioMap = 0x00}).plug();
    hooks::Gate gate;        // holds the parent's writes (or replies) while shut
    hooks::Gate lookupGate;  // holds the parent's search of the bus while shut
    std::vector<std::thread> threads;
};

// What the parent's threads are doing when it forks.
struct ForkedWhile {
    const char* name;
    std::function<void(Fork&)> arrange;
    unsigned parentOpens = 0;  // opens of the chip in the parent while the child runs
};

void PrintTo(const ForkedWhile& c, std::ostream* os) {
    *os << c.name;
}

class ForkedDuring : public Fork, public ::testing::WithParamInterface<ForkedWhile> {};

// Each arrangement returns once the parent is in the state named; the parent's own I/O stays held until
// the child has ended, so that what the chip holds then is the child's work alone.
struct Arrange {
    static void idle(Fork&) {}

    // The parent's pin call gave up on a write the kernel still holds: its chip is BUSY in the parent.
    static void writeStalled(Fork& f) {
        f.holdWrites();
        ASSERT_FALSE(SetPin(1));
        ASSERT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_TIMEOUT) << SimpleIOLastError();
        ASSERT_FALSE(SetPin(2));
        ASSERT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_BUSY) << SimpleIOLastError();
    }

    // Another thread is inside a pin call, its write held.
    static void inItsWrite(Fork& f) {
        f.holdWrites();
        f.threads.emplace_back([] { SetPin(1); });
        ASSERT_TRUE(f.gate.waitForHeldWrite());
    }

    // One thread is inside a pin call, its write held, and another waits for its turn behind it.
    static void waitingForItsTurn(Fork& f) {
        inItsWrite(f);
        std::atomic<int> tid{0};
        f.threads.emplace_back([&tid] {
            tid = static_cast<int>(gettid());
            SetPin(2);
        });
        while (tid == 0)
            std::this_thread::yield();
        ASSERT_TRUE(hooks::waitUntilAsleep(tid));
    }

    // Another thread sent READ_ALL and is waiting for the reply, its read held.
    static void awaitingAReply(Fork& f) {
        hooks::aroundRead(
            [&f](unsigned char* buffer, std::size_t size, int timeoutMs, const hooks::ReadOn& next) {
                if (timeoutMs > 0)
                    f.gate.hold();
                return next(buffer, size, timeoutMs);
            });
        f.threads.emplace_back([] { SimpleIOReadAll(nullptr, nullptr); });
        ASSERT_TRUE(f.gate.waitForHeldWrite());
    }

    // Another thread is searching the bus, under the lock of hidapi's process-wide state, when the fork
    // begins. The fork opens the gate it is held at, and the search ends once the forking thread sleeps:
    // the fork waits for it, and so the child does not inherit the lock held by a thread it lacks.
    static void inTheLookup(Fork& f) {
        ASSERT_TRUE(InitMCP2200(kVid, kPid));  // lets go of the kept device: the next call searches
        f.holdWrites();
        const int forker = static_cast<int>(gettid());
        hooks::beforeEnumerate([&f, forker, first = std::make_shared<std::atomic<bool>>(true)] {
            if (first->exchange(false)) {
                f.lookupGate.hold();
                hooks::waitUntilAsleep(forker);
            }
        });
        f.threads.emplace_back([] { SetPin(1); });
        ASSERT_TRUE(f.lookupGate.waitForHeldWrite());
        g_openAtFork = &f.lookupGate;
    }
};

TEST_P(ForkedDuring, TheChildConfiguresAndDrivesTheChipAndTheParentGoesOn) {
    GetParam().arrange(*this);
    if (HasFatalFailure())
        return;
    const unsigned opensBefore = chip->state().counters.opens;
    const unsigned writtenBefore = chip->state().counters.reportsWritten;

    const ChildEnd end = inChild(configureAndDrive);
    expectCleanEnd(end);

    const simchip::State after = chip->state();
    EXPECT_EQ(after.config, kChildConfig);
    EXPECT_EQ(after.latch, kChildLatch);
    // Its own reports alone (CONFIGURE, READ_ALL, two pin reports, READ_ALL), over a device of its own.
    EXPECT_EQ(after.counters.reportsWritten - writtenBefore, 5U);
    EXPECT_EQ(after.counters.opens - opensBefore, 1U + GetParam().parentOpens);

    expectParentWorks();
}

const ForkedWhile kForkedWhile[] = {
    {"TheParentIsIdle", Arrange::idle},
    {"AWriteIsStalled", Arrange::writeStalled},
    {"AnotherThreadIsInItsWrite", Arrange::inItsWrite},
    {"AnotherThreadWaitsForItsTurn", Arrange::waitingForItsTurn},
    {"AnotherThreadAwaitsAReply", Arrange::awaitingAReply},
    {"AnotherThreadIsInTheLookup", Arrange::inTheLookup, 1},
};

INSTANTIATE_TEST_SUITE_P(Fork, ForkedDuring, ::testing::ValuesIn(kForkedWhile),
                         [](const auto& p) { return std::string(p.param.name); });

// A handle the parent opened is open in the child too, on the chip it keeps to, beside the process-wide
// selection the child keeps; closing it in the child leaves it open in the parent.
TEST_F(Fork, TheChildKeepsTheSelectionAndTheParentsHandles) {
    // The handle is on the chip listed first, the process-wide selection on the second, so that neither
    // lands where it should by falling back to the first chip with the ids.
    simchip::Attached selected = simchip::Builder().config({.ioMap = 0x00}).plug();
    const std::string handleSerial = chip->state().serialNumber;
    SimpleIOChip* handle = SimpleIOOpen(kVid, kPid, handleSerial.c_str(), nullptr);
    ASSERT_NE(handle, nullptr) << SimpleIOLastError();
    ASSERT_TRUE(SimpleIOChipWritePort(handle, 0x01)) << SimpleIOLastError();
    ASSERT_TRUE(SimpleIOSelectSerial(selected->state().serialNumber.c_str()));
    ASSERT_TRUE(WritePort(0x02)) << SimpleIOLastError();
    const unsigned handleOpens = chip->state().counters.opens;
    const unsigned selectedOpens = selected->state().counters.opens;

    const ChildEnd end = inChild([handle, handleSerial]() -> std::string {
        hooks::clear();
        SimpleIODevice device{};
        if (std::string failed = runSteps({
                {"SimpleIOChipWritePort", [&] { return SimpleIOChipWritePort(handle, 0xC0); }},
                {"SimpleIOChipDevice", [&] { return SimpleIOChipDevice(handle, &device); }},
                {"WritePort", [] { return WritePort(0x30); }},
                {"SimpleIOClose", [&] { return SimpleIOClose(handle); }},
            });
            !failed.empty())
            return failed;
        if (device.serialNumber != handleSerial)
            return std::string("the handle names chip ") + device.serialNumber;
        return "";
    });
    expectCleanEnd(end);

    EXPECT_EQ(chip->state().latch, 0xC0);
    EXPECT_EQ(selected->state().latch, 0x30);
    EXPECT_EQ(chip->state().counters.opens - handleOpens, 1U) << "the child used the parent's open device";
    EXPECT_EQ(selected->state().counters.opens - selectedOpens, 1U)
        << "the child used the parent's open device";

    // Closed in the child, the handle is still open in the parent, as is the process-wide chip.
    EXPECT_TRUE(SimpleIOChipWritePort(handle, 0x0C)) << SimpleIOLastError();
    EXPECT_TRUE(WritePort(0x03)) << SimpleIOLastError();
    EXPECT_EQ(chip->state().latch, 0x0C);
    EXPECT_EQ(selected->state().latch, 0x03);
    EXPECT_TRUE(SimpleIOClose(handle)) << SimpleIOLastError();
}

}  // namespace
