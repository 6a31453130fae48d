// The bus's failures, with the errno and text hidraw gives: refused and missing opens, write errors,
// unplugs, replugs and stalls.
#include "simbus_fixture.h"

namespace {

using namespace simbus;

// One row of the table that HandleFailure runs. `before` is a plain function pointer, so a row's
// lambda can capture nothing and gets at the chip through its argument.
struct FailureCase {
    const char* name;
    void (*before)(Chip&);  // done to the chip after the handle is open
    int error;
    const char* text;
    // True where the handle itself is dead, so the read after the failed write gives -1 with
    // ENODEV. False where only the write failed: a read with timeout 0 then finds nothing waiting
    // and returns 0.
    bool readFails;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in FailureCase's namespace;
// without it a failing case is shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

// "Replugged" expects the same as "Unplugged": a handle opened before the pull stays dead although
// the chip is back.
const FailureCase kFailures[] = {
    {"Unplugged", [](Chip& c) { c.unplug(); }, ENODEV, "No such device", true},
    {"Replugged", [](Chip& c) { c.replug(); }, ENODEV, "No such device", true},
    {"Absent", [](Chip& c) { c.inject(Fault::Absent); }, ENODEV, "No such device", true},
    {"Removed", [](Chip& c) { Bus::remove(c); }, ENODEV, "No such device", true},
    {"WriteError", [](Chip& c) { c.inject(Fault::WriteError); }, EPIPE, "Broken pipe", false},
    {"Stalled", [](Chip& c) { c.stallWrites(std::chrono::milliseconds(20)); }, ETIMEDOUT,
     "Connection timed out", false},
    {"UnpluggedAtOnce", [](Chip& c) { c.unplugAfter(0); }, ENODEV, "No such device", true},
};

class HandleFailure : public SimBus, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(HandleFailure, FailsTheWriteWithHidrawsErrno) {
    const FailureCase& c = GetParam();
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    ASSERT_NE(dev.dev, nullptr);
    c.before(*chip);
    errno = 0;
    EXPECT_EQ(write(dev, setClear(0x01, 0)), -1);
    EXPECT_EQ(errno, c.error);
    // Taken before the read below, which puts its own "device disconnected" text in place of this
    // one.
    EXPECT_EQ(narrow(hid_error(dev)), c.text);
    const Read r = read(dev, 0);
    EXPECT_EQ(r.length, c.readFails ? -1 : 0);
    if (c.readFails) {
        EXPECT_EQ(r.error, ENODEV);
        EXPECT_NE(narrow(hid_error(dev)).find("device disconnected"), std::string::npos);
    }
    // The "Removed" row makes this guard necessary: plugged() is merely false for a removed
    // device, while state() throws.
    if (chip->plugged()) {
        EXPECT_EQ(chip->state().latch, 0x00) << "nothing was delivered";
        EXPECT_EQ(chip->state().counters.reportsWritten, 0U);
    }
}

// The name becomes part of the test's name, so each row needs a unique one made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(SimBus, HandleFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SimBus, OpensFailWithHidrawsErrno) {
    simchip::Attached refusing = Builder().plug();
    refusing->inject(Fault::RefuseOpen);
    // The bus was emptied before the case, so the one chip sits at /dev/hidraw0 and nothing is at
    // /dev/hidraw7.
    const struct {
        const char* path;
        int error;
        const char* text;
    } cases[] = {
        {"/dev/hidraw0", EACCES, "Failed to open a device with path '/dev/hidraw0': Permission denied"},
        {"/dev/hidraw7", ENOENT,
         "Failed to open a device with path '/dev/hidraw7': No such file or directory"},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_EQ(hid_open_path(c.path), nullptr) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        // No handle came back, so the text is read with a null device, before another open can
        // replace it.
        EXPECT_EQ(narrow(hid_error(nullptr)), c.text);
    }
    EXPECT_EQ(refusing->state().counters.opens, 0U);
    refusing->clearFault();
    Handle dev(*refusing);
    EXPECT_NE(dev.dev, nullptr);
}

TEST_F(SimBus, UnplugAfterLetsThatManyReportsThrough) {
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    chip->unplugAfter(2);
    EXPECT_EQ(chip->state().unplugsAfter, 2U);
    EXPECT_EQ(write(dev, setClear(0x01, 0)), 17);
    EXPECT_EQ(write(dev, setClear(0x02, 0)), 17);
    // The pull comes with the second report, not with the third write. The latch below is
    // therefore 0x01 | 0x02 = 0x03, without the 0x04.
    EXPECT_FALSE(chip->plugged());
    EXPECT_EQ(write(dev, setClear(0x04, 0)), -1);
    EXPECT_EQ(chip->state().latch, 0x03);
    chip->replug();
    Handle again(*chip);
    EXPECT_EQ(write(again, setClear(0x04, 0)), 17);
    EXPECT_EQ(chip->state().unplugsAfter, std::nullopt);
}

// The replug that a test puts between CONFIGURE and READ_ALL.
TEST_F(SimBus, ReplugAfterComesBackAsANewDeviceOnceThatManyReportsArrived) {
    simchip::Attached chip = Builder().plug();
    Handle dev(*chip);
    chip->replugAfter(2);
    EXPECT_EQ(chip->state().replugsAfter, 2U);
    EXPECT_EQ(chip->state().unplugsAfter, std::nullopt);
    // Index 0 is the report id, so index 5 here is the chip's byte 4. Replies carry no id, which
    // is why the same 0xF0 is looked for at data[4] further down.
    Bytes configure = command(0x10);
    configure[5] = 0xF0;  // IO map
    configure[7] = 0x05;  // default outputs
    configure[10] = 0x67;
    EXPECT_EQ(write(dev, setClear(0x80, 0)), 17);
    EXPECT_EQ(chip->state().replugsAfter, 1U);
    EXPECT_EQ(write(dev, configure), 17);
    EXPECT_TRUE(chip->plugged()) << "back at once";
    EXPECT_EQ(chip->state().replugsAfter, std::nullopt);
    errno = 0;
    EXPECT_EQ(write(dev, command(0x80)), -1) << "the old handle is dead";
    EXPECT_EQ(errno, ENODEV);
    EXPECT_EQ(read(dev, 0).error, ENODEV);

    Handle again(*chip);
    ASSERT_NE(again.dev, nullptr);
    ASSERT_EQ(write(again, command(0x80)), 17);
    const Read reply = read(again, 0);
    ASSERT_EQ(reply.length, 16);
    EXPECT_EQ(reply.data[4], 0xF0) << "the configuration outlives the replug";
    EXPECT_EQ(chip->state().latch, 0x05) << "the latch starts from the default outputs";
    EXPECT_EQ(chip->state().counters.opens, 2U);
    // One line each for the pin write, the configure and the read; the write on the dead handle
    // left none.
    EXPECT_EQ(chip->log().size(), 3U);

    // At once, and one kind of pending pull replaces the other.
    chip->unplugAfter(5);
    // A count of 0 acts during the call, so `again` is dead from here on, and the pending unplug
    // after 5 reports is dropped.
    chip->replugAfter(0);
    EXPECT_TRUE(chip->plugged());
    EXPECT_EQ(chip->state().unplugsAfter, std::nullopt);
    EXPECT_EQ(write(again, command(0x80)), -1);
    chip->replugAfter(3);
    chip->clearFault();
    EXPECT_EQ(chip->state().replugsAfter, std::nullopt);
}

// The stall blocks the writer only: the bus stays free for every other call meanwhile.
TEST_F(SimBus, AStalledWriteHoldsOnlyItsOwnCaller) {
    simchip::Attached stuck = Builder().serialNumber("stuck").plug();
    simchip::Attached fine = Builder().serialNumber("fine").plug();
    // Two stalls: the first for the writer thread, the second for the write that is cut short by a
    // pull.
    stuck->stallWrites(std::chrono::seconds(2), 2);
    Handle stuckDev(*stuck);
    Handle fineDev(*fine);

    std::atomic<bool> returned{false};
    int result = 0;
    int error = 0;
    std::thread writer([&] {
        result = write(stuckDev, setClear(0x01, 0));
        // errno belongs to the thread, so it is copied here. The atomic flag is set last, and the
        // two plain ints are read only after join().
        error = errno;
        returned = true;
    });
    // The count falls from 2 once the writer has begun its stall; going on earlier could test the
    // bus with nobody stalled.
    while (stuck->state().pendingStalls == 2)
        std::this_thread::yield();
    // Both of these lock the bus; they would wait for the stalled write if it held the lock.
    EXPECT_EQ(write(fineDev, setClear(0x80, 0)), 17);
    EXPECT_EQ(fine->state().latch, 0x80);
    EXPECT_FALSE(returned) << "the stall ended before the other calls ran";
    writer.join();
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error, ETIMEDOUT);
    EXPECT_EQ(stuck->state().latch, 0x00);
    EXPECT_EQ(stuck->state().counters.failedWrites, 1U);

    // A stalled write whose device is pulled ends at once, as hidraw's does.
    std::thread puller([chip = *stuck]() mutable {
        // Gives the main thread time to enter its write. The stall lasts 2 s, so ENODEV instead of
        // ETIMEDOUT shows that the pull ended it.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        chip.unplug();
    });
    errno = 0;
    EXPECT_EQ(write(stuckDev, setClear(0x01, 0)), -1);
    EXPECT_EQ(errno, ENODEV);
    puller.join();
    EXPECT_EQ(stuck->state().pendingStalls, 0U);
}

}  // namespace
