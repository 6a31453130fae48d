// The shipped device library over Debian's own hidapi, under umockdev, through what a real program's
// life brings: a signal that cuts hidapi's wait for a reply short.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bus_fixture.h"
#include "emulated_bus.h"
#include "simpleio.h"
#include "within_bound.h"

namespace {

using namespace std::chrono_literals;
using umock::ChipState;
using umock::Reply;
using Clock = std::chrono::steady_clock;

std::atomic<int> g_alarms{0};

void onAlarm(int) {
    ++g_alarms;
}

// A SIGALRM handler with SA_RESTART, as a program with a timer has, for the case's time.
class AlarmHandler {
  public:
    AlarmHandler() {
        struct sigaction action {};
        action.sa_handler = onAlarm;
        action.sa_flags = SA_RESTART;
        sigemptyset(&action.sa_mask);
        sigaction(SIGALRM, &action, &previous_);
    }
    ~AlarmHandler() { sigaction(SIGALRM, &previous_, nullptr); }
    AlarmHandler(const AlarmHandler&) = delete;
    AlarmHandler& operator=(const AlarmHandler&) = delete;

  private:
    struct sigaction previous_ {};
};

// Whether thread `tid` of this process sits in poll() (hidapi's wait for input), waiting at most `limit`.
bool waitUntilInPoll(pid_t tid, std::chrono::seconds limit) {
    const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
    for (const auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::yield()) {
        std::ifstream file(path);
        long number = -1;
        if (!(file >> number))
            continue;  // "running": in no system call at the moment
#ifdef SYS_poll
        if (number == SYS_poll)
            return true;
#endif
        if (number == SYS_ppoll)
            return true;
    }
    return false;
}

// The READ_ALL reply to a chip in `state`, laid out as the chip's command table has it: 0x80, the
// configuration at bytes 4 to 9, the pin levels at byte 10 (outputs their latch, inputs their drive).
std::vector<std::uint8_t> readAllReply(const ChipState& state) {
    std::vector<std::uint8_t> reply(umock::kReportSize, 0);
    reply[0] = umock::kReadAll;
    reply[4] = state.ioMap;
    reply[5] = state.altPins;
    reply[6] = state.defaultOutputs;
    reply[7] = state.altOptions;
    reply[8] = static_cast<std::uint8_t>(state.divisor >> 8);
    reply[9] = static_cast<std::uint8_t>(state.divisor);
    reply[10] = static_cast<std::uint8_t>((state.latch & ~state.ioMap) | (state.inputs & state.ioMap));
    return reply;
}

struct AlarmCase {
    const char* name;
    std::function<bool()> call;
    std::size_t reports;  // the reports it sends, the last READ_ALL
    ChipState after;      // what the chip holds once it is done
};

void PrintTo(const AlarmCase& c, std::ostream* os) {
    *os << c.name;
}

class Alarm : public umock::BusTest, public ::testing::WithParamInterface<AlarmCase> {};

// The chip answers READ_ALL only once SIGALRM has cut hidapi's poll() short (hidapi then returns -1,
// EINTR): the call goes on waiting within its bound, takes the reply, and sends nothing again.
TEST_P(Alarm, ASignalDuringTheWaitForTheReplyDoesNotFailTheCall) {
    const AlarmCase& c = GetParam();
    umock::Device& chip = plug({.state = {.ioMap = 0xF0, .latch = 0x05, .inputs = 0x30}});
    chip.setReply(Reply::None);
    const AlarmHandler handler;
    const int alarmsBefore = g_alarms;
    const pthread_t caller = pthread_self();
    const pid_t callerTid = gettid();
    std::atomic<bool> interrupted{false};
    std::thread alarm([&] {
        if (!chip.waitForReports(c.reports, 5s) || !waitUntilInPoll(callerTid, 5s))
            return;
        pthread_kill(caller, SIGALRM);
        for (const auto until = Clock::now() + 5s; g_alarms == alarmsBefore && Clock::now() < until;)
            std::this_thread::yield();
        interrupted = g_alarms != alarmsBefore;
        chip.queueInput(readAllReply(chip.state()));
    });

    const bool ok = withinBound(c.name, c.call);
    const std::string error = SimpleIOLastError();
    alarm.join();

    EXPECT_TRUE(interrupted) << "the signal never reached the call's wait";
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(chip.reports().size(), c.reports) << "nothing is sent again";
    EXPECT_EQ(chip.state(), c.after);
}

const AlarmCase kAlarmCases[] = {
    {"ReadAll",
     [] {
         SimpleIOConfiguration config{};
         std::uint8_t port = 0;
         return SimpleIOReadAll(&config, &port) && config.ioMap == 0xF0 && port == 0x35;
     },
     1,
     {.ioMap = 0xF0, .latch = 0x05, .inputs = 0x30}},
    {"Configure",
     [] { return ConfigureMCP2200(0x0F, 19200, 0, 0, false, false, false, false); },
     2,
     {.ioMap = 0x0F, .divisor = 624, .latch = 0x05, .inputs = 0x30}},
};

INSTANTIATE_TEST_SUITE_P(Each, Alarm, ::testing::ValuesIn(kAlarmCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
