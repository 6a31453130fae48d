// The library's rules for a kept handle that went bad, a write that fails and a write the kernel holds,
// one row each, over the simulated chip: what the call returns and what the chip saw, what the call right
// behind it does while the condition lasts, and that the chip works again once it is over, with no
// report sent twice.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "simchip.h"
#include "simpleio.h"
#include "within_bound.h"

namespace {

using namespace std::chrono_literals;
using simchip::Fault;

constexpr std::uint16_t kVid = 0x04D8;
constexpr std::uint16_t kPid = 0x00DF;

bool configureDefaults() {
    return ConfigureMCP2200(0x00, 9600, 0, 0, false, false, false, false);
}
bool setPin1() {
    return SetPin(1);
}

// One call as the chip and the caller saw it.
struct Step {
    bool ok;
    SimpleIOErrorKind kind;  // of a failed call
    const char* mentions;    // in a failed call's error
    unsigned opens;          // by the chip during the call
    unsigned reportsWritten;
    std::optional<unsigned> failedWrites;  // unset: a held write ends when it will
};

struct RuleCase {
    const char* name;
    void (*arrange)(simchip::Chip&);  // after a SetPin(0) that left a handle kept
    bool (*call)();
    Step first;
    Step behind;                             // SetPin(2) at once after it, the condition lasting
    std::optional<unsigned> opensToRecover;  // by the SetPin(5) once the condition is over
    std::uint8_t latch;                      // after that
};

void PrintTo(const RuleCase& c, std::ostream* os) {
    *os << c.name;
}

const RuleCase kRules[] = {
    // A replug kills the kept handle: the call reopens the chip once, within the call; the replugged chip
    // starts its latch from its default outputs, so GP0 is low again.
    {"ReplugBeforeAPinCall",
     [](simchip::Chip& c) { c.replug(); },
     setPin1,
     {true, SIMPLEIO_OK, "", 1, 1, 0},
     {true, SIMPLEIO_OK, "", 0, 1, 0},
     0,
     0b100110},
    {"ReplugBeforeConfigure",
     [](simchip::Chip& c) {
         c.unplug();
         c.replug();
     },
     configureDefaults,
     {true, SIMPLEIO_OK, "", 1, 2, 0},
     {true, SIMPLEIO_OK, "", 0, 1, 0},
     0,
     0b100100},
    // Only a handle whose device is gone earns a reopen: a failed write is never sent twice, and its
    // handle is not kept, so the next call opens afresh.
    {"WriteErrorOnAPinCall",
     [](simchip::Chip& c) { c.inject(Fault::WriteError); },
     setPin1,
     {false, SIMPLEIO_ERROR_IO, "sending SET_CLEAR_OUTPUT", 0, 0, 1},
     {false, SIMPLEIO_ERROR_IO, "sending SET_CLEAR_OUTPUT", 1, 0, 1},
     1,
     0b100001},
    {"WriteErrorOnConfigure",
     [](simchip::Chip& c) { c.inject(Fault::WriteError); },
     configureDefaults,
     {false, SIMPLEIO_ERROR_IO, "sending CONFIGURE", 0, 0, 1},
     {false, SIMPLEIO_ERROR_IO, "sending SET_CLEAR_OUTPUT", 1, 0, 1},
     1,
     0b100001},
    // A write held past the bound: the call fails in time saying the report may still arrive (this chip
    // drops it, as one that stopped taking reports does); a call behind it is refused at once and sends
    // nothing; once the write ends the chip works, and the held report is never sent again.
    {"StalledPinWrite",
     [](simchip::Chip& c) { c.stallWrites(1500ms); },
     setPin1,
     {false, SIMPLEIO_ERROR_TIMEOUT, "may still arrive", 0, 0, std::nullopt},
     {false, SIMPLEIO_ERROR_BUSY, "blocked", 0, 0, std::nullopt},
     std::nullopt,
     0b100001},
    {"StalledConfigureWrite",
     [](simchip::Chip& c) { c.stallWrites(1200ms); },
     configureDefaults,
     {false, SIMPLEIO_ERROR_TIMEOUT, "still blocked", 0, 0, std::nullopt},
     {false, SIMPLEIO_ERROR_BUSY, "blocked", 0, 0, std::nullopt},
     std::nullopt,
     0b100001},
};

class IoRule : public ::testing::TestWithParam<RuleCase> {
  protected:
    void SetUp() override { ASSERT_TRUE(InitMCP2200(kVid, kPid)); }
    void TearDown() override {
        chip->clearFault();
        InitMCP2200(kVid, kPid);  // drops the handle for the next case
    }

    // Runs one call and checks it against `step`, counting what the chip saw during it alone.
    void expectStep(const char* what, bool (*call)(), const Step& step) {
        chip->resetCounters();
        const auto start = std::chrono::steady_clock::now();
        const bool ok = withinBound(what, call);
        const auto took = std::chrono::steady_clock::now() - start;
        const std::string error = SimpleIOLastError();
        const simchip::Counters seen = chip->state().counters;

        EXPECT_EQ(ok, step.ok) << what << ": " << error;
        if (step.ok) {
            EXPECT_EQ(error, "") << what;
        } else {
            EXPECT_EQ(SimpleIOLastErrorKind(), step.kind) << what << ": " << error;
            EXPECT_NE(error.find(step.mentions), std::string::npos) << what << ": " << error;
        }
        if (step.kind == SIMPLEIO_ERROR_BUSY) {
            EXPECT_LT(took, 100ms) << what << ": a call behind a stuck write must not wait for it";
        }
        EXPECT_EQ(seen.opens, step.opens) << what;
        EXPECT_EQ(seen.reportsWritten, step.reportsWritten) << what;
        if (step.failedWrites) {
            EXPECT_EQ(seen.failedWrites, *step.failedWrites) << what;
        }
    }

    simchip::ScopedBus bus;
    simchip::Attached chip = simchip::Builder().config({.ioMap = 0x00}).plug();
};

TEST_P(IoRule, TheCallTheOneBehindItAndTheRecovery) {
    const RuleCase& c = GetParam();
    ASSERT_TRUE(SetPin(0)) << SimpleIOLastError();
    c.arrange(*chip);

    expectStep("the call", c.call, c.first);
    expectStep(
        "the call behind it", [] { return SetPin(2); }, c.behind);

    // Over: a held write ends when the kernel lets it go, and until then a call is refused as BUSY,
    // which sends nothing.
    chip->clearFault();
    chip->resetCounters();
    bool recovered = false;
    for (const auto until = std::chrono::steady_clock::now() + 5s;
         !recovered && std::chrono::steady_clock::now() < until;) {
        recovered = SetPin(5);
        if (!recovered) {
            ASSERT_EQ(SimpleIOLastErrorKind(), SIMPLEIO_ERROR_BUSY) << SimpleIOLastError();
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(recovered) << SimpleIOLastError();
    EXPECT_EQ(chip->state().counters.reportsWritten, 1U) << "a report was sent again";
    if (c.opensToRecover) {
        EXPECT_EQ(chip->state().counters.opens, *c.opensToRecover);
    }
    EXPECT_EQ(chip->state().latch, c.latch);
}

INSTANTIATE_TEST_SUITE_P(Library, IoRule, ::testing::ValuesIn(kRules),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
