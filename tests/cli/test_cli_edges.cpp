// The edges of kelvaro-cli's input, over the simulated bus: what configure --from reads (and refuses to
// wait on or read without end), a saved chip that always comes back, and output lost after the chip
// changed.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "cli_test.h"

namespace {

using namespace clitest;
using Json = nlohmann::json;

using Files = WithFiles;

// ---- configure --from: what is refused, by name, with nothing sent

struct FromCase {
    const char* name;
    std::string from;      // {dir} is the test's directory
    const char* mentions;  // the whole reason, after "--from <file>: "
};

void PrintTo(const FromCase& c, std::ostream* os) {
    *os << c.name;
}

class From : public Files, public ::testing::WithParamInterface<FromCase> {};

TEST_P(From, IsRefusedByWhatItIs) {
    const FromCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    std::filesystem::create_directory(dir + "/folder");
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0600), 0);  // with no writer: opening it to read would wait
    write("big.json", "{\"flow\": \"none\"" + std::string(70 * 1024, ' ') + "}");
    write("plain", "{}");
    write("trailing-comma.json", "{\n  \"flow\": \"none\",\n}\n");
    write("cut.json", "{\"io_map\": \"0b1\"");
    write("binary.json", "{\"io_map\": 0b1}");
    write("empty.json", "");
    const std::string from = fill(c.from, {{"dir", dir}});

    const Result result = clitest::run({"configure", "--from", from});

    EXPECT_EQ(result.status, 2) << describe({"configure", "--from", from}, result);
    expectOneErrorLine(result, "--from " + from + ": " + c.mentions);
    // The parser's own words never reach the user.
    EXPECT_EQ(result.err.find("parse error"), std::string::npos) << result.err;
    EXPECT_EQ(chip->state().counters, simchip::Counters{});
}

const FromCase kFromCases[] = {
    {"Directory", "{dir}/folder", "a directory, not a file of settings"},
    {"FifoWithoutAWriter", "{dir}/fifo", "a FIFO, not a file of settings"},
    {"EndlessDevice", "/dev/zero", "a character device, not a file of settings"},
    {"EmptyDevice", "/dev/null", "a character device, not a file of settings"},
    {"LargerThanAnySavedChip", "{dir}/big.json", "larger than 64 KiB, which no file of show --json is"},
    {"Missing", "{dir}/missing.json", "cannot open it: no such file or directory"},
    {"ThroughAFile", "{dir}/plain/chip.json", "cannot open it: not a directory"},
    {"TrailingComma", "{dir}/trailing-comma.json",
     "not JSON as show --json writes it: unexpected '}' at line 3, column 1"},
    {"CutShort", "{dir}/cut.json", "not JSON as show --json writes it: it ends early, at line 1, column 17"},
    {"NotJsonNumber", "{dir}/binary.json",
     "not JSON as show --json writes it: unexpected 'b' at line 1, column 13"},
    {"Empty", "{dir}/empty.json", "not JSON as show --json writes it: it ends early, at line 1, column 1"},
};

