// How the program meets its device library at start, and what the shipped library exposes.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "shell_command.h"
#include "simchip.h"
#include "unit1.h"

namespace {

namespace fs = std::filesystem;

// What a command printed, standard error and output together, and how it ended.
struct Outcome {
    int exitCode = -1;
    std::string output;
};

Outcome run(const std::string& command) {
    const ShellOutcome shell = runShell(command, true);
    return {shell.exitCode, shell.out};
}

TEST(Startup, WithoutTheDeviceLibraryTheProgramDoesNotStart) {
    if (run("/sbin/ldconfig -p").output.find(DLLNAME) != std::string::npos) {
        GTEST_SKIP() << DLLNAME << " is installed system-wide, so any copy of the program finds it";
    }
    // A copy outside the build tree: its relative run path then leads to no library.
    const fs::path dir = fs::temp_directory_path() / ("kelvaro-startup-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const fs::path copy = dir / "Kelvaro";
    fs::copy_file(KELVARO_EXE, copy, fs::copy_options::overwrite_existing);

    const Outcome outcome =
        run("env -u LD_LIBRARY_PATH -u LD_PRELOAD QT_QPA_PLATFORM=offscreen timeout 20 " + copy.string());
    fs::remove_all(dir);

    EXPECT_NE(outcome.exitCode, 0);
    EXPECT_NE(outcome.exitCode, 124) << "the program started and ran instead of stopping";
    EXPECT_NE(outcome.output.find(DLLNAME), std::string::npos) << outcome.output;
}

// Under AddressSanitizer its runtime must come first of all preloaded libraries.
std::string sanitizerRuntime() {
#if defined(__SANITIZE_ADDRESS__)
    const Outcome where = run("g++ -print-file-name=libasan.so");
    return where.output.substr(0, where.output.find('\n')) + ":";
#else
    return "";
#endif
}

// The real program, with "Configure and Connect" pressed once by a preloaded hook that first reports
// the window ("window: ..." and "application: ..." lines). `launcher` goes before the program: an
// environment for it, or the wrapper that runs it on the simulated chip.
Outcome pressConfigure(const std::string& launcher, const std::string& arguments = "") {
    // Only the program gets the hook, not the timeout or the wrapper that start it.
    return run("timeout 20 env -u QT_STYLE_OVERRIDE QT_QPA_PLATFORM=offscreen " + launcher +
               " env LD_PRELOAD=" + sanitizerRuntime() + PRESS_CONFIGURE_HOOK " " KELVARO_EXE " " +
               arguments);
}

// The wrapper, told which build tree this test belongs to (make test-sanitize builds another).
std::string simulated() {
    return "BUILD=" + fs::path(SIMULATED_HIDAPI).parent_path().parent_path().string() + " " SIMULATED_WRAPPER;
}

// The line of the hook's report that starts with `prefix`, or "" when there is none.
std::string reportLine(const Outcome& outcome, const std::string& prefix) {
    std::istringstream lines(outcome.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            return line;
        }
    }
    return "";
}

TEST(Startup, ADeviceLibraryLackingAnOperationStopsTheStartBeforeAnyWindow) {
    const Outcome outcome =
        pressConfigure("env LD_LIBRARY_PATH=" + fs::path(LIBRARY_WITHOUT_WRITEPORT).parent_path().string());
    EXPECT_NE(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.exitCode, 124) << "the program started and ran instead of stopping";
    EXPECT_NE(outcome.output.find("undefined symbol: WritePort"), std::string::npos) << outcome.output;
    EXPECT_EQ(reportLine(outcome, "window:"), "") << "the window opened\n" << outcome.output;
    EXPECT_EQ(outcome.output.find("status="), std::string::npos) << outcome.output;
}

TEST(Startup, QtsOwnCommandLineOptionsChangeNothing) {
    simchip::Bus::reset();  // one chip fresh from the factory, on this test's own bus
    const fs::path styleSheet = fs::temp_directory_path() / ("kelvaro-" + std::to_string(getpid()) + ".qss");
    { std::ofstream(styleSheet) << "QWidget { color: red; }\n"; }
    const Outcome plain = pressConfigure(simulated());
    const Outcome withOptions = pressConfigure(
        simulated(), "-reverse -style windows -stylesheet " + styleSheet.string() + " -platform minimal");
    fs::remove(styleSheet);

    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    EXPECT_EQ(withOptions.exitCode, 0) << withOptions.output;
    const std::string window = reportLine(plain, "window:");
    EXPECT_NE(window.find(" direction=left-to-right "), std::string::npos) << window;
    EXPECT_NE(window.find(" stylesheet=none platform=offscreen"), std::string::npos) << window;
    EXPECT_EQ(reportLine(withOptions, "window:"), window);
    EXPECT_NE(withOptions.output.find("status=Connected\n"), std::string::npos) << withOptions.output;
}

TEST(Startup, TheDesktopKnowsTheProgramByItsEntryAndItsFileName) {
    const Outcome outcome = pressConfigure(simulated());
    // The name, and with it the message boxes' title, stays the executable's file name; the window carries
    // the desktop entry's id.
    const std::string name = fs::path(KELVARO_EXE).filename().string();
    EXPECT_EQ(reportLine(outcome, "application:"),
              "application: name=" + name + " display=" + name + " desktop=io.github.kelvaro.Kelvaro")
        << outcome.output;
}

// The entries of a binary's run path (RUNPATH or RPATH), empty ones included.
std::vector<std::string> runPathEntries(const std::string& binary) {
    const Outcome dynamic = run("readelf -d " + binary);
    EXPECT_EQ(dynamic.exitCode, 0) << dynamic.output;
    std::vector<std::string> entries;
    std::istringstream lines(dynamic.output);
    for (std::string line; std::getline(lines, line);) {
        const auto open = line.find("Library r");
        if (open == std::string::npos) {
            continue;
        }
        const auto from = line.find('[', open) + 1;
        const std::string path = line.substr(from, line.rfind(']') - from);
        for (std::size_t start = 0;;) {
            const auto colon = path.find(':', start);
            entries.push_back(path.substr(start, colon - start));
            if (colon == std::string::npos) {
                break;
            }
            start = colon + 1;
        }
    }
    return entries;
}

TEST(Startup, NoBinaryOfTheBuildSearchesARelativeDirectory) {
    std::ifstream list(BINARY_LIST);
    std::vector<std::string> binaries;
    for (std::string path; std::getline(list, path);) {
        if (!path.empty()) {
            binaries.push_back(path);
        }
    }
    ASSERT_NE(std::find(binaries.begin(), binaries.end(), KELVARO_EXE), binaries.end()) << BINARY_LIST;
    for (const std::string& binary : binaries) {
        for (const std::string& entry : runPathEntries(binary)) {
            // An empty entry, ".", or any other relative one is searched from the current directory.
            EXPECT_TRUE(entry.starts_with('/') || entry.starts_with("$ORIGIN") ||
                        entry.starts_with("${ORIGIN}"))
                << binary << " has the run path entry '" << entry << "'";
        }
    }
}

// What `make demo` runs: the real program through the wrapper, here on this test's own bus holding one
// chip fresh from the factory.
TEST(Startup, TheDemoConfiguresTheSimulatedChipAndLogsIt) {
    simchip::Bus::reset();
    const Outcome outcome = pressConfigure(simulated());
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    const std::vector<std::string> expected{
        "chip 04D8:00DF: configure io_map=0b00000000 baud=9600 rx_led=off tx_led=off flow=off",
        "chip 04D8:00DF: read_all",
        "chip 04D8:00DF: pins set=0b00000000 clear=0b11111111 port=0b00000000",
    };
    for (const std::string& line : expected)
        EXPECT_NE(outcome.output.find(line + "\n"), std::string::npos) << line << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find("status=Connected\n"), std::string::npos) << outcome.output;

