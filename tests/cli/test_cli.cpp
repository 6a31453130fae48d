// kelvaro-cli, the real binary, over the simulated bus: what each command does to the chip, sends and
// prints, which chip it talks to, how it refuses a bad command line (2) and reports a failing device (1).
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli_test.h"

namespace {

using namespace std::chrono_literals;
using namespace clitest;

// ---- what each command does to the chip, sends and prints

struct EffectCase {
    const char* name;
    Args args;
    std::string out;  // the whole of standard output; {node} is the chip's node
    // The configuration expected afterwards, compared as a whole: kStart where the command changes
    // none of it, otherwise kStart with the named fields altered by with(). A setting changed by
    // accident therefore fails the case, even if the output looks right.
    Config config;
    // Latch rows start from 0x81, so the bits of GP7 and GP0 are high. Setting GP3 adds 0x08 and
    // gives 0x89; clearing GP0 and GP7 removes 0x81 and gives 0x00. port covers all eight pins,
    // with its value as the set mask and the complement as the clear mask: 0x5A sets 0b01011010,
    // clears 0b10100101 and leaves 0x5A.
    std::optional<std::uint8_t> latch;  // unset: not the command's business
    // Order and number count. set, clear and write begin with read_all because their notes depend
    // on the pins' directions and functions, while port sends its report straight away. With
    // --dry-run port sends nothing at all, and the others still read.
    std::vector<std::string> sent;      // the commands the chip received, each the start of its log line
    std::string err = "";               // the whole of standard error
};

// Cases show by name in test output.
void PrintTo(const EffectCase& c, std::ostream* os) {
    *os << c.name;
}

// Each case gets a new fixture and so a bus of its own from Cli. The chips are locals of the test
// body, so they are destroyed before the bus they are plugged into.
class Effects : public Cli, public ::testing::WithParamInterface<EffectCase> {};

// Runs one command line against a chip in the kStart state, then compares the exit status, both
// output streams, the configuration, the latch, the chip's command log and a bystander device that
// shares the vendor id.
TEST_P(Effects, CommandChangesOnlyWhatItNames) {
    const EffectCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    // A device of another product of the same vendor, which must never receive a report.
    simchip::Attached other = simchip::Builder().kind(simchip::Kind::Keyboard).ids(0x04D8, 0x0001).plug();

    const Result result = clitest::run(c.args);

    // The status is asserted first, and the test ends here if it is wrong, because a failed
    // command would make later comparisons fail too and bury the cause.
    ASSERT_EQ(result.status, 0) << describe(c.args, result);
    EXPECT_EQ(result.err, c.err);
    EXPECT_EQ(result.out, fill(c.out, {{"node", chip->state().path}}));
    EXPECT_EQ(chip->state().config, c.config);
    if (c.latch) {
        EXPECT_EQ(chip->state().latch, *c.latch);
    }
    const std::vector<std::string> seen = commandsSeen(*chip);
    // The sizes must match before the loop, which indexes c.sent by the positions of seen. This
    // also catches an additional report, which comparing the prefixes alone would miss.
    ASSERT_EQ(seen.size(), c.sent.size()) << ::testing::PrintToString(seen);
    for (std::size_t i = 0; i < seen.size(); ++i) {
        // rfind with position 0 can match only at the start, so this is a starts-with test. The
        // entry "configure " accepts whatever arguments follow, since their effect was already
        // compared through the configuration, whereas the "pins" entries spell out both masks.
        EXPECT_EQ(seen[i].rfind(c.sent[i], 0), 0U) << seen[i] << " is not " << c.sent[i];
    }
    EXPECT_EQ(other->state().counters.reportsWritten, 0U);
}

// Statics of one file are initialised from top to bottom, and kEffects copies this string along
// with kConfigureSent and kRateNote. They must stay above it, or the table would copy strings that
// are not built yet. The {node} passed in is the placeholder that the test fills.
const std::string kShowStart = benchchip::showText("{node}");

// The last line on standard output of a configure that was sent; a dry run ends in lines of its
// own instead. It is a plain char pointer, so the rows wrap the literal before it in std::string
// to be able to add the two.
constexpr const char* kConfirmed = "configured {node}; the chip's read-back confirms it\n";
// Read before, then CONFIGURE and the read-back that confirms it, which is what configure prints: one
// CONFIGURE and two READ_ALL, no more.
const std::vector<std::string> kConfigureSent{"read_all", "configure ", "read_all"};
// Starts with a space because a pin's name goes before it: note("GP7") + kInputNote reads
// "kelvaro-cli: note: GP7 is an input: ...". It ends with a newline, so the notes for several pins
// can be joined into the whole of standard error.
constexpr const char* kInputNote =
    " is an input: the latch is written and drives the pin once it is an output (configure --io-map); until "
    "then its level is what drives it from outside\n";

// Adds the prefix but no newline, so the text passed in, or whatever is appended to the result,
// has to bring its own.
std::string note(const std::string& text) {
    return "kelvaro-cli: note: " + text;
}

// A note, like every note, on standard error.
const std::string kRateNote = note(
    "the chip runs at 115385 baud for the 115200 asked (0.16% fast): 12 MHz / (103 + 1) is the nearest rate "
    "its clock divides to\n");

// The numbers follow from kStart: io map 0b11110000, where 1 is an input, latch 0x81 and divisor
// 39998. The rate is 12 MHz / (divisor + 1), so 9600 baud has the exact divisor 1249, while 115200
// gets 103, which gives 12000000 / 104 = 115385 and the rate note. $2580 and 0x1C200 are the same
// two rates in hex. With io map 0b00001111, pins 7 to 4 show their latch bits 1000 and pins 3 to 0
// show the outside levels, all low, hence pin levels 0b10000000.
const EffectCase kEffects[] = {
    {"ConfigureIoMapAndBaudSaysTheRateTheChipRuns",
     {"configure", "--io-map", "00001111", "--baud", "115200"},
     // GP7 turns output and shows its latch, GP0 turns input and shows what drives it.
     std::string("io map      0b11110000 -> 0b00001111\n"
                 "baud rate   300 (divisor 39998) -> 115385 (divisor 103)\n"
                 "pin levels  0b00100001 -> 0b10000000\n") +
         kConfirmed,
     with(kStart, [](Config& c) { c.ioMap = 0x0F, c.divisor = 103; }),
     {},
     kConfigureSent,
     kRateNote},
    {"ConfigureBaudInHexAsTheWindowReadsIt",
     {"configure", "--baud", "$2580"},
     std::string("baud rate  300 (divisor 39998) -> 9600 (divisor 1249)\n") + kConfirmed,
     with(kStart, [](Config& c) { c.divisor = 1249; }),
     {},
     kConfigureSent},
    {"ConfigureBaudIn0xHex",
     {"configure", "--baud", "0x1C200"},
     std::string("baud rate  300 (divisor 39998) -> 115385 (divisor 103)\n") + kConfirmed,
     with(kStart, [](Config& c) { c.divisor = 103; }),
     {},
     kConfigureSent,
     kRateNote},
    {"ConfigureBlinkSlowIsOnWithTheSharedSpeed",
     {"configure", "--tx-led", "blink-slow"},
     std::string("tx led       off -> on\nblink speed  fast -> slow  (both LEDs)\n") + kConfirmed,
     with(kStart, [](Config& c) { c.altPins |= bits::kTxLed, c.altOptions |= bits::kLedSlow; }),
     {},
     kConfigureSent},
    {"ConfigureBlinkFastIsOnAtTheFastSpeed",
     {"configure", "--tx-led", "blink-fast"},
     std::string("tx led       off -> on\nblink speed  fast (unchanged)  (both LEDs)\n") + kConfirmed,
     with(kStart, [](Config& c) { c.altPins |= bits::kTxLed; }),
     {},
     kConfigureSent},
    {"ConfigureBlinkSpeedAlone",
     {"configure", "--blink-speed", "slow"},
     std::string("blink speed  fast -> slow  (both LEDs)\n") + kConfirmed,
     with(kStart, [](Config& c) { c.altOptions |= bits::kLedSlow; }),
     {},
     kConfigureSent},
    {"ConfigureRxLedFlowInvert",
     {"configure", "--rx-led", "off", "--flow", "none", "--invert", "on"},
     std::string("rx led  toggle -> off\nflow    rts-cts -> none\ninvert  off -> on\n") + kConfirmed,
     with(kStart, [](Config& c) { c.altPins = 0x00, c.altOptions = bits::kInvert; }),
     {},
     kConfigureSent},
    {"ConfigureUsbcfgAndSspnd",
     {"configure", "--usbcfg", "on", "--sspnd", "on"},
     std::string("usbcfg  off -> on\nsspnd   off -> on\n") + kConfirmed,
     with(kStart, [](Config& c) { c.altPins |= bits::kUsbcfg | bits::kSspnd; }),
     {},
     kConfigureSent},
    {"ConfigureDefaultOutputs",
     {"configure", "--default-outputs", "0b00001111"},
     std::string("default outputs  0b10100101 -> 0b00001111\n") + kConfirmed,
     with(kStart, [](Config& c) { c.defaultOutputs = 0x0F; }),
     {},
     kConfigureSent},
    {"ConfigureToWhatItHolds",
     {"configure", "--flow", "rts-cts"},
     std::string("flow  rts-cts (unchanged)\n") + kConfirmed,
     kStart,
     {},
     kConfigureSent},
    // The report as docs/hid-reports.md lays it out: io map, alternate pins, default outputs, alternate options,
    // divisor high and low.
    {"ConfigureDryRunPrintsTheReportAndSendsNothing",
     {"configure", "--io-map", "00001111", "--dry-run"},
     "io map  0b11110000 -> 0b00001111\n"
     "dry run: would send CONFIGURE 10 00 00 00 0f 08 a5 81 9c 3e 00 00 00 00 00 00\n"
     "dry run: nothing sent to {node}\n",
     kStart,
     kStartLatch,
     {"read_all"}},
    {"SetOnePin", {"set", "3"}, "", kStart, 0x89, {"read_all", "pins set=0b00001000 clear=0b00000000"}},
    {"SetByName", {"set", "GP2"}, "", kStart, 0x85, {"read_all", "pins set=0b00000100 clear=0b00000000"}},
    {"SetAfterTheEndOfOptions",
     {"--serial", "A1", "set", "--", "2"},
     "",
     kStart,
     0x85,
     {"read_all", "pins set=0b00000100 clear=0b00000000"}},
    {"SetSeveralPinsInOneReport",
     {"set", "2", "3", "1"},
     "",
     kStart,
     0x8F,
     {"read_all", "pins set=0b00001110 clear=0b00000000"}},
    {"ClearSeveralPinsInOneReportSaysWhatAnInputKeeps",
     {"clear", "0", "7"},
     "",
     kStart,
     0x00,
     {"read_all", "pins set=0b00000000 clear=0b10000001"},
     note("GP7") + kInputNote},
    {"SetAPinTakenByAnLed",
     {"--id", "04d8:00df", "set", "6"},
     "",
     kStart,
     0xC1,
     {"read_all", "pins set=0b01000000 clear=0b00000000"},
     note(
         "GP6 is taken by the rx LED: the latch is written, but the pin follows the function until configure "
         "--rx-led off frees it\n")},
    {"SetDryRun",
     {"set", "3", "4", "--dry-run"},
     "dry run: would send SET_CLEAR_OUTPUT 08 00 00 00 00 00 00 00 00 00 00 18 00 00 00 00\n"
     "dry run: nothing sent to {node}\n",
     kStart,
     kStartLatch,
     {"read_all"},
     note("GP4") + kInputNote},
    {"PortHex", {"port", "0x5A"}, "", kStart, 0x5A, {"pins set=0b01011010 clear=0b10100101"}},
    // Pins at mixed levels in one report, read first for the notes that set and clear print; a pin named
    // twice at one level is one pin.
    {"WriteHighAndLowInOneReport",
     {"write", "GP3=1", "4=0", "GP0=0", "3=1"},
     "",
     kStart,
     0x88,
     {"read_all", "pins set=0b00001000 clear=0b00010001"},
     note("GP4") + kInputNote},
    {"WriteNotesEachPinThatTheLatchDoesNotDrive",
     {"write", "GP7=1", "6=1", "1=1", "0=0"},
     "",
     kStart,
     0xC2,
     {"read_all", "pins set=0b11000010 clear=0b00000001"},
     note(
         "GP6 is taken by the rx LED: the latch is written, but the pin follows the function until configure "
         "--rx-led off frees it\n") +
         note("GP7") + kInputNote},
    {"WriteDryRun",
     {"write", "GP7=0", "2=1", "--dry-run"},
     "dry run: would send SET_CLEAR_OUTPUT 08 00 00 00 00 00 00 00 00 00 00 04 80 00 00 00\n"
     "dry run: nothing sent to {node}\n",
     kStart,
     kStartLatch,
     {"read_all"},
     note("GP7") + kInputNote},
    {"PortDollarHex", {"port", "$A5"}, "", kStart, 0xA5, {"pins set=0b10100101 clear=0b01011010"}},
    {"PortBinary", {"port", "0b00111100"}, "", kStart, 0x3C, {"pins set=0b00111100 clear=0b11000011"}},
    {"PortDecimal", {"port", "165"}, "", kStart, 0xA5, {"pins set=0b10100101 clear=0b01011010"}},
    {"PortZero", {"port", "0"}, "", kStart, 0x00, {"pins set=0b00000000 clear=0b11111111"}},
    {"PortDryRun",
     {"port", "0b1", "--dry-run"},
     "dry run: would send SET_CLEAR_OUTPUT 08 00 00 00 00 00 00 00 00 00 00 01 fe 00 00 00\n"
     "dry run: nothing sent to {node}\n",
     kStart,
     kStartLatch,
     {}},
    {"GetInputHigh", {"get", "5"}, "1\n", kStart, kStartLatch, {"read_all"}},
    {"GetInputReadsTheLevelNotTheLatch", {"get", "7"}, "0\n", kStart, kStartLatch, {"read_all"}},
    {"GetOutputReadsItsLatch", {"get", "0"}, "1\n", kStart, kStartLatch, {"read_all"}},
    {"GetSeveralPinsInOneRead", {"get", "0", "3", "GP5"}, "1 0 1\n", kStart, kStartLatch, {"read_all"}},
    {"GetWithTheCommonOptionsFirst",
     {"--serial", "A1", "--json", "get", "5"},
     "{\n  \"device\": {\n    \"path\": \"{node}\",\n    \"vendor_id\": \"04D8\",\n"
     "    \"product_id\": \"00DF\",\n    \"serial_number\": \"A1\",\n    \"manufacturer\": \"Bench Maker\",\n"
     "    \"product\": \"USB bridge\",\n    \"usage_page\": \"FF00\",\n    \"usage\": \"0001\",\n"
     "    \"serial_port\": null,\n    \"driver\": null\n  },\n"
     "  \"pins\": [\n    {\n      \"pin\": 5,\n      \"name\": \"GP5\",\n      \"direction\": \"input\",\n"
     "      \"function\": null,\n      \"level\": 1\n    }\n  ]\n}\n",
     kStart,
     kStartLatch,
     {"read_all"}},
    {"Show", {"show"}, kShowStart, kStart, kStartLatch, {"read_all"}},
    {"ShowWithTheSerialFirst", {"--serial", "A1", "show"}, kShowStart, kStart, kStartLatch, {"read_all"}},
    {"List",
     {"list"},
     "NODE          IDS        SERIAL  MAKER        PRODUCT     PORT  DRIVER\n"
     "{node}  04D8:00DF  A1      Bench Maker  USB bridge  -     -\n",
     kStart,
     kStartLatch,
     {}},
    // Standard output holds rows only: a script reading the table sees none.
    {"ListNothingPrintsNoRow",
     {"list", "--id", "1234:5678"},
     "",
     kStart,
     kStartLatch,
     {},
     "kelvaro-cli: note: no chip with ids 1234:5678 is present\n"},
};

// The case name becomes the end of the test's name, as in
// Cli/Effects.CommandChangesOnlyWhatItNames/SetOnePin. GoogleTest wants such names unique within
// the table and made of letters, digits and underscores, so a new row cannot be called "set-pin".
INSTANTIATE_TEST_SUITE_P(Cli, Effects, ::testing::ValuesIn(kEffects),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(Cli, InputLevelSetThroughTheSimulatorIsWhatGetPrints) {
    simchip::Attached chip = chipLike("A1").plug();
    // GP4 is an input in kStart and its latch bit is 0, so a printed 1 can only come from the
    // level set here. High, low, high covers a change in both directions, and each run is a new
    // process that remembers nothing of the one before.
    for (const bool high : {true, false, true}) {
        chip->setInputLevel(4, high);
        const Result result = clitest::run({"get", "4"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, high ? "1\n" : "0\n");
    }
}

// The value each row of show prints, by its label.
std::map<std::string, std::string> shownSettings(const std::string& show) {
    // Works from the text alone: each complete line is split where two or more spaces stand, the
    // first piece being the label and the second the value. If a label appears twice, the later
    // line wins.
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    // Text after the last newline is not looked at, and an empty output gives an empty map.
    for (std::size_t end = show.find('\n'); end != std::string::npos;
         start = end + 1, end = show.find('\n', start)) {
        const std::string line = show.substr(start, end - start);
        // Two spaces mark the end of a label, since labels such as "baud rate" hold single ones.
        // For the line "baud rate   300 (divisor 39998)" gap is 9, and the value starts at the
        // next character that is not a space. Lines without such a gap are skipped.
        const std::size_t gap = line.find("  ");
        if (gap == std::string::npos)
            continue;
        std::string value = line.substr(line.find_first_not_of(' ', gap));
        // The value ends at two spaces as well, which drops a remark after it: "slow  (both LEDs)"
        // is kept as "slow".
        values[line.substr(0, gap)] = value.substr(0, value.find("  "));
    }
    return values;
}

// What configure says it changed is what show then reads from the chip: the rate the chip runs, the blink
// speed that both LEDs share, and the other LED's mode included.
TEST_F(Cli, ConfigureTellsWhatShowThenReads) {
    simchip::Attached chip = chipLike("A1").plug();
    // The steps run against one chip and build on each other, so their order matters. Blinking
    // starts fast. The second step makes it slow through the rx LED while tx is on, the third
    // turns rx off and leaves the speed alone, and the last makes it fast again. In this way a
    // step that names one LED also changes how the other blinks.
    const std::vector<Args> steps{
        {"configure", "--rx-led", "off", "--tx-led", "on"},
        {"configure", "--rx-led", "blink-slow"},
        {"configure", "--rx-led", "off"},
        {"configure", "--io-map", "00000011", "--baud", "115200", "--tx-led", "toggle"},
        {"configure", "--rx-led", "blink-fast", "--sspnd", "on", "--default-outputs", "11000000"},
    };
    for (const Args& step : steps) {
        // show is read before and after each step, in runs of its own, so the comparison rests on
        // what the chip holds and not on what configure claims.
        const std::map<std::string, std::string> before = shownSettings(clitest::run({"show"}).out);
        const Result configured = clitest::run(step);
        ASSERT_EQ(configured.status, 0) << describe(step, configured);
        const std::map<std::string, std::string> after = shownSettings(clitest::run({"show"}).out);
        for (const auto& [label, value] : after) {
            // Rows that describe the chip and its pins are left out, since configure tells changed
            // levels in a "pin levels" line and not under these labels.
            if (label == "chip" || label == "pin" || label == "direction" || label == "function" ||
                label == "level")
                continue;
            const std::string changed = label + "  ";
            // The newline put before both strings ties the label to the start of a line, the first
            // line included, so "led" would not be found inside "tx led". The position itself is
            // not used, only whether there is one.
            const std::size_t at = ("\n" + configured.out).find("\n" + label + " ");
            // at() throws for a label that the first show did not print, which fails the test
            // instead of letting the row pass. A setting that stayed the same may go unmentioned,
            // but if configure has a line for it, the value followed by "(unchanged)" must be in
            // the output.
            if (before.at(label) == value) {
                if (at != std::string::npos) {
                    EXPECT_NE(configured.out.find(value + " (unchanged)"), std::string::npos)
                        << label << " did not change, yet configure said:\n"
                        << configured.out;
                }
                continue;
            }
            ASSERT_NE(at, std::string::npos) << label << " changed to " << value << " unsaid:\n"
                                             << configured.out;
            // Both halves come from show, so for the baud step the text looked for is "300
            // (divisor 39998) -> 115385 (divisor 103)". This works only while the two commands
            // word a value alike.
            EXPECT_NE(configured.out.find(before.at(label) + " -> " + value), std::string::npos)
                << label << ": " << before.at(label) << " -> " << value << " not in:\n"
                << configured.out;
        }
    }
    // After the first three steps the tx LED still pulses, at the slow speed that rx asked for.
    EXPECT_EQ(chip->state().config.altPins & bits::kTxLed, bits::kTxLed);
}

// A device's own strings are its maker's to choose: none may put an escape sequence on the terminal.
TEST_F(Cli, DeviceTextsReachTheTerminalWithoutControlCharacters) {
    // ESC (1b) and BEL (07) are single bytes and become one '?' each, giving "A?]0;x?". The bytes
    // c2 9b are the UTF-8 form of U+009B, a control character that terminals can take as ESC [,
    // and they count as one character: "Evil?[2J?" ends in one '?', not two. The printable rest of
    // a sequence, such as [2J, stays as text.
    simchip::Attached chip = chipLike("A\x1b]0;x\x07").manufacturer("Evil\x1b[2J\xc2\x9b").plug();
    const Result listed = clitest::run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    EXPECT_EQ(listed.out.find('\x1b'), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("A?]0;x?"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("Evil?[2J?"), std::string::npos) << listed.out;
}

// Columns line up on the terminal: a name of wide or accented characters is padded by its width.
TEST_F(Cli, ListPadsByDisplayWidth) {
    struct Maker {
        const char* serial;
        const char* name;
        // The terminal columns that the name takes, which can differ from its length in bytes: the
        // first name is 6 bytes in two wide characters of 2 columns each, the second is 5 bytes in
        // 4 columns, the third 5 bytes in 5.
        std::size_t columns;
    };
    const Maker makers[] = {
        {"A1", "\xe6\xb5\x8b\xe8\xaf\x95", 4}, {"B2", "Caf\xc3\xa9", 4}, {"C3", "Plain", 5}};
    // Holds the handles until list has run, so that all three chips are on the bus together.
    std::vector<simchip::Attached> chips;
    for (const Maker& maker : makers)
        chips.push_back(chipLike(maker.serial).manufacturer(maker.name).plug());
    const Result listed = clitest::run({"list"});
    ASSERT_EQ(listed.status, 0) << listed.err;
    // Each row's PRODUCT starts in the header's column: all else is ASCII, one column a byte.
    std::istringstream lines(listed.out);
    std::string header;
    std::getline(lines, header);
    // Rows are expected in the order in which the chips were plugged in, which is the order of
    // makers. If a row is missing, the string stays empty and the assertion on the name ends the
    // test.
    for (const Maker& maker : makers) {
        std::string row;
        std::getline(lines, row);
        ASSERT_NE(row.find(maker.name), std::string::npos) << row;
        const std::size_t product = row.find("USB bridge");
        // find counts bytes, so the bytes a name has beyond its columns are taken off to get the
        // column on screen: 6 - 4 = 2 for the first row, 5 - 4 = 1 for the second and 0 for the
        // third. The header is ASCII and needs no such correction.
        EXPECT_EQ(product - (std::strlen(maker.name) - maker.columns), header.find("PRODUCT")) << row;
    }
}

// ---- which chip, with several on the bus

struct SelectionCase {
    const char* name;
    Args args;            // {A1} and {B2} stand for the chips' nodes
    const char* written;  // the serial number of the one chip that gets the report; nullptr: none
    int status;
    // Each text is looked for separately in the one error line, so their order is not checked. The
    // list is not read when status is 0, where standard error has to be empty.
    std::vector<std::string> stderrMentions;
};

// GoogleTest finds this through the argument's type, so it has to stay in the same namespace as
// the struct. Without it, a failing case would be shown as a dump of its bytes.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

class Selecting : public Cli, public ::testing::WithParamInterface<SelectionCase> {};

// Plugs in three chips and checks the latch of all three after one command, so a report sent to a
// wrong chip shows even if the right one got its own.
TEST_P(Selecting, OnlyTheChosenChipIsWritten) {
    const SelectionCase& c = GetParam();
    std::map<std::string, simchip::Attached> chips;
    // The latch is zeroed over the start value from chipLike, so set 3 leaves exactly 0x08 on the
    // chosen chip and 0x00 still means untouched. C3 has the product id 00E0, so a command without
    // --id leaves it out of the choice.
    chips.emplace("A1", chipLike("A1").latch(0).plug());
    chips.emplace("B2", chipLike("B2").latch(0).plug());
    chips.emplace("C3", chipLike("C3").ids(0x04D8, 0x00E0).latch(0).plug());
    // Only these two nodes can be named in the table, as {A1} and {B2}; a {C3} would reach the
    // command line unreplaced.
    const std::map<std::string, std::string> nodes{{"A1", chips.at("A1")->state().path},
                                                   {"B2", chips.at("B2")->state().path}};

    const Args args = fill(c.args, nodes);
    const Result result = clitest::run(args);

    ASSERT_EQ(result.status, c.status) << describe(args, result);
    // && binds tighter than ?:, and the null test comes first because a std::string must not be
    // compared with a null pointer. When no chip is to be written, 0x00 is expected of all three.
    for (auto& [serial, chip] : chips)
        EXPECT_EQ(chip->state().latch, c.written != nullptr && serial == c.written ? 0x08 : 0x00) << serial;
    if (c.status == 0) {
        // GP3 is an output in kStart and no function takes it, so set has no note to print and
        // standard error stays empty.
        EXPECT_EQ(result.err, "");
    } else {
        for (const std::string& mention : c.stderrMentions)
            expectOneErrorLine(result, fill(mention, nodes));
    }
}

// The rows all set GP3, which is the 0x08 that the test looks for. Without --id the choice is
// among chips with 04D8:00DF, hence "2 chips" and not three. A serial number and a node given
// together must belong to one chip, so A1 with the node of B2 is refused. These refusals end with
// 1 and not 2, since they depend on what is on the bus and not on the command line alone.
const SelectionCase kSelections[] = {
    {"BySerial", {"set", "3", "--serial", "B2"}, "B2", 0, {}},
    {"ByNode", {"set", "3", "--path", "{A1}"}, "A1", 0, {}},
    {"BySerialAndNode", {"set", "--serial", "A1", "--path", "{A1}", "3"}, "A1", 0, {}},
    {"ByOtherIds", {"set", "3", "--id", "04D8:00E0"}, "C3", 0, {}},
    {"TwoChipsWithoutAChoice",
     {"set", "3"},
     nullptr,
     1,
     {"2 chips with ids 04D8:00DF; choose one with --serial or --path:", "{A1} (serial A1)",
      "{B2} (serial B2)"}},
    {"SerialAndNodeOfDifferentChips", {"set", "3", "--serial", "A1", "--path", "{B2}"}, nullptr, 1, {"{B2}"}},
    {"UnknownSerial", {"set", "3", "--serial", "Z9"}, nullptr, 1, {"Z9"}},
};

INSTANTIATE_TEST_SUITE_P(Cli, Selecting, ::testing::ValuesIn(kSelections),
                         [](const auto& p) { return std::string(p.param.name); });

// A serial number is enough only while it is unique. Both chips match here, so the command is
// refused, and the message points to --path and begins its list with the node of the chip plugged
// in first.
TEST_F(Cli, ChipsThatShareASerialNumberAreToldApartByNode) {
    simchip::Attached first = chipLike("SAME").latch(0).plug();
    simchip::Attached second = chipLike("SAME").latch(0).plug();
    const Result result = clitest::run({"clear", "1", "--serial", "SAME"});
    EXPECT_EQ(result.status, 1);
    expectOneErrorLine(result, "and serial SAME; choose one with --path: " + first->state().path);
    // The counters are unsigned, so a sum of zero means that both are zero: neither chip got even
    // the read_all that clear otherwise begins with.
    EXPECT_EQ(first->state().counters.reportsWritten + second->state().counters.reportsWritten, 0U);
}

// The simulated chip has no sysfs beside it, so no serial port can be its own: tty says so, and fails.
TEST_F(Cli, TtyWithoutAPortFailsWithItsReason) {
    simchip::Attached chip = chipLike("A1").plug();
    const Result result = clitest::run({"tty"});
    EXPECT_EQ(result.status, 1);
    expectOneErrorLine(result, "no serial port belongs to " + chip->state().path + " (serial A1)");
    // The port is looked for without asking the chip, so the failing command leaves the counter at
    // zero.
    EXPECT_EQ(chip->state().counters.reportsWritten, 0U);
}

// ---- usage errors: exit 2, the bad argument named, in the tool's own words, nothing sent

struct UsageCase {
    const char* name;
    Args args;
    // A part of the message, enough to tie it to the bad argument; the text around it can change
    // without failing the case.
    const char* mentions;
};

void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.name;
}

class Usage : public Cli, public ::testing::WithParamInterface<UsageCase> {};

// The chip is present and has no fault, so exit 2 can come from the command line alone, and the
// counters show that the refusal came before any traffic. The check of the error is looser than
// expectOneErrorLine: the message must start with the tool's name but may run over several lines.
TEST_P(Usage, IsRefusedBeforeTheChipIsTouched) {
    const UsageCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    const Result result = clitest::run(c.args);
    EXPECT_EQ(result.status, 2) << describe(c.args, result);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err.rfind("kelvaro-cli: ", 0), 0U) << result.err;
    EXPECT_NE(result.err.find(c.mentions), std::string::npos) << describe(c.args, result);
    for (const char* phrase : kParserPhrases)
        EXPECT_EQ(result.err.find(phrase), std::string::npos) << "the parser's own words: " << result.err;
    // A suggestion is never the word that was given.
    const std::size_t mean = result.err.find("did you mean ");
    if (mean != std::string::npos) {
        // 13 is the length of "did you mean ", so near is the text from there up to the next '?':
        // "did you mean show?" gives "show".
        const std::string near = result.err.substr(mean + 13, result.err.find('?', mean) - mean - 13);
        // An argument is cut at its '=', so "--serial=" is compared as "--serial". Without an '='
        // find returns npos, and substr keeps the argument whole.
        for (const std::string& arg : c.args)
            EXPECT_NE(arg.substr(0, arg.find('=')), near) << result.err;
    }
    // The whole set is compared with a default Counters, so a refused command must leave each
    // counter at its starting value, not just the one for reports written.
    EXPECT_EQ(chip->state().counters, simchip::Counters{});
}

// Many rows sit just past a limit: 299 and 1000001 frame the baud range of 300 to 1000000, and
// $F4241 is 1000001 in hex; 256, 0x100 and 0b100000000 are all one more than a port's byte can
// hold. Seven and nine digits frame the eight that an io map needs. write refuses GP3=1 with 3=0
// because both name one pin at two levels, whereas the same level given twice is accepted, as
// kEffects shows. A missing --from file counts as a usage error too and ends with 2.
const UsageCase kUsageErrors[] = {
    {"NoCommand",
     {},
     "a command is required: list, show, configure, set, clear, port, get, watch, doctor, tty, write, "
     "eeprom or session"},
    {"OnlyAnOption", {"--serial", "A1"}, "a command is required"},
    {"UnknownCommand", {"frob"}, "unknown command 'frob' (list, show"},
    {"MistypedCommand", {"shwo"}, "unknown command 'shwo'; did you mean show?"},
    {"StartOfACommand", {"conf", "--baud", "9600"}, "unknown command 'conf'; did you mean configure?"},
    {"ShortOptionOfALongOne", {"-v"}, "unknown option '-v'; did you mean --version?"},
    {"MistypedOption",
     {"configure", "--bad", "9600"},
     "configure: unknown option '--bad'; did you mean --baud?"},
    {"MistypedCommonOption", {"show", "--serail", "A1"}, "unknown option '--serail'; did you mean --serial?"},
    {"UnknownOption", {"show", "--bogus"}, "show: unknown option '--bogus'"},
    // An option of another command, or of this one before its name, is told where it goes.
    {"OptionOfAnotherCommand",
     {"show", "--baud", "9600"},
     "show: --baud is an option of configure, not of show"},
    {"OptionBeforeItsCommand",
     {"--dry-run", "set", "3"},
     "set: --dry-run goes after the command's name (kelvaro-cli set --dry-run ...)"},
    {"OptionOfACommandWithoutOne",
     {"--baud", "9600"},
     "--baud is an option of configure: it goes after the command's name"},
    {"TwoCommands", {"show", "list"}, "show: one command at a time: 'list' is another command"},
    {"OptionTwice",
     {"configure", "--baud", "9600", "--baud", "19200"},
     "configure: --baud is given 2 times; give it once"},
    {"CommonOptionBeforeAndAfter", {"--serial", "A1", "show", "--serial", "B2"}, "--serial is given 2 times"},
    {"OptionWithoutItsValue", {"configure", "--baud"}, "configure: --baud needs a value: RATE"},
    {"FlagWithAValue", {"show", "--json=maybe"}, "show: --json is a flag and takes no value ('maybe' given)"},
    {"PinAboveSeven", {"set", "8"}, "PIN: '8' is not a pin (0 to 7, or GP0 to GP7)"},
    {"PinNotANumber", {"clear", "x"}, "PIN: 'x' is not a pin"},
    {"PinNegative", {"get", "-1"}, "'-1'"},
    {"PinOfNoName", {"get", "GP8"}, "PIN: 'GP8' is not a pin"},
    {"OneBadPinOfSeveral", {"set", "3", "9", "4"}, "PIN: '9' is not a pin"},
    {"PinMissing", {"set"}, "set: which pins? Give one or more, 0 to 7"},
    {"WriteConflictingLevels", {"write", "GP3=1", "4=0", "3=0"}, "write: GP3 is given both 1 and 0"},
    {"WriteWithoutALevel", {"write", "3"}, "PIN=LEVEL: '3' is not PIN=LEVEL (such as GP3=1 or 4=0"},
    {"WriteLevelOfTwo", {"write", "3=2"}, "PIN=LEVEL: '3=2' is not PIN=LEVEL"},
    {"WritePinAboveSeven", {"write", "GP8=1"}, "'GP8' is not a pin"},
    {"WriteNothing", {"write"}, "write: which pins? Give PIN=LEVEL for each"},
    {"GetWithoutAPin", {"get"}, "get: which pins?"},
    {"PortAbove255",
     {"port", "256"},
     "VALUE: '256' is not a port value (0 to 255: decimal, 0x hex or 0b binary)"},
    {"PortHexTooWide", {"port", "0x100"}, "VALUE: '0x100'"},
    {"PortHexWithoutDigits", {"port", "0x"}, "VALUE: '0x'"},
    {"PortBinaryTooWide", {"port", "0b100000000"}, "VALUE: '0b100000000'"},
    {"PortBinaryNotBinary", {"port", "0b102"}, "VALUE: '0b102'"},
    {"PortTrailingText", {"port", "12abc"}, "VALUE: '12abc'"},
    {"PortMissing", {"port"}, "port: give a VALUE"},
    {"PortTwoValues", {"port", "1", "2"}, "port: unexpected argument '2'"},
    {"IdWithoutColon", {"set", "3", "--id", "04D8"}, "--id: '04D8' is not VID:PID"},
    {"IdOfZero", {"set", "3", "--id", "04D8:0"}, "--id: '0' is not a product id"},
    {"IdTooWide", {"set", "3", "--id", "104D8:00DF"}, "--id: '104D8' is not a vendor id"},
    {"IdNotHex", {"--id", "04D8:00DG", "show"}, "--id: '00DG'"},
    {"EmptySerial", {"set", "3", "--serial", ""}, "--serial: empty"},
    // "--serial=" is the empty value too, not a call for the next argument.
    {"EmptySerialAfterEquals", {"set", "3", "--serial="}, "--serial: empty"},
    {"EmptySerialBeforeTheCommand", {"--serial=", "show"}, "--serial: empty"},
    {"EmptyPathAfterEquals", {"show", "--path="}, "--path: empty"},
    // A flag takes no value, not even one that reads as false.
    {"DryRunGivenZero",
     {"set", "3", "--dry-run=0"},
     "set: --dry-run is a flag and takes no value ('0' given)"},
    {"DryRunGivenOne",
     {"configure", "--baud", "9600", "--dry-run=1"},
     "--dry-run is a flag and takes no value"},
    {"JsonGivenFalse", {"--json=false", "show"}, "--json is a flag and takes no value ('false' given)"},
    // "--" ends the options, the tool's own too.
    {"JsonAfterTheEnd",
     {"show", "--", "--json"},
     "show: unexpected argument '--json' (after --, no option is read)"},
    {"SerialAfterTheEnd", {"get", "3", "--", "--serial", "A1"}, "get: unexpected argument '--serial'"},
    {"DryRunAfterTheEnd", {"set", "3", "--", "--dry-run"}, "set: unexpected argument '--dry-run'"},
    {"IoMapShort", {"configure", "--io-map", "0000111"}, "--io-map: '0000111' is not 8 binary digits"},
    {"IoMapNotBinary", {"configure", "--io-map", "00001112"}, "--io-map: '00001112'"},
    {"IoMapTooWide", {"configure", "--io-map", "0b111100001"}, "--io-map: '0b111100001'"},
    {"DefaultOutputsNotBinary", {"configure", "--default-outputs", "255"}, "--default-outputs: '255'"},
    {"BaudTooLow", {"configure", "--baud", "299"}, "--baud: '299' is not a baud rate"},
    {"BaudTooHigh", {"configure", "--baud", "1000001"}, "--baud: '1000001'"},
    {"BaudHexTooHigh", {"configure", "--baud", "$F4241"}, "--baud: '$F4241'"},
    {"BaudFraction", {"configure", "--baud", "9600.5"}, "--baud: '9600.5'"},
    {"LedUnknown", {"configure", "--rx-led", "blink"}, "--rx-led: 'blink' is not an LED mode"},
    {"BlinkSpeedUnknown",
     {"configure", "--blink-speed", "medium"},
     "--blink-speed: 'medium' is not a blink speed"},
    // The chip has one blink speed for both LEDs: two at once it cannot hold, so nothing is sent.
    {"TwoBlinkSpeeds",
     {"configure", "--rx-led", "blink-slow", "--tx-led", "blink-fast"},
     "configure: the chip has one blink speed for both LEDs, and --rx-led blink-slow and --tx-led blink-fast "
     "ask "
     "for two; choose one with --blink-speed"},
    {"BlinkNameAgainstTheSpeed",
     {"configure", "--rx-led", "blink-fast", "--blink-speed", "slow"},
     "--rx-led blink-fast and --blink-speed slow ask for two"},
    {"FlowUnknown", {"configure", "--flow", "xon"}, "--flow: 'xon' is not a flow control"},
    {"SwitchUnknown", {"configure", "--invert", "yes"}, "--invert: 'yes' is neither on nor off"},
    {"ConfigureWithNothing", {"configure"}, "configure: give at least one setting"},
    {"ConfigureDryRunWithNothing", {"configure", "--dry-run"}, "configure: give at least one setting"},
    {"FromAMissingFile",
     {"configure", "--from", "/nonexistent/chip.json"},
     "--from /nonexistent/chip.json: cannot open it: no such file or directory"},
    {"DryRunOnARead",
     {"show", "--dry-run"},
     "show: --dry-run is an option of configure, set, clear, port and write"},
    {"WatchIntervalTooShort",
     {"watch", "--interval", "0.001"},
     "--interval: '0.001' is not a time in seconds"},
    {"WatchCountZero", {"watch", "--count", "0"}, "--count: '0' is not a count"},
    {"WatchForNotANumber", {"watch", "--for", "soon"}, "--for: 'soon' is not a time in seconds"},
    {"WatchTimeFormatUnknown",
     {"watch", "--time", "local"},
     "--time: 'local' is not a time format (relative, epoch or iso)"},
};

INSTANTIATE_TEST_SUITE_P(Cli, Usage, ::testing::ValuesIn(kUsageErrors),
                         [](const auto& p) { return std::string(p.param.name); });

// ---- device failures: exit 1, one line with the reason

struct FailureCase {
    const char* name;
    // Called on the plugged chip just before the command runs, so a fault injected here already
    // meets the command's first access.
    std::function<void(simchip::Chip&)> arrange;
    Args args;
    const char* mentions;  // {node} is the chip's node
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class DeviceFailure : public Cli, public ::testing::WithParamInterface<FailureCase> {};

// Breaks the chip in one way, runs one command and expects status 1, a single line on standard
// error and nothing on standard output. The chip's state is then compared with its start, so a
// command that failed halfway through a change would show.
TEST_P(DeviceFailure, ExitsOneWithTheReasonOnOneLine) {
    const FailureCase& c = GetParam();
    simchip::Attached chip = chipLike("A1").plug();
    // Noted before arrange, which may unplug the chip, so that the expected message can still name
    // the node.
    const std::string node = chip->state().path;
    c.arrange(*chip);

    const Result result = clitest::run(c.args);

    EXPECT_EQ(result.status, 1) << describe(c.args, result);
    expectOneErrorLine(result, fill(c.mentions, {{"node", node}}));
    EXPECT_EQ(chip->state().config, kStart) << "a failed command changed the configuration";
    // The configuration is compared in every case, but the latch only on a chip that is still
    // plugged in. AbsentSet unplugs it, and what the latch of an unplugged chip holds is no result
    // of the command.
    if (chip->plugged()) {
        EXPECT_EQ(chip->state().latch, kStartLatch) << "a failed command changed the latch";
    }
}

// The report named in a message depends on what the command sends first. port sends at once, so
// its stalled write is reported for SET_CLEAR_OUTPUT; set, clear and configure read first and so
// fail on READ_ALL, before any change is sent. The stall of 4 s is longer than the one-second
// bound on a write, so the command gives up while the chip is still stalled, well within the
// runner's hang limit of 30 s.
const FailureCase kFailures[] = {
    {"AbsentShow",
     [](simchip::Chip& c) { c.inject(simchip::Fault::Absent); },
     {"show"},
     "no MCP2200 with id 04D8:00DF"},
    {"AbsentSet", [](simchip::Chip& c) { c.unplug(); }, {"set", "3"}, "no MCP2200 with id 04D8:00DF"},
    {"RefusedOpen",
     [](simchip::Chip& c) { c.inject(simchip::Fault::RefuseOpen); },
     {"set", "3"},
     "cannot open {node}"},
    {"RefusedOpenNamesTheRule",
     [](simchip::Chip& c) { c.inject(simchip::Fault::RefuseOpen); },
     {"get", "2"},
     "60-kelvaro.rules"},
    {"NoReplyShow",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     {"show"},
     "no reply to READ_ALL"},
    {"NoReplyGet",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     {"get", "5"},
     "no reply to READ_ALL"},
    {"NoReplyConfigureSendsNothing",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     {"configure", "--baud", "9600"},
     "no reply to READ_ALL"},
    {"GarbageReply", [](simchip::Chip& c) { c.inject(simchip::Fault::GarbageReply); }, {"show"}, "READ_ALL"},
    {"WriteError",
     [](simchip::Chip& c) { c.inject(simchip::Fault::WriteError); },
     {"port", "1"},
     "sending SET_CLEAR_OUTPUT"},
    {"StalledWrite",
     [](simchip::Chip& c) { c.stallWrites(4s); },
     {"port", "3"},
     "did not take the SET_CLEAR_OUTPUT report"},
    // set and clear read the chip first, to say which pins the latch does not drive; nothing is sent
    // when that fails.
    {"StalledReadBeforeSet",
     [](simchip::Chip& c) { c.stallWrites(4s); },
     {"set", "3"},
     "did not take the READ_ALL report"},
    {"NoReplySetSendsNothing",
     [](simchip::Chip& c) { c.inject(simchip::Fault::NoReply); },
     {"clear", "0", "1"},
     "no reply to READ_ALL"},
};

INSTANTIATE_TEST_SUITE_P(Cli, DeviceFailure, ::testing::ValuesIn(kFailures),
                         [](const auto& p) { return std::string(p.param.name); });

// The chip has no fault, so the failure can come only from the output. On Linux each write to
// /dev/full fails for lack of space, and buffered output may meet that error only when it is
// flushed. A tool that did not look at the result would exit with 0 although its text was lost.
TEST_F(Cli, OutputThatCannotBeWrittenIsAFailure) {
    simchip::Attached chip = chipLike("A1").plug();
    clitest::Options options;
    // With a file named here the child's standard output bypasses the pipe and result.out stays
    // empty, so the reason has to be read from standard error.
    options.stdoutFile = "/dev/full";
    const Result result = clitest::run({"show"}, options);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, "kelvaro-cli: cannot write to standard output\n");
}

}  // namespace
