// A chip that keeps USB time: one report per 1 ms frame each way.
#include "simbus_fixture.h"

namespace {

using namespace simbus;

// The frame a steady-clock time falls in.
std::int64_t frameOf(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()) / simchip::kUsbFrame;
}

// Only lower bounds: a slow machine makes every call later, never earlier, so none of these can fail
// for want of speed.
TEST_F(SimBus, AChipKeepingUsbTimeTakesOneReportPerFrameAndAnswersInALaterOne) {
    using Clock = std::chrono::steady_clock;
    simchip::Attached chip = Builder().usbTime(true).plug();
    EXPECT_TRUE(chip->state().usbTime);
    Handle dev(*chip);

    // Each write returns at the start of a frame after the one it began in, and no two share a frame.
    constexpr int kWrites = 10;
    const Clock::time_point start = Clock::now();
    std::int64_t previous = frameOf(start);
    for (int i = 0; i < kWrites; ++i) {
        ASSERT_EQ(write(dev, setClear(static_cast<std::uint8_t>(1u << (i % 8)), 0)), 17);
        const std::int64_t returned = frameOf(Clock::now());
        EXPECT_GT(returned, previous) << "write " << i;
        previous = returned;
    }
    EXPECT_GE(frameOf(Clock::now()) - frameOf(start), kWrites);
    EXPECT_EQ(chip->state().latch, 0xFF);

    // Taken in a frame after the start's, answered in one after that: two frames at least. With
    // acknowledgements, the acknowledgement and the reply take a frame each.
    chip->inject(Fault::Acknowledge);
    const Clock::time_point asked = Clock::now();
    ASSERT_EQ(write(dev, command(0x80)), 17);
    const Read ack = read(dev, 100);
    const std::int64_t ackFrame = frameOf(Clock::now());
    const Read reply = read(dev, 100);
    const std::int64_t replyFrame = frameOf(Clock::now());
    ASSERT_EQ(ack.length, 16);
    EXPECT_EQ(ack.data[1], 0x80);
    ASSERT_EQ(reply.length, 16);
    EXPECT_EQ(reply.data[0], 0x80);
    EXPECT_GE(ackFrame - frameOf(asked), 2);
    EXPECT_GE(replyFrame - frameOf(asked), 3);

    // A read that gives up before the reply's frame gets nothing, and the reply is still there after.
    chip->clearFault();
    ASSERT_EQ(write(dev, command(0x80)), 17);
    const Read early = read(dev, 0);
    if (early.length == 0) {  // unless this thread woke a whole frame late
        EXPECT_EQ(read(dev, 100).length, 16);
    }

    // Input put in by a test is waiting already; and the chip can be told to keep no time.
    chip->queueInputReport({0x42});
    EXPECT_EQ(read(dev, 0).data, (Bytes{0x42}));
    chip->setUsbTime(false);
    EXPECT_FALSE(chip->state().usbTime);
    ASSERT_EQ(write(dev, command(0x80)), 17);
    EXPECT_EQ(read(dev, 0).length, 16) << "an instant chip's reply is there when the write returns";
}

}  // namespace
