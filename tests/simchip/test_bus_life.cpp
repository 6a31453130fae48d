// The log, and the bus's life: removed devices, private buses, other processes, and the stand-in loaded
// in place of the system's hidapi.
#include "simbus_fixture.h"

namespace {

using namespace simbus;

TEST_F(SimBus, TheLogKeepsTheNewestTenThousandLines) {
    simchip::Attached chip = Builder().plug();
    simchip::Attached other = Builder().ids(0x04D8, 0x00DE).plug();
    Handle dev(*chip);
    Handle otherDev(*other);
    ASSERT_EQ(write(otherDev, command(0x80)), 17);
    constexpr unsigned kWritten = 10'005;
    for (unsigned i = 0; i < kWritten; ++i)
        ASSERT_EQ(write(dev, setClear(static_cast<std::uint8_t>(i), 0)), 17);

    const std::vector<std::string> log = chip->log();
    ASSERT_EQ(log.size(), 10'000U);
    // The oldest kept is the sixth written (set = 5), the newest the last (10004 & 0xFF = 0x14).
    EXPECT_EQ(log.front(), "chip 04D8:00DF: pins set=0b00000101 clear=0b00000000 port=0b00000111");
    EXPECT_EQ(log.back(), "chip 04D8:00DF: pins set=0b00010100 clear=0b00000000 port=0b11111111");
    EXPECT_TRUE(other->log().empty()) << "its one line was among the oldest";
    EXPECT_EQ(Bus::log(), log);

    ASSERT_EQ(write(otherDev, command(0x80)), 17);
    chip->clearLog();
    EXPECT_TRUE(chip->log().empty());
    EXPECT_EQ(other->log(), std::vector<std::string>{"chip 04D8:00DE: read_all"});
}

TEST_F(SimBus, AChipHandleOfARemovedDeviceFailsLoudly) {
    std::optional<simchip::Attached> chip;
    chip.emplace(Builder().plug());
    const Chip kept = **chip;
    chip.reset();
    EXPECT_FALSE(kept.plugged());
    EXPECT_THROW(kept.state(), std::runtime_error);
    // Its slot taken by a new device: the old handle still does not reach it.
    simchip::Attached next = Builder().plug();
    EXPECT_THROW(Chip(kept).setInputLevels(0x01), std::runtime_error);
    EXPECT_NE(kept, *next);
}

TEST_F(SimBus, ThisProcessHasAPrivateBusThatItsChildrenShare) {
    const std::string path = Bus::path();
    ASSERT_NE(std::getenv("SIMCHIP_BUS"), nullptr);
    EXPECT_EQ(path, std::getenv("SIMCHIP_BUS"));
    EXPECT_EQ(path.find("/kelvaro-simchip.bus"), std::string::npos) << "not the user's own bus";

    simchip::Attached outer = Builder().serialNumber("outer").plug();
    {
        simchip::ScopedBus inner;
        EXPECT_EQ(Bus::path(), inner.path());
        EXPECT_TRUE(Bus::devices().empty());
        simchip::Attached innerChip = Builder().plug();
    }
    EXPECT_EQ(Bus::path(), path);
    EXPECT_EQ(std::getenv("SIMCHIP_BUS"), path);
    ASSERT_EQ(Bus::devices().size(), 1U);
    EXPECT_EQ(Bus::devices()[0].state().serialNumber, "outer");
}

// A forked child writes through hidapi; the parent sees the chip it left, and the child's standard error
// carries the lines of the chip that logs, and only those.
TEST_F(SimBus, AnotherProcessSeesTheSameChipAndLogsWhereItWrites) {
    simchip::Attached logging = Builder().serialNumber("loud").logToStderr(true).plug();
    simchip::Attached quiet = Builder().serialNumber("quiet").plug();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        hid_device* loud = hid_open(0x04D8, 0x00DF, L"loud");
        hid_device* calm = hid_open(0x04D8, 0x00DF, L"quiet");
        const bool ok = loud != nullptr && calm != nullptr && write(loud, setClear(0x08, 0)) == 17 &&
                        write(calm, setClear(0x10, 0)) == 17;
        _exit(ok ? 0 : 1);
    }
    close(pipeFds[1]);
    std::string output;
    char chunk[256];
    for (ssize_t n; (n = ::read(pipeFds[0], chunk, sizeof chunk)) > 0;)
        output.append(chunk, static_cast<std::size_t>(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    EXPECT_EQ(logging->state().latch, 0x08);
    EXPECT_EQ(quiet->state().latch, 0x10);
    EXPECT_EQ(output, "chip 04D8:00DF: pins set=0b00001000 clear=0b00000000 port=0b00001000\n");
}

// Processes killed in the middle of bus calls, some surely while holding its lock, leave a bus that works.
TEST_F(SimBus, AProcessDyingOnTheBusDoesNotWedgeIt) {
    simchip::Attached chip = Builder().plug();
    for (int round = 0; round < 10; ++round) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            hid_device* dev = hid_open_path("/dev/hidraw0");
            for (unsigned i = 0;; ++i)
                write(dev, setClear(static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(~i)));
        }
        while (chip->state().counters.reportsWritten < 100u * static_cast<unsigned>(round + 1))
            std::this_thread::yield();
        // Off the bus meanwhile, so the child has it to itself when the signal lands.
        std::this_thread::sleep_for(std::chrono::microseconds(300 + 71 * round));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
    }
    Handle dev(*chip);
    EXPECT_EQ(write(dev, setClear(0xFF, 0)), 17);
    EXPECT_EQ(chip->state().latch, 0xFF);
}

// The loader took this stand-in for hidapi, not the system's library.
TEST(SimBusLoading, TheStandInIsTheHidapiInThisProcess) {
    std::ifstream maps("/proc/self/maps");
    std::vector<std::string> hidapis;
    for (std::string line; std::getline(maps, line);) {
        const auto at = line.find('/');
        if (at != std::string::npos && line.find("libhidapi", at) != std::string::npos)
            hidapis.push_back(line.substr(at));
    }
    ASSERT_FALSE(hidapis.empty());
    const std::string standIn = fs::canonical(SIMULATED_HIDAPI).string();
    for (const std::string& file : hidapis)
        EXPECT_EQ(file, standIn);
}

}  // namespace
