// What kelvaro-cli says about itself agrees with the man page, the bash completion and the README: the
// help names nothing the man page leaves out, the completion offers exactly the options the help lists,
// and the README's session prints what the tool really prints.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test.h"

namespace {

using namespace clitest;

// Every command with a help of its own, eeprom's included, in the order that the completion offers them.
const std::vector<std::string> kCommands{
    "list",        "show",  "configure", "set",         "clear",        "port",
    "get",         "write", "eeprom",    "eeprom read", "eeprom write", "eeprom save",
    "eeprom load", "tty",   "watch",     "doctor",      "session"};

// The commands that follow the tool's name ("eeprom", not "eeprom read").
std::vector<std::string> topLevelCommands() {
    std::vector<std::string> commands;
    for (const std::string& command : kCommands)
        if (command.find(' ') == std::string::npos)
            commands.push_back(command);
    return commands;
}

std::string fileText(const char* path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The long options a help text names, in order of first mention.
std::set<std::string> longOptions(const std::string& help) {
    std::set<std::string> options;
    for (std::size_t at = help.find("--"); at != std::string::npos; at = help.find("--", at + 2)) {
        std::size_t end = at + 2;
        while (end < help.size() &&
               (std::islower(static_cast<unsigned char>(help[end])) || (help[end] == '-' && end > at + 2)))
            ++end;
        if (end > at + 2)
            options.insert(help.substr(at, end - at));
    }
    return options;
}

Result help(const std::string& command) {
    Args args;
    std::istringstream words(command);
    for (std::string word; words >> word;)
        args.push_back(word);
    args.push_back("--help");
    return clitest::run(args);
}

TEST(CliHelp, EveryCommandAndOptionOfTheHelpIsInTheManPage) {
    const std::string man = fileText(KELVARO_CLI_MAN_PAGE);
    ASSERT_FALSE(man.empty());
    std::vector<std::string> all{""};
    all.insert(all.end(), kCommands.begin(), kCommands.end());
    for (const std::string& command : all) {
        const Result result = help(command);
        ASSERT_EQ(result.status, 0) << command << ": " << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_NE(result.out.find("Usage: kelvaro-cli " + command), std::string::npos) << result.out;
        EXPECT_EQ(result.out.find("\n\n\n"), std::string::npos) << "a run of blank lines:\n" << result.out;
        if (!command.empty()) {
            EXPECT_NE(man.find("\n.B kelvaro-cli " + command), std::string::npos) << command;
            // Each command's help shows the options that every command takes.
            for (const char* common : {"--id VID:PID", "--serial S", "--path NODE", "--json"})
                EXPECT_NE(result.out.find(common), std::string::npos)
                    << command << " --help lacks " << common;
        }
        // Each long option, as the man page spells it in roff (\- for each dash).
        for (const std::string& option : longOptions(result.out)) {
            std::string roff;
            for (const char ch : option)
                roff += ch == '-' ? std::string("\\-") : std::string(1, ch);
            EXPECT_NE(man.find(roff), std::string::npos) << option << " (from " << command << " --help)";
        }
    }
}

TEST(CliHelp, ManPageNamesTheInstalledRuleAndTheWindow) {
    const std::string man = fileText(KELVARO_CLI_MAN_PAGE);
    EXPECT_NE(man.find(".SH FILES\n.TP\n.I /usr/lib/udev/rules.d/60-kelvaro.rules"), std::string::npos);
    const std::string seeAlso = man.substr(man.find(".SH SEE ALSO"));
    EXPECT_NE(seeAlso.find(".BR Kelvaro (1)"), std::string::npos) << seeAlso;
}

TEST(CliHelp, VersionSaysWhatTheToolIs) {
    const Result result = clitest::run({"--version"});
    ASSERT_EQ(result.status, 0);
    EXPECT_EQ(result.out.rfind("kelvaro-cli 1.", 0), 0U) << result.out;
    EXPECT_NE(result.out.find("MCP2200"), std::string::npos) << result.out;
}

// ---- bash completion

// What the completion offers for a command line whose last word is being typed, run in `dir`.
std::vector<std::string> completed(const std::string& line, const std::string& dir = ".") {
    std::string script =
        "cd '" + dir + "' || exit 1\nsource '" KELVARO_CLI_COMPLETION "'\nCOMP_WORDS=(" + line + ")\n";
    if (!line.empty() && line.back() == ' ')
        script += "COMP_WORDS+=('')\n";
    script += "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n_kelvaro_cli\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    clitest::Options options;
    options.program = "/bin/bash";
    const Result result = clitest::run({"--norc", "-c", script}, options);
    EXPECT_EQ(result.status, 0) << result.err;
    std::vector<std::string> words;
    std::istringstream in(result.out);
    for (std::string word; std::getline(in, word);)
        if (!word.empty())
            words.push_back(word);
    return words;
}

TEST(CliCompletion, OffersExactlyTheOptionsOfEachCommandsHelp) {
    std::vector<std::string> all{""};
    all.insert(all.end(), kCommands.begin(), kCommands.end());
    for (const std::string& command : all) {
        const std::vector<std::string> offered =
            completed("kelvaro-cli " + command + (command.empty() ? "-" : " -"));
        EXPECT_EQ(std::set<std::string>(offered.begin(), offered.end()), longOptions(help(command).out))
            << "kelvaro-cli " << command;
    }
}

struct CompletionCase {
    const char* line;
    std::vector<std::string> offered;
};

TEST(CliCompletion, OffersCommandsValuesAndPins) {
    const CompletionCase cases[] = {
        {"kelvaro-cli ", topLevelCommands()},
        {"kelvaro-cli t", {"tty"}},
        {"kelvaro-cli eeprom ", {"read", "write", "save", "load"}},
        {"kelvaro-cli --serial A1 eeprom --json s", {"save"}},
        {"kelvaro-cli eeprom read 0x10 ", {}},
        {"kelvaro-cli eeprom write 0x10 ", {}},
        {"kelvaro-cli write GP", {"GP0=", "GP1=", "GP2=", "GP3=", "GP4=", "GP5=", "GP6=", "GP7="}},
        // bash splits GP3=1 at the "=" into three words.
        {"kelvaro-cli write GP3 = ", {"0", "1"}},
        {"kelvaro-cli con", {"configure"}},
        {"kelvaro-cli --serial A1 s", {"show", "set", "session"}},
        {"kelvaro-cli configure --rx-led ", {"off", "on", "toggle", "blink-slow", "blink-fast"}},
        {"kelvaro-cli configure --blink-speed s", {"slow"}},
        {"kelvaro-cli configure --flow ", {"none", "rts-cts"}},
        {"kelvaro-cli configure --invert o", {"on", "off"}},
        {"kelvaro-cli configure --baud ", {}},
        {"kelvaro-cli set 3 ",
         {"0", "1", "2", "3", "4", "5", "6", "7", "GP0", "GP1", "GP2", "GP3", "GP4", "GP5", "GP6", "GP7"}},
        {"kelvaro-cli get G", {"GP0", "GP1", "GP2", "GP3", "GP4", "GP5", "GP6", "GP7"}},
        {"kelvaro-cli watch GP3 GP", {"GP0", "GP1", "GP2", "GP3", "GP4", "GP5", "GP6", "GP7"}},
        {"kelvaro-cli watch --count ", {}},
        {"kelvaro-cli watch --time ", {"relative", "epoch", "iso"}},
        {"kelvaro-cli show ", {}},
    };
    for (const CompletionCase& c : cases)
        EXPECT_EQ(completed(c.line), c.offered) << c.line;
}

// A file name with spaces is offered as one word, quoted as the shell reads it back; a directory with
// its slash, so the name goes on into it.
TEST(CliCompletion, OffersFileNamesWhole) {
    char pattern[] = "/tmp/kelvaro-cli-complete-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    std::ofstream(dir + "/my chip.json") << "{}";
    std::ofstream(dir + "/other.json") << "{}";
    std::filesystem::create_directory(dir + "/saved chips");
    const CompletionCase cases[] = {
        {"kelvaro-cli configure --from m", {"my\\ chip.json"}},
        {"kelvaro-cli configure --from s", {"saved\\ chips/"}},
        {"kelvaro-cli configure --from o", {"other.json"}},
        {"kelvaro-cli configure --from x", {}},
    };
    for (const CompletionCase& c : cases)
        EXPECT_EQ(completed(c.line, dir), c.offered) << c.line;
    std::filesystem::remove_all(dir);
}

class CliBus : public Cli {};

// The completion runs the tool as typed: here, the build's, on this test's bus. A serial number with a
// space stays one word, and the ids given on the line choose the chips.
TEST_F(CliBus, CompletionOffersTheSerialNumbersPresent) {
    simchip::Attached a1 = chipLike("A 1").plug();
    simchip::Attached b2 = chipLike("B2").plug();
    simchip::Attached c3 = chipLike("C3").ids(0x04D8, 0x00E0).plug();
    const CompletionCase cases[] = {
        {"'" KELVARO_CLI "' show --serial ''", {"A\\ 1", "B2"}},
        {"'" KELVARO_CLI "' show --serial A", {"A\\ 1"}},
        {"'" KELVARO_CLI "' --id 04D8:00E0 show --serial ''", {"C3"}},
        {"'" KELVARO_CLI "' show --id=04d8:00e0 --serial ''", {"C3"}},
        {"'" KELVARO_CLI "' --id 1234:5678 show --serial ''", {}},
    };
    for (const CompletionCase& c : cases)
        EXPECT_EQ(completed(c.line), c.offered) << c.line;
}

// ---- the README's session, run

struct SessionStep {
    std::string command;  // as typed after "$ "
    std::vector<std::string> printed;
};

constexpr std::string_view kReadmeTool = "scripts/simulated build/kelvaro-cli";

// The indented "$ scripts/simulated build/kelvaro-cli ..." lines of the README's Command line section (a
// session's with its input piped in before the tool), each with the lines it printed.
std::vector<SessionStep> readmeSession() {
    const std::string readme = fileText(KELVARO_README);
    const std::size_t start = readme.find("\n## Command line\n");
    const std::size_t end = readme.find("\n## ", start + 1);
    std::istringstream section(readme.substr(start, end - start));
    std::vector<SessionStep> steps;
    bool inSession = false;
    for (std::string line; std::getline(section, line);) {
        if (line.rfind("    $ ", 0) == 0 && line.find(kReadmeTool) != std::string::npos) {
            steps.push_back({line.substr(6), {}});
            inSession = true;
        } else if (inSession && line.rfind("    ", 0) == 0) {
            steps.back().printed.push_back(line.substr(4));
        } else {
            inSession = false;
        }
    }
    return steps;
}

// A watch's time stamps differ from run to run.
std::string untimed(const std::string& line) {
    std::size_t digits = 0;
    while (digits < line.size() &&
           (std::isdigit(static_cast<unsigned char>(line[digits])) || line[digits] == '.'))
        ++digits;
    return digits > 0 && line.compare(digits, 2, "  ") == 0 && line.find('.') < digits
               ? "T" + line.substr(digits)
               : line;
}

TEST_F(CliBus, TheReadmeSessionPrintsWhatTheToolPrints) {
    simchip::Bus::factoryChip();
    const std::vector<SessionStep> steps = readmeSession();
    ASSERT_GE(steps.size(), 8U) << "no session found in the README";
    std::set<std::string> covered;
    char pattern[] = "/tmp/kelvaro-cli-readme-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string dir = pattern;
    for (const SessionStep& step : steps) {
        // Run as typed, in a directory of its own, with the build's tool in place of the wrapper's.
        std::string command = step.command;
        const std::size_t tool = command.find(kReadmeTool);
        command.replace(tool, kReadmeTool.size(), KELVARO_CLI);
        clitest::Options options;
        options.program = "/bin/sh";
        const Result result = clitest::run({"-c", "cd '" + dir + "' && " + command}, options);
        std::istringstream words(step.command.substr(tool));
        std::string word;
        words >> word >> word >> word;
        covered.insert(word);
        // The chip's log and the tool's notes come on standard error, the rest on standard output.
        std::string out, err;
        for (const std::string& line : step.printed)
            (line.rfind("chip 04D8:00DF: ", 0) == 0 || line.rfind("kelvaro-cli: ", 0) == 0 ? err : out) +=
                untimed(line) + "\n";
        std::string actual;
        std::istringstream printed(result.out);
        for (std::string line; std::getline(printed, line);)
            actual += untimed(line) + "\n";
        EXPECT_EQ(actual, out) << "$ " << step.command;
        EXPECT_EQ(result.err, err) << "$ " << step.command;
    }
    std::filesystem::remove_all(dir);
    // The simulated chip has no sysfs, so tty has no port to show there.
    for (const std::string& command : topLevelCommands())
        if (command != "doctor" && command != "clear" && command != "tty") {
            EXPECT_TRUE(covered.count(command) > 0) << "the README's session does not run " << command;
        }
}

}  // namespace