    const std::vector<simchip::Chip> chips = simchip::Bus::devices();
    ASSERT_EQ(chips.size(), 1U);
    EXPECT_EQ(chips[0].log(), expected);
    EXPECT_EQ(chips[0].state().config, (simchip::Config{.ioMap = 0x00, .divisor = 1249}));
    EXPECT_EQ(chips[0].state().latch, 0x00);
}

// The loader takes the stand-in for hidapi only through the wrapper; without it, the system's.
TEST(Startup, TheWrapperPutsTheStandInBelowTheShippedLibrary) {
    const std::string standIn = fs::canonical(SIMULATED_HIDAPI).parent_path().string();
    for (const std::string& file : {std::string(KELVARO_EXE), std::string(SHIPPED_LIBRARY)}) {
        const Outcome wrapped = run(simulated() + " ldd " + file);
        EXPECT_NE(wrapped.output.find("libhidapi-hidraw.so.0 => " + standIn + "/libhidapi-hidraw.so.0"),
                  std::string::npos)
            << wrapped.output;
        const Outcome plain = run("env -u LD_LIBRARY_PATH ldd " + file);
        EXPECT_NE(plain.output.find("libhidapi-hidraw.so.0 => /"), std::string::npos) << plain.output;
        EXPECT_EQ(plain.output.find(standIn), std::string::npos) << plain.output;
    }
}

