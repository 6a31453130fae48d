// The device library's word kept through what a real program's life brings: signals that cut its waits
// short, the caller's locale and language, the trace's switch, a call whose turn comes late, writes the
// kernel gives up on, replies longer than a report. The shipped library runs over the simulated chip;
// hooks (hid_hooks.h) stand between them for what the bus does not do by itself. The tests assert on
// what the calls returned and what the chip received; where a case turns on time, only on the 1 s bound.
#include <gtest/gtest.h>
#include <langinfo.h>
#include <locale.h>
#include <pthread.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "call_result.h"
#include "hid_hooks.h"
#include "shell_command.h"
#include "simchip.h"
#include "simpleio.h"
#include "within_bound.h"

namespace {

using namespace std::chrono_literals;
using hooks::Bytes;
using hooks::WriteVerdict;

constexpr std::uint16_t kVid = 0x04D8;
constexpr std::uint16_t kPid = 0x00DF;
constexpr std::uint8_t kSetClearOutput = 0x08;
constexpr std::uint8_t kConfigure = 0x10;
constexpr std::uint8_t kReadAll = 0x80;

using Result = CallResult;

bool contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

bool configureInputsLow() {
    return ConfigureMCP2200(0x0F, 19200, 0, 0, false, false, false, false);
}

// Whether `text` is UTF-8 as RFC 3629 has it: no stray continuation byte, no overlong form, no
// surrogate, nothing above U+10FFFF, no sequence cut short.
bool validUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t more = 0;
        std::uint32_t code = 0;
        if (c < 0x80) {
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            more = 1;
            code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            more = 2;
            code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            more = 3;
            code = c & 0x07;
        } else {
            return false;
        }
        if (i + more >= text.size())
            return false;
        for (std::size_t k = 1; k <= more; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (next & 0x3F);
        }
        const std::uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (code < least[more] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        i += more + 1;
    }
    return true;
}