INSTANTIATE_TEST_SUITE_P(Cli, From, ::testing::ValuesIn(kFromCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The system's own reason for a file this user may not read. Root reads every file, so the tool runs as
// nobody then.
TEST_F(Files, FromAnUnreadableFileSaysPermissionDenied) {
    simchip::Attached chip = chipLike("A1").plug();
    const std::string file = write("secret.json", "{\"flow\": \"none\"}");
    chmod(file.c_str(), 0000);
    clitest::Options options;
    Args args{"configure", "--from", file};
    if (geteuid() == 0) {
        options.program = "/usr/bin/setpriv";
        args.insert(args.begin(), {"--reuid=nobody", "--regid=nogroup", "--clear-groups", KELVARO_CLI});
    }
    const Result result = clitest::run(args, options);
    EXPECT_EQ(result.status, 2) << result.err;
    expectOneErrorLine(result, "--from " + file + ": cannot open it: permission denied");
    EXPECT_EQ(chip->state().counters, simchip::Counters{});
}

// Standard input, "-", is read too, to the same bound.
TEST_F(Files, FromStandardInput) {
    simchip::Attached chip = chipLike("A1").plug();
    clitest::Options shell;
    shell.program = "/bin/sh";
    const Result taken =
        clitest::run({"-c", "printf '{\"flow\": \"none\"}' | '" KELVARO_CLI "' configure --from -"}, shell);
    ASSERT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(chip->state().config, with(kStart, [](Config& c) { c.altOptions &= ~bits::kFlow; }));

    const Result endless = clitest::run({"-c", "'" KELVARO_CLI "' configure --from - < /dev/zero"}, shell);
    EXPECT_EQ(endless.status, 2);
    expectOneErrorLine(endless, "--from - (standard input): larger than 64 KiB");
}

// ---- save and restore: whatever show --json prints, configure --from takes back

// The rates at both ends of the range, and the divisor of a rate in between that is no whole rate.
TEST_F(Files, EverySavedDivisorComesBack) {
    for (const unsigned divisor : {11U, 39999U, 39998U, 1249U}) {
        simchip::Attached source = chipLike("A1").plug();
        simchip::Attached target = simchip::Builder().serialNumber("B2").plug();
        const std::string asked =
            write("divisor.json", "{\"baud_divisor\": " + std::to_string(divisor) + "}");
        const Result written = clitest::run({"configure", "--from", asked, "--serial", "A1"});
        ASSERT_EQ(written.status, 0) << divisor << ": " << written.err;
        ASSERT_EQ(source->state().config.divisor, divisor);

        clitest::Options toFile;
        toFile.stdoutFile = dir + "/saved.json";
        ASSERT_EQ(clitest::run({"show", "--json", "--serial", "A1"}, toFile).status, 0);
        const Result restored = clitest::run({"configure", "--from", toFile.stdoutFile, "--serial", "B2"});
        ASSERT_EQ(restored.status, 0) << divisor << ": " << restored.err;
        EXPECT_EQ(target->state().config, source->state().config) << divisor;
    }
}

// A divisor of no rate that --baud takes would put the chip where --from could not bring it back: it is
// refused, and nothing is sent.
TEST_F(Files, ADivisorOutsideTheRangeIsNeverWritten) {
    simchip::Attached chip = chipLike("A1").plug();
    for (const unsigned divisor : {1U, 10U, 40000U, 65535U}) {
        const std::string file = write("divisor.json", "{\"baud_divisor\": " + std::to_string(divisor) + "}");
        const Result result = clitest::run({"configure", "--from", file});
        EXPECT_EQ(result.status, 2) << divisor;
        expectOneErrorLine(result, "baud_divisor: '" + std::to_string(divisor) + "' is not a baud divisor");
    }
    EXPECT_EQ(chip->state().counters, simchip::Counters{});
}

// ---- output that cannot be written: the status says whether the chip was changed

struct LostOutputCase {
    const char* name;
    Args args;
    int status;
    const char* err;
    std::uint8_t latch;
};

TEST_F(Cli, LostOutputSaysWhetherTheChipChanged) {
    const LostOutputCase cases[] = {
        {"ChangedThenLost",
         {"set", "3", "--json"},
         3,
         "kelvaro-cli: the chip was changed, but standard output could not be written\n",
         kStartLatch | 0x08},
        {"PortChangedThenLost",
         {"port", "0x0F", "--json"},
         3,
         "kelvaro-cli: the chip was changed, but standard output could not be written\n",
         0x0F},
        {"DryRunLost",
         {"port", "0x0F", "--dry-run"},
         1,
         "kelvaro-cli: cannot write to standard output\n",
         kStartLatch},
        {"ReadLost", {"get", "3"}, 1, "kelvaro-cli: cannot write to standard output\n", kStartLatch},
    };
    for (const LostOutputCase& c : cases) {
        simchip::Attached chip = chipLike("A1").plug();
        clitest::Options options;
        options.stdoutFile = "/dev/full";
        const Result result = clitest::run(c.args, options);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_EQ(result.err, c.err) << c.name;
        EXPECT_EQ(chip->state().latch, c.latch) << c.name;
    }
}

}  // namespace
