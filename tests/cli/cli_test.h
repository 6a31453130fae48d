// What every kelvaro-cli test shares: a chip far from the factory's settings, the fixture that gives each
// test a private bus, and the checks of a failure's report.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "bench_chip.h"
#include "cli_runner.h"
#include "simchip.h"

namespace clitest {

using Args = std::vector<std::string>;
using simchip::Config;

// A chip far from the factory's settings, so a setting that is lost or rewritten shows (bench_chip.h).
inline constexpr Config kStart{.ioMap = benchchip::kState.ioMap,
                               .altPins = benchchip::kState.altPins,
                               .defaultOutputs = benchchip::kState.defaultOutputs,
                               .altOptions = benchchip::kState.altOptions,
                               .divisor = benchchip::kState.divisor};
inline constexpr std::uint8_t kStartLatch = benchchip::kState.latch;
inline constexpr std::uint8_t kStartInputs = benchchip::kState.inputs;  // GP5 high, the other inputs low

// The bits of the configuration, as docs/hid-reports.md lays them out (CONFIGURE bytes 5 and 7).
namespace bits {
inline constexpr std::uint8_t kSspnd = 0x80, kUsbcfg = 0x40, kRxLed = 0x08, kTxLed = 0x04;
inline constexpr std::uint8_t kRxToggle = 0x80, kTxToggle = 0x40, kLedSlow = 0x20, kInvert = 0x02,
                              kFlow = 0x01;
}  // namespace bits

inline Config with(Config config, const std::function<void(Config&)>& change) {
    change(config);
    return config;
}

// `text` with each {name} replaced by its value (device nodes are known only once the chips are plugged).
inline std::string fill(std::string text, const std::map<std::string, std::string>& values) {
    for (const auto& [name, value] : values) {
        const std::string key = "{" + name + "}";
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

inline Args fill(Args args, const std::map<std::string, std::string>& values) {
    for (std::string& arg : args)
        arg = fill(arg, values);
    return args;
}

inline std::string describe(const Args& args, const Result& result) {
    std::string line = "kelvaro-cli";
    for (const std::string& arg : args)
        line += " " + arg;
    return line + "\n  status " + std::to_string(result.status) + "\n  stdout: " + result.out +
           "\n  stderr: " + result.err;
}

// CLI11's own words, which the tool must never pass on.
inline const char* const kParserPhrases[] = {
    "A subcommand",      "required but received", "required RATE missing", "not expected",
    "Could not convert", "OptionNotFound",        "Expected exactly",      "INI"};

// A failure's report: exactly one line on standard error, in the tool's name, and nothing on stdout.
inline void expectOneErrorLine(const Result& result, const std::string& mentions) {
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("kelvaro-cli: ", 0), 0U) << result.err;
    ASSERT_FALSE(result.err.empty());
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << "not one line: " << result.err;
    EXPECT_NE(result.err.find(mentions), std::string::npos) << "no \"" << mentions << "\" in: " << result.err;
}

inline simchip::Builder chipLike(const char* serial) {
    return simchip::Builder()
        .serialNumber(serial)
        .manufacturer("Bench Maker")
        .product("USB bridge")
        .config(kStart)
        .latch(kStartLatch)
        .inputLevels(kStartInputs);
}

// The commands the chip received, each without its "chip VID:PID: " prefix.
inline std::vector<std::string> commandsSeen(const simchip::Chip& chip) {
    std::vector<std::string> commands;
    for (const std::string& line : chip.log()) {
        const std::size_t at = line.find(": ");
        commands.push_back(at == std::string::npos ? line : line.substr(at + 2));
    }
    return commands;
}

class Cli : public ::testing::Test {
  protected:
    simchip::ScopedBus bus;
};

// A test with a folder of its own for the files it gives the tool, readable by any user (a test that runs
// the tool as another user reads in it too).
class WithFiles : public Cli {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/kelvaro-cli-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        chmod(dir.c_str(), 0755);
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    std::string write(const std::string& name, const std::string& text) {
        const std::string file = dir + "/" + name;
        std::ofstream(file) << text;
        return file;
    }
    std::string dir;
};

}  // namespace clitest