// Wakes a waiting test once, from a hook.
class Signal {
  public:
    void notify() {
        std::lock_guard lock(mutex_);
        done_ = true;
        changed_.notify_all();
    }
    bool waitFor(std::chrono::seconds limit = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [this] { return done_; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
};

class Lifetime : public ::testing::Test {
  protected:
    void SetUp() override {
        hooks::clear();
        ASSERT_TRUE(InitMCP2200(kVid, kPid));
    }

    void TearDown() override {
        hooks::clear();  // first: a case's hooks may refer to what it has already let go of
        gate.open();
        // A write held at the gate keeps the library busy until it ends; a BUSY call sends nothing.
        for (int i = 0; i < 5000 && !ClearPin(7) && SimpleIOLastErrorKind() == SIMPLEIO_ERROR_BUSY; ++i)
            std::this_thread::sleep_for(2ms);
        InitMCP2200(kVid, kPid);
    }

    simchip::Attached chip = simchip::Builder().config({.ioMap = 0x00}).plug();
    hooks::Gate gate;
};

// ---- signals

struct InterruptedCase {
    const char* name;
    std::function<bool()> call;
    std::function<void(const simchip::Chip&)> check;  // what the chip must hold afterwards
    std::uint8_t command;                             // the one report the call sends once
};

void PrintTo(const InterruptedCase& c, std::ostream* os) {
    *os << c.name;
}

class Interrupted : public Lifetime, public ::testing::WithParamInterface<InterruptedCase> {};

// Every read the library makes (the drain's, the wait for the reply) is first cut short by a signal, as
// hidapi's poll() is by a timer or SIGCHLD: the call still succeeds, and sends its reports once.
TEST_P(Interrupted, ReadsCutShortBySignalsAreResumed) {
    const InterruptedCase& c = GetParam();
    ASSERT_TRUE(SetPin(0)) << SimpleIOLastError();
    std::atomic<unsigned> reads{0};
    std::atomic<unsigned> interrupted{0};
    hooks::aroundRead([&](unsigned char* buffer, std::size_t size, int timeoutMs, const hooks::ReadOn& next) {
        if (reads++ % 2 == 0) {
            ++interrupted;
            errno = EINTR;
            return -1;
        }
        return next(buffer, size, timeoutMs);
    });
    const std::size_t before = hooks::countCarrying(c.command);

    const Result result = runCall([&] { return withinBound(c.name, c.call); });

    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_GE(interrupted.load(), 2U) << "the drain and the wait for the reply were both cut short";
    EXPECT_EQ(hooks::countCarrying(c.command) - before, 1U);
    c.check(*chip);
}

const InterruptedCase kInterrupted[] = {
    {"ReadAll",
     [] {
         std::uint8_t port = 0;
         return SimpleIOReadAll(nullptr, &port) && port == 0x01;
     },
     [](const simchip::Chip& chip) { EXPECT_EQ(chip.state().latch, 0x01); }, kReadAll},
    {"Configure", configureInputsLow,
     [](const simchip::Chip& chip) {
         EXPECT_EQ(chip.state().config.ioMap, 0x0F);
         EXPECT_EQ(chip.state().config.divisor, 624);
     },
     kConfigure},
};

INSTANTIATE_TEST_SUITE_P(Lifetime, Interrupted, ::testing::ValuesIn(kInterrupted),
                         [](const auto& p) { return std::string(p.param.name); });

// A write that a signal interrupts takes nothing: it is made again, and the chip gets the report once.
TEST_F(Lifetime, AWriteCutShortBySignalIsMadeOnce) {
    auto interrupts = std::make_shared<std::atomic<int>>(1);
    hooks::beforeWrite([interrupts](const Bytes&) {
        WriteVerdict verdict;
        if ((*interrupts)-- > 0) {
            verdict.result = -1;
            verdict.errorNumber = EINTR;
        }
        return verdict;
    });

    const Result set = runCall([] { return SetPin(5); });

    EXPECT_TRUE(set.ok) << set.error;
    EXPECT_EQ(chip->state().latch, 0x20);
    EXPECT_EQ(chip->state().counters.reportsWritten, 1U);
}

// ---- the last error's language

struct LanguageCase {
    const char* name;
    void (*fault)(simchip::Chip&);
    const char* says;  // in English
};

void PrintTo(const LanguageCase& c, std::ostream* os) {
    *os << c.name;
}

class Language : public Lifetime, public ::testing::WithParamInterface<std::tuple<LanguageCase, bool>> {
  protected:
    // A German locale in Latin-1, made in the build tree: the C library's texts in it are German, and
    // not UTF-8 ("Datenübergabe unterbrochen" with ü as the byte 0xFC). LOCPATH points there only while
    // it loads, so that every other locale still comes from the system's. (The C library's newlocale()
    // never frees the search path it makes from LOCPATH: the leak checker is told to look away meanwhile.)
    template <typename Load>
    static auto fromTheBuildTree(Load load) {
        setenv("LOCPATH", LOCALE_DIR, 1);
#if defined(__SANITIZE_ADDRESS__)
        __lsan_disable();
#endif
        const auto loaded = load();
#if defined(__SANITIZE_ADDRESS__)
        __lsan_enable();
#endif
        unsetenv("LOCPATH");
        return loaded;
    }
    static constexpr const char* kGerman = "de_DE.ISO-8859-1";
};

// The system's reason in a failure is English and the whole text valid UTF-8, whether the caller's
// thread or its whole process runs in the German locale.
TEST_P(Language, SystemErrorsAreEnglishWhateverTheLocale) {
    const auto& [c, wholeProcess] = GetParam();
    const locale_t locale =
        fromTheBuildTree([] { return newlocale(LC_ALL_MASK, kGerman, static_cast<locale_t>(nullptr)); });
    ASSERT_NE(locale, static_cast<locale_t>(nullptr)) << "no " << kGerman << " in " << LOCALE_DIR;
    ASSERT_NE(std::string(strerror_l(EPIPE, locale)), "Broken pipe") << "the locale's texts are not German";
    c.fault(*chip);

    Result result;
    if (wholeProcess) {
        const std::string before = std::setlocale(LC_ALL, nullptr);
        ASSERT_NE(fromTheBuildTree([] { return std::setlocale(LC_ALL, kGerman); }), nullptr);
        result = runCall([] { return SetPin(1); });
        std::setlocale(LC_ALL, before.c_str());
    } else {
        std::thread([&] {
            uselocale(locale);
            result = runCall([] { return SetPin(1); });
            uselocale(LC_GLOBAL_LOCALE);
        }).join();
    }
    freelocale(locale);

    EXPECT_FALSE(result.ok);
    EXPECT_TRUE(contains(result.error, c.says)) << result.error;
    EXPECT_TRUE(validUtf8(result.error)) << result.error;
}

const LanguageCase kLanguageCases[] = {
    {"WriteError", [](simchip::Chip& chip) { chip.inject(simchip::Fault::WriteError); },
     "failed: Broken pipe"},
    {"RefusedOpen", [](simchip::Chip& chip) { chip.inject(simchip::Fault::RefuseOpen); },
     "/dev/hidraw0: Permission denied"},
};

INSTANTIATE_TEST_SUITE_P(Lifetime, Language,
                         ::testing::Combine(::testing::ValuesIn(kLanguageCases), ::testing::Bool()),
                         [](const auto& p) {
                             return std::string(std::get<0>(p.param).name) +
                                    (std::get<1>(p.param) ? "InTheProcesssLocale" : "InTheThreadsLocale");
                         });

// A serial number chosen in Latin-1 ("Nº7" with º as the byte 0xBA) is quoted in the failure, its stray
// byte shown as U+FFFD, so that the text stays UTF-8.
TEST_F(Lifetime, AQuotedTextThatIsNotUtf8IsMadeValid) {
    ASSERT_TRUE(
        SimpleIOSelectSerial("N\xBA"
                             "7"));
    const Result set = runCall([] { return SetPin(1); });
    EXPECT_EQ(set.kind, SIMPLEIO_ERROR_NOT_FOUND) << set.error;
    EXPECT_TRUE(contains(set.error,
                         "serial number \"N\xEF\xBF\xBD"
                         "7\""))
        << set.error;
    EXPECT_TRUE(validUtf8(set.error)) << set.error;
    EXPECT_EQ(chip->state().counters.opens, 0U);
}

// ---- text conversion under the thread's own locale

// hidapi's calls run under a UTF-8 locale for the calling thread alone: while they run, every other
// thread still sees the process's locale (the C locale here), and the calling thread has UTF-8.
TEST_F(Lifetime, HidapisCallsLeaveTheProcesssLocaleAlone) {
    ASSERT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
    struct Seen {
        std::string process;
        std::string thread;
    };
    std::mutex mutex;
    std::vector<Seen> seen;
    const auto look = [&] {
        std::lock_guard lock(mutex);
        seen.push_back({std::setlocale(LC_CTYPE, nullptr), nl_langinfo(CODESET)});
    };
    hooks::beforeWrite([&](const Bytes&) {
        look();
        return WriteVerdict{};
    });
    hooks::aroundRead([&](unsigned char* buffer, std::size_t size, int timeoutMs, const hooks::ReadOn& next) {
        look();
        return next(buffer, size, timeoutMs);
    });

    EXPECT_TRUE(configureInputsLow()) << SimpleIOLastError();
    EXPECT_TRUE(SetPin(4)) << SimpleIOLastError();

    ASSERT_GE(seen.size(), 4U) << "CONFIGURE, READ_ALL, SET_CLEAR_OUTPUT and the reads";
    for (const Seen& s : seen) {
        EXPECT_EQ(s.process, "C") << "another thread saw the process's locale change";
        EXPECT_EQ(s.thread, "UTF-8");
    }
    EXPECT_STREQ(std::setlocale(LC_CTYPE, nullptr), "C");
}

// ---- the trace's switch

// SIMPLEIO_TRACE is read at the first call, InitMCP2200 here, which traces nothing itself: changing it
// after that changes nothing.
TEST_F(Lifetime, TheTraceIsSwitchedAtTheFirstCall) {
    const struct {
        const char* environment;  // as the probe starts; it flips the variable after its first call
        bool traced;
    } cases[] = {{"SIMPLEIO_TRACE=1", true}, {"-u SIMPLEIO_TRACE", false}};
    for (const auto& c : cases) {
        const ShellOutcome probe =
            runShell(std::string("env ") + c.environment + " " + TRACE_PROBE + " flip");
        EXPECT_EQ(probe.exitCode, 0) << c.environment << "\n" << probe.err;
        EXPECT_EQ(contains(probe.err, "simpleio: write 00 08 00 00 00 00 00 00 00 00 00 00 08 00 00 00 00\n"),
                  c.traced)
            << c.environment << "\n"
            << probe.err;
        EXPECT_EQ(contains(probe.err, "simpleio: read 80 "), c.traced) << c.environment << "\n" << probe.err;
    }
}

// ---- time: from the call's start, and kept for the reports it exchanges

// A call that waits 600 ms for its turn behind a slow one and then meets a write the kernel holds still
// returns within 1 s of its own start: its deadline counts from its start, not from its turn.
TEST_F(Lifetime, TheDeadlineCountsFromTheCallsStartNotFromItsTurn) {
    Signal slowBegun;
    hooks::beforeWrite([&](const Bytes& write) {
        WriteVerdict verdict;
        if (hooks::pinsSet(write) == 0x02) {  // the slow call ahead: the bus takes 600 ms over it
            slowBegun.notify();
            verdict.delay = 600ms;
        } else if (hooks::pinsSet(write) == 0x04) {  // this call's: held in the kernel
            gate.hold();
        }
        return verdict;
    });
    Result ahead;
    std::thread slow([&] { ahead = runCall([] { return SetPin(1); }); });
    ASSERT_TRUE(slowBegun.waitFor());

    const Result held =
        runCall([] { return withinBound("set pin behind a slow call", [] { return SetPin(2); }); });
    slow.join();

    EXPECT_TRUE(ahead.ok) << ahead.error;
    EXPECT_FALSE(held.ok);
    EXPECT_EQ(held.kind, SIMPLEIO_ERROR_TIMEOUT) << held.error;
}

struct ReserveCase {
    const char* name;
    std::function<bool()> call;
    std::uint8_t command;                // its first report, which it must not send
    std::chrono::milliseconds aheadFor;  // how long the call ahead holds the chip
};

void PrintTo(const ReserveCase& c, std::ostream* os) {
    *os << c.name;
}

class Reserve : public Lifetime, public ::testing::WithParamInterface<ReserveCase> {};

// A call keeps 100 ms for each report it exchanges (1 for a pin call, 2 for a read-back, 3 for a
// configuration): when the call ahead holds the chip 50 ms past its deadline less that, it gives up
// with BUSY and sends nothing, since it could no longer finish in time.
TEST_P(Reserve, ACallWhoseTurnComesTooLateForItsReportsSendsNothing) {
    const ReserveCase& c = GetParam();
    ASSERT_TRUE(SetPin(0)) << SimpleIOLastError();
    Signal slowBegun;
    hooks::beforeWrite([&](const Bytes& write) {
        WriteVerdict verdict;
        if (hooks::pinsSet(write) == 0x80) {
            slowBegun.notify();
            verdict.delay = c.aheadFor;
        }
        return verdict;
    });
    std::thread slow([] { SetPin(7); });
    ASSERT_TRUE(slowBegun.waitFor());
    const std::size_t before = hooks::countCarrying(c.command);

    const Result late = runCall([&] { return withinBound(c.name, c.call); });
    slow.join();

    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.kind, SIMPLEIO_ERROR_BUSY) << late.error;
    EXPECT_TRUE(contains(late.error, "nothing was sent")) << late.error;
    EXPECT_EQ(hooks::countCarrying(c.command), before) << "the call began its I/O too late to finish it";
}

const ReserveCase kReserveCases[] = {
    {"SetPin", [] { return SetPin(3); }, kSetClearOutput, 850ms},
    {"ReadAll", [] { return SimpleIOReadAll(nullptr, nullptr); }, kReadAll, 750ms},
    {"Configure", configureInputsLow, kConfigure, 650ms},
};

INSTANTIATE_TEST_SUITE_P(Lifetime, Reserve, ::testing::ValuesIn(kReserveCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- a write the kernel gave up on (ETIMEDOUT) is not sent again

struct TimedOutCase {
    const char* name;
    std::function<bool()> call;
    std::uint8_t command;
};

void PrintTo(const TimedOutCase& c, std::ostream* os) {
    *os << c.name;
}

class TimedOut : public Lifetime, public ::testing::WithParamInterface<TimedOutCase> {};

// On a kept handle (the first call opened it), the call's first write blocks, then fails ETIMEDOUT as
// the kernel's USB timeout ends it: unlike a handle that is gone, this is no reason to reopen and send
// again. The call fails with TIMEOUT, the report went out once and reached nothing, and the next call
// works.
TEST_P(TimedOut, AWriteThatTimedOutIsNotSentAgain) {
    const TimedOutCase& c = GetParam();
    ASSERT_TRUE(SetPin(0)) << SimpleIOLastError();
    const simchip::Config configBefore = chip->state().config;
    const std::size_t before = hooks::countCarrying(c.command);
    chip->stallWrites(50ms, 1);

    const Result result = runCall([&] { return withinBound(c.name, c.call); });

    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.kind, SIMPLEIO_ERROR_TIMEOUT) << result.error;
    EXPECT_EQ(hooks::countCarrying(c.command) - before, 1U) << "sent again after ETIMEDOUT";
    EXPECT_EQ(chip->state().counters.failedWrites, 1U);
    EXPECT_EQ(chip->state().config, configBefore);
    EXPECT_EQ(chip->state().latch, 0x01);
    EXPECT_TRUE(SetPin(6)) << SimpleIOLastError();
    EXPECT_EQ(chip->state().latch, 0x41);
}

const TimedOutCase kTimedOutCases[] = {
    {"SetPin", [] { return SetPin(3); }, kSetClearOutput},
    {"ReadAll", [] { return SimpleIOReadAll(nullptr, nullptr); }, kReadAll},
    {"Configure", configureInputsLow, kConfigure},
};

INSTANTIATE_TEST_SUITE_P(Lifetime, TimedOut, ::testing::ValuesIn(kTimedOutCases),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- replies longer than a report

class LongReply : public Lifetime, public ::testing::WithParamInterface<std::size_t> {};

// A READ_ALL reply of more than 16 bytes (its first 16 as the chip's, then more) is a wrong answer, as a
// short one is: the call fails at once with MISMATCH naming its length. hidraw hands a reader at most the
// room it gives, so a library that read only 16 bytes would see a reply that looks right.
TEST_P(LongReply, IsAWrongAnswerNamingItsLength) {
    const std::size_t length = GetParam();
    hooks::aroundRead(
        [length](unsigned char* buffer, std::size_t size, int timeoutMs, const hooks::ReadOn& next) {
            unsigned char report[256] = {};
            const int got = next(report, sizeof report, timeoutMs);
            std::size_t whole = got > 0 ? static_cast<std::size_t>(got) : 0;
            if (got == 16 && report[0] == kReadAll) {
                std::fill(report + 16, report + length, 0x5A);
                whole = length;
            }
            const std::size_t handed = std::min(whole, size);
            std::copy_n(report, handed, buffer);
            return got < 0 ? got : static_cast<int>(handed);
        });
    const std::string says = "is " + std::to_string(length) + " bytes long, not 16";

    const Result read =
        runCall([] { return withinBound("read all", [] { return SimpleIOReadAll(nullptr, nullptr); }); });
    const Result configured = runCall([] { return withinBound("configure", configureInputsLow); });

    for (const Result& r : {read, configured}) {
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.kind, SIMPLEIO_ERROR_MISMATCH) << r.error;
        EXPECT_TRUE(contains(r.error, says)) << r.error;
    }
    EXPECT_EQ(chip->state().counters.readTimeouts, 0U) << "a long reply was waited past as if none had come";
    EXPECT_EQ(chip->state().counters.reportsWritten, 3U)
        << "READ_ALL, CONFIGURE, READ_ALL, and nothing again";
}

INSTANTIATE_TEST_SUITE_P(Lifetime, LongReply, ::testing::Values(17U, 32U, 64U));

}  // namespace

namespace {

// ---- a late reply

// The READ_ALL reply of a chip whose configuration is `config` and whose pins show `port`, laid out as
// the chip's command table has it.
std::vector<std::uint8_t> readAllReply(const simchip::Config& config, std::uint8_t port) {
    return {kReadAll,
            0,
            0,
            0,
            config.ioMap,
            config.altPins,
            config.defaultOutputs,
            config.altOptions,
            static_cast<std::uint8_t>(config.divisor >> 8),
            static_cast<std::uint8_t>(config.divisor),
            port,
            0,
            0,
            0,
            0,
            0};
}

struct LateReplyCase {
    const char* name;
    bool lateReplyComes;  // false: the chip dropped the request it never answered
    std::function<bool()> call;
    std::function<void(const simchip::Chip&)> check;
};

void PrintTo(const LateReplyCase& c, std::ostream* os) {
    *os << c.name;
}

class LateReply : public Lifetime, public ::testing::WithParamInterface<LateReplyCase> {};

// A read-back gives up on a chip that does not answer; GP3 is then set. The answer to the abandoned
// READ_ALL (GP3 low, the old configuration) comes late, after the next call has drained its input and
// just before its own reply: it must not be taken for that call's answer. Once that call is done, a
// read-back is one READ_ALL again.
TEST_P(LateReply, IsNotTakenForALaterCallsAnswer) {
    const LateReplyCase& c = GetParam();
    const simchip::Config before = chip->state().config;
    chip->inject(simchip::Fault::NoReply);
    const Result abandoned = runCall([] { return SimpleIOReadAll(nullptr, nullptr); });
    ASSERT_EQ(abandoned.kind, SIMPLEIO_ERROR_TIMEOUT) << abandoned.error;
    chip->clearFault();
    ASSERT_TRUE(SetPin(3)) << SimpleIOLastError();

    auto late = std::make_shared<std::atomic<bool>>(c.lateReplyComes);
    hooks::beforeWrite([late, before, c = *chip](const Bytes& write) mutable {
        if (hooks::carries(write, kReadAll) && late->exchange(false))
            c.queueInputReport(readAllReply(before, 0x00));
        return WriteVerdict{};
    });
    const Result result = runCall([&] { return withinBound(c.name, c.call); });

    EXPECT_TRUE(result.ok) << result.error;
    c.check(*chip);
    hooks::beforeWrite(nullptr);
    const std::size_t asked = hooks::countCarrying(kReadAll);
    std::uint8_t port = 0;
    EXPECT_TRUE(SimpleIOReadAll(nullptr, &port)) << SimpleIOLastError();
    EXPECT_EQ(port, chip->state().pinLevels);
    EXPECT_EQ(hooks::countCarrying(kReadAll) - asked, 1U);
}

const LateReplyCase kLateReplyCases[] = {
    {"ReadAllAfterSetPin", true,
     [] {
         std::uint8_t port = 0;
         return SimpleIOReadAll(nullptr, &port) && port == 0x08;
     },
     [](const simchip::Chip& chip) { EXPECT_EQ(chip.state().latch, 0x08); }},
    {"ConfigureConfirmed", true, configureInputsLow,
     [](const simchip::Chip& chip) { EXPECT_EQ(chip.state().config.ioMap, 0x0F); }},
    {"ReplyNeverComes", false,
     [] {
         std::uint8_t port = 0;
         return SimpleIOReadAll(nullptr, &port) && port == 0x08;
     },
     [](const simchip::Chip& chip) { EXPECT_EQ(chip.state().latch, 0x08); }},
};

INSTANTIATE_TEST_SUITE_P(Lifetime, LateReply, ::testing::ValuesIn(kLateReplyCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace

namespace {

// ---- pthread_cancel of a caller

struct Cancellable {
    std::uint32_t pin = 0;
    std::atomic<int> tid{0};
    Result result;
    bool returned = false;  // the call came back
    bool ranOn = false;     // the thread went past its next cancellation point
};

void* setPinThenTestCancel(void* argument) {
    auto* self = static_cast<Cancellable*>(argument);
    self->tid = gettid();
    self->result = runCall([self] { return SetPin(self->pin); });
    self->returned = true;
    pthread_testcancel();
    self->ranOn = true;
    return nullptr;
}

class Cancelled : public Lifetime, public ::testing::WithParamInterface<bool> {
  protected:
    void holdWritesAtTheGate() {
        hooks::beforeWrite([this](const Bytes&) {
            gate.hold();
            return WriteVerdict{};
        });
    }
};

// A thread cancelled while inside a call, asleep in it (its write held in the kernel, or waiting for its
// turn behind another call's): the call is not cut short. It returns whole, its report sent, and the
// cancellation acts at the thread's next cancellation point; the library goes on working.
TEST_P(Cancelled, ACallIsNoCancellationPoint) {
    const bool behindAnother = GetParam();
    ASSERT_TRUE(WritePort(0x00)) << SimpleIOLastError();
    const std::size_t from = hooks::writes().size();
    holdWritesAtTheGate();
    std::thread ahead;
    if (behindAnother) {
        ahead = std::thread([] { SetPin(1); });
        ASSERT_TRUE(gate.waitForHeldWrite());
    }
    Cancellable call;
    call.pin = 2;
    pthread_t thread{};
    ASSERT_EQ(pthread_create(&thread, nullptr, setPinThenTestCancel, &call), 0);
    while (call.tid == 0)
        std::this_thread::yield();
    if (!behindAnother) {
        ASSERT_TRUE(gate.waitForHeldWrite());
    }
    ASSERT_TRUE(hooks::waitUntilAsleep(call.tid)) << "the call never slept";

    ASSERT_EQ(pthread_cancel(thread), 0);
    gate.open();
    void* exit = nullptr;
    ASSERT_EQ(pthread_join(thread, &exit), 0);
    if (ahead.joinable())
        ahead.join();

    EXPECT_EQ(exit, PTHREAD_CANCELED);
    EXPECT_TRUE(call.returned);
    EXPECT_FALSE(call.ranOn);
    EXPECT_TRUE(call.result.ok) << call.result.error;
    std::vector<unsigned> sets;
    const std::vector<Bytes> all = hooks::writes();
    for (std::size_t i = from; i < all.size(); ++i)
        if (const auto set = hooks::pinsSet(all[i]))
            sets.push_back(*set);
    const std::vector<unsigned> expected =
        behindAnother ? std::vector<unsigned>{0x02, 0x04} : std::vector<unsigned>{0x04};
    EXPECT_EQ(sets, expected);
    hooks::beforeWrite(nullptr);
    EXPECT_TRUE(SetPin(5)) << SimpleIOLastError();
    EXPECT_EQ(chip->state().latch, behindAnother ? 0x26 : 0x24);
}

INSTANTIATE_TEST_SUITE_P(Lifetime, Cancelled, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "BehindAnotherCall" : "InItsWrite"; });

}  // namespace

namespace {

// ---- finding and opening the chip counts against the call's time

struct LookupCase {
    const char* name;
    std::chrono::milliseconds aheadFor;  // a call ahead holds the chip this long, then fails (0: none)
    std::chrono::milliseconds lookup;    // the search of the bus takes this long
    bool sent;                           // whether the pin call gets its report out
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class Lookup : public Lifetime, public ::testing::WithParamInterface<LookupCase> {};

// A pin call on a chip that is not open yet. When the search of the bus leaves it too little time, it
// fails with TIMEOUT before any write, says what took the time, and the chip gets nothing: never a write
// begun after the deadline, nor a message about a write "blocked in the kernel" that never began.
TEST_P(Lookup, TheSearchAndTheOpenAreBudgetedLikeReports) {
    const LookupCase& c = GetParam();
    Signal aheadBegun;
    if (c.aheadFor.count() > 0) {
        ASSERT_TRUE(SetPin(0)) << SimpleIOLastError();
        hooks::beforeWrite([&](const Bytes& write) {
            WriteVerdict verdict;
            if (hooks::pinsSet(write) == 0x80) {  // fails after its time, so the handle is let go
                aheadBegun.notify();
                verdict.delay = c.aheadFor;
                verdict.result = -1;
                verdict.errorNumber = EPIPE;
            }
            return verdict;
        });
    }
    std::thread ahead;
    if (c.aheadFor.count() > 0) {
        ahead = std::thread([] { SetPin(7); });
        ASSERT_TRUE(aheadBegun.waitFor());
    }
    hooks::beforeEnumerate([&] { std::this_thread::sleep_for(c.lookup); });
    const std::size_t before = hooks::countCarrying(kSetClearOutput);

    const Result set =
        runCall([] { return withinBound("set pin after a slow lookup", [] { return SetPin(3); }); });
    if (ahead.joinable())
        ahead.join();

    EXPECT_EQ(set.ok, c.sent) << set.error;
    EXPECT_EQ(hooks::countCarrying(kSetClearOutput) - before, c.sent ? 1U : 0U);
    EXPECT_EQ((chip->state().latch & 0x08) != 0, c.sent);
    if (!c.sent) {
        EXPECT_EQ(set.kind, SIMPLEIO_ERROR_TIMEOUT) << set.error;
        EXPECT_TRUE(contains(set.error, "finding and opening")) << set.error;
        EXPECT_TRUE(contains(set.error, "nothing was sent")) << set.error;
        EXPECT_FALSE(contains(set.error, "blocked in the kernel")) << set.error;
    }
}

const LookupCase kLookupCases[] = {
    {"SlowLookup", 0ms, 880ms, false},
    {"SlowLookupAfterAWaitForTheTurn", 700ms, 250ms, false},
    {"LookupThatLeavesTime", 0ms, 250ms, true},
};

INSTANTIATE_TEST_SUITE_P(Lifetime, Lookup, ::testing::ValuesIn(kLookupCases),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