TEST(Startup, TheShippedProgramWithNoChipSaysNotConnected) {
    for (const auto& entry : fs::directory_iterator("/dev")) {
        if (entry.path().filename().string().starts_with("hidraw")) {
            GTEST_SKIP() << "a HID device is attached here; it might be a chip";
        }
    }
    const Outcome outcome = pressConfigure("env -u LD_LIBRARY_PATH");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("status=Not Connected\n"), std::string::npos) << outcome.output;
    EXPECT_EQ(outcome.output.find("chip "), std::string::npos) << "nothing simulated in the shipped build";
}

// The functions that the library's public header marks for export: the name before the parenthesis
// that follows each declaration that starts with SIMPLEIO_API.
std::set<std::string> declaredExports() {
    std::ifstream header(SIMPLEIO_HEADER);
    const std::string text((std::istreambuf_iterator<char>(header)), std::istreambuf_iterator<char>());
    std::set<std::string> names;
    const std::string marker = "\nSIMPLEIO_API ";
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
        const auto open = text.find('(', at);
        auto end = open;
        while (end > at && std::isspace(static_cast<unsigned char>(text[end - 1]))) {
            --end;
        }
        auto begin = end;
        while (begin > at &&
               (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_')) {
            --begin;
        }
        names.insert(text.substr(begin, end - begin));
    }
    return names;
}

TEST(Startup, TheShippedLibraryExportsOnlyItsOperations) {
    const Outcome symbols = run("nm -D --defined-only --format=just-symbols " + std::string(SHIPPED_LIBRARY));
    ASSERT_EQ(symbols.exitCode, 0) << symbols.output;
    std::set<std::string> exported;
    std::istringstream lines(symbols.output);
    for (std::string name; std::getline(lines, name);) {
        exported.insert(name);
    }
    const std::set<std::string> declared = declaredExports();
    for (const char* operation : {"InitMCP2200", "ConfigureMCP2200", "SetPin", "ClearPin", "WritePort"}) {
        EXPECT_TRUE(declared.contains(operation)) << operation;
    }
    EXPECT_EQ(exported, declared);
    const Outcome linked = run("ldd " + std::string(SHIPPED_LIBRARY));
    EXPECT_NE(linked.output.find("libhidapi-hidraw"), std::string::npos) << linked.output;

    const Outcome program = run("ldd " + std::string(KELVARO_EXE));
    EXPECT_NE(program.output.find(std::string(DLLNAME) + " => " +
                                  fs::canonical(fs::path(SHIPPED_LIBRARY).parent_path()).string()),
              std::string::npos)
        << "the program binds the shipped build\n"
        << program.output;
}

}  // namespace
