// kelvaro-cli eeprom read, write, save and load: the chip's 256 bytes of user EEPROM, where boards keep
// their serial number, calibration and revision. Every argument and file is checked before the first
// report is sent; every byte written is confirmed by the device library's read-back.
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "command.h"
#include "hex.h"

namespace cli {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The handle on the one chip that the selection means, closed when done.
class Eeprom {
  public:
    explicit Eeprom(const Selection& selection) : chip_(selection) {}

    const SimpleIODevice& device() const { return chip_.device(); }

    // Returns `count` bytes or throws; a failed call does not hand back a partly filled buffer.
    Bytes read(unsigned address, unsigned count) {
        Bytes bytes(count);
        if (!SimpleIOChipReadEeprom(chip_.handle(), address, bytes.data(), count)) {
            throw libraryError();
        }
        return bytes;
    }

    // Writes the bytes from `address` on; a failure says how many were written and confirmed first.
    void write(unsigned address, const Bytes& bytes) {
        // Starts at 0 so that a failure before the first byte reports 0. A write of 4 bytes from
        // 0x10 that stops at the third reads "2 of 4 bytes from 0x10 were written and confirmed
        // before".
        std::uint32_t written = 0;
        if (!SimpleIOChipWriteEeprom(chip_.handle(), address, bytes.data(),
                                     static_cast<std::uint32_t>(bytes.size()), &written)) {
            // Taken right after the failed call, because the library keeps its last error per
            // thread and another library call could replace it. The kind is carried over into the
            // longer error.
            const DeviceError error = libraryError();
            throw DeviceError(std::string(error.what()) + " (" + std::to_string(written) + " of " +
                                  std::to_string(bytes.size()) + " bytes from " + addressText(address) +
                                  " were written and confirmed before)",
                              error.kind);
        }
    }

    // "0x1f", in the dump's lower case.
    static std::string addressText(unsigned address) {
        // Lossless for 0 to 255, the range parseAddress lets through; 256 would show as 0x00.
        const auto byte = static_cast<std::uint8_t>(address);
        return "0x" + kelvaro::hexBytes({&byte, 1});
    }

  private:
    Chip chip_;
};

// Returns either a value with an empty message or no value with the message. The range is tested
// on the number as read, before the cast to unsigned, since a negative number would otherwise wrap
// to a large address.
Parsed<unsigned> parseAddress(std::string_view text) {
    const auto value = readNumber(text);
    if (!value || *value < 0 || *value >= SIMPLEIO_EEPROM_SIZE) {
        return {std::nullopt,
                inQuotes(text) + " is not an EEPROM address (0 to 255: decimal, 0x hex or 0b binary)"};
    }
    return {static_cast<unsigned>(*value), {}};
}

Parsed<std::uint8_t> parseByte(std::string_view text) {
    const auto value = readNumber(text);
    if (!value || *value < 0 || *value > 255) {
        return {std::nullopt, inQuotes(text) + " is not a byte (0 to 255: decimal, 0x hex or 0b binary)"};
    }
    return {static_cast<std::uint8_t>(*value), {}};
}

// The range from `address`, `count` bytes long, must end inside the EEPROM.
void checkRange(const char* command, unsigned address, std::size_t count) {
    // `address` has to be at most 255 already, so the "fit" figure is at least 1. With address
    // 250, a count of 6 reaches 256 and passes; a count of 10 reaches 260 and is refused with "6
    // fit". Callers run this before they construct Eeprom.
    if (address + count > SIMPLEIO_EEPROM_SIZE) {
        throw UsageError(std::string(command) + ": " + std::to_string(count) + " bytes from " +
                         Eeprom::addressText(address) + " run past the EEPROM's last address, 0xff (" +
                         std::to_string(SIMPLEIO_EEPROM_SIZE - address) + " fit)");
    }
}

// As xxd prints them: the address, 16 bytes in pairs of hex digits, and the printable ASCII text, so that
// `xxd -r` turns the dump back into bytes.
std::string dump(unsigned address, const Bytes& bytes) {
    // Rows count from `address` and are not aligned to 16: a dump from 0x1e has its second row at
    // 0x2e. No bytes give an empty text.
    std::string text;
    for (std::size_t line = 0; line < bytes.size(); line += 16) {
        std::string hex;
        std::string ascii;
        // Runs the full 16 columns even past the last byte: two blanks stand in for a missing
        // byte's digits, so a short last row keeps its text column in line with the rows above.
        for (std::size_t i = line; i < line + 16; ++i) {
            if (i < bytes.size()) {
                hex += kelvaro::hexBytes({&bytes[i], 1});
                ascii += bytes[i] >= 0x20 && bytes[i] < 0x7F ? static_cast<char>(bytes[i]) : '.';
            } else {
                hex += "  ";
            }
            // A space follows every second column, the last one included. With the one added
            // before the text that makes the two spaces that set the text apart from the hex
            // digits.
            if ((i - line) % 2 == 1) {
                hex += ' ';
            }
        }
        // Fits one byte because the range was checked: a row exists only if its first byte does,
        // so this is at most 255. Six zeros in front make the eight-digit offset.
        const auto at = static_cast<std::uint8_t>(address + line);
        text += "000000" + kelvaro::hexBytes({&at, 1}) + ": " + hex + " " + ascii + "\n";
    }
    return text;
}

// Returns exactly 256 bytes or throws a UsageError. runLoad calls it before it opens the chip, so
// a wrong file stops the command with the device untouched.
Bytes readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw UsageError("cannot read " + inQuotes(path) + ": " + std::strerror(errno));
    }
    Bytes bytes;
    // One more than fits, so that a longer file is told from a whole one without reading it all.
    char c = 0;
    // The size is tested first, so reading stops at 257 bytes. A file of 300 bytes ends the loop
    // at 257 and is reported as "more than 256"; one of 200 ends at end of file and is reported as
    // 200.
    while (bytes.size() <= SIMPLEIO_EEPROM_SIZE && in.get(c)) {
        bytes.push_back(static_cast<std::uint8_t>(c));
    }
    // The end of a short file sets eof and fail but not bad, so this catches real read errors and
    // leaves a wrong length to the size check below.
    if (in.bad()) {
        throw UsageError("cannot read " + inQuotes(path) + ": " + std::strerror(errno));
    }
    if (bytes.size() != SIMPLEIO_EEPROM_SIZE) {
        throw UsageError(
            inQuotes(path) + " is not an EEPROM image: it holds " +
            (bytes.size() > SIMPLEIO_EEPROM_SIZE ? "more than 256" : std::to_string(bytes.size())) +
            " bytes, and an image holds exactly 256");
    }
    return bytes;
}

// Writes the whole file, or fails with nothing claimed: a file cut short is an error, not a success.
void writeFile(const std::string& path, const Bytes& bytes) {
    // Opening with trunc empties an existing file at once. Callers therefore read the chip first,
    // so that a failed read leaves an earlier image as it was.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // Closing flushes the buffer, and a full disk may show up only then. Without the explicit
        // close the destructor would do it after the check below, and the error would be lost.
        out.close();
    }
    // Catches a failed open, write or close alike, since each leaves the stream in a failed state.
    if (!out) {
        throw DeviceError("cannot write " + inQuotes(path) + ": " + std::strerror(errno));
    }
}

// Holds the arguments as typed; an empty string means the argument was not given. runRead turns
// them into numbers, because the default count depends on the address.
struct ReadOptions {
    std::string address;
    std::string count;
    std::string output;
};

void runRead(const ReadOptions& o, const Common& common) {
    const unsigned address = o.address.empty() ? 0 : valueOf(parseAddress, o.address);
    // Without COUNT the read goes up to the last address: from 0x10 that is 256 - 16 = 240 bytes.
    // The default fits by construction; a given count still needs the range check that follows.
    const unsigned count = o.count.empty() ? SIMPLEIO_EEPROM_SIZE - address : valueOf(parseCount, o.count);
    checkRange("eeprom read", address, count);
    Eeprom eeprom(common.selection());
    const Bytes bytes = eeprom.read(address, count);
    // The file and the JSON document do not exclude each other: with both options the bytes go to
    // both. The hex dump is printed only if neither was asked for.
    if (!o.output.empty()) {
        writeFile(o.output, bytes);
    }
    if (common.json) {
        printJson(Json{{"device", deviceJson(eeprom.device())},
                       {"address", address},
                       {"count", count},
                       {"bytes", Json(bytes)}});
    } else if (o.output.empty()) {
        print(dump(address, bytes));
    }
}

struct WriteOptions {
    std::string address;
    std::vector<std::string> bytes;
};

void runWrite(const WriteOptions& o, const Common& common) {
    // ADDR and BYTE are not marked as required on the command line, so missing ones arrive here as
    // empty and get a message with an example.
    if (o.address.empty() || o.bytes.empty()) {
        throw UsageError(
            "eeprom write: give an ADDR and one or more BYTEs, such as eeprom write 0x10 0x41 0x42");
    }
    const unsigned address = valueOf(parseAddress, o.address);
    Bytes bytes;
    // The whole list is converted before the chip is opened, so one bad byte at the end means that
    // none is written.
    for (const std::string& text : o.bytes) {
        bytes.push_back(valueOf(parseByte, text));
    }
    checkRange("eeprom write", address, bytes.size());
    Eeprom eeprom(common.selection());
    eeprom.write(address, bytes);
    if (common.json) {
        printJson(
            Json{{"device", deviceJson(eeprom.device())}, {"address", address}, {"written", Json(bytes)}});
    }
}

void runSave(const std::string& file, const Common& common) {
    Eeprom eeprom(common.selection());
    // The read comes before the file is opened, so a chip that fails leaves no empty or truncated
    // image behind.
    const Bytes bytes = eeprom.read(0, SIMPLEIO_EEPROM_SIZE);
    writeFile(file, bytes);
    if (common.json) {
        printJson(Json{{"device", deviceJson(eeprom.device())}, {"file", file}, {"bytes", Json(bytes)}});
    }
}

struct LoadOptions {
    std::string file;
    bool dryRun = false;
};

// Loads an image: reads what the chip holds and writes only the bytes that differ, each run of them in
// one range write that confirms every byte.
void runLoad(const LoadOptions& o, const Common& common) {
    // The order matters: the image is validated first, then the chip is opened and read once. That
    // one snapshot in `held` serves both the report and the writes, so the two agree on which
    // bytes differ.
    const Bytes image = readFile(o.file);
    Eeprom eeprom(common.selection());
    const Bytes held = eeprom.read(0, SIMPLEIO_EEPROM_SIZE);
    // Report and JSON are built before anything is written but printed after the last write. If a
    // write throws, neither appears, so "changed" is not claimed for bytes that may not have been.
    // Running load again compares afresh and writes what still differs.
    Json changes = Json::array();
    std::string text;
    for (unsigned a = 0; a < SIMPLEIO_EEPROM_SIZE; ++a) {
        if (held[a] != image[a]) {
            changes.push_back(Json{{"address", a}, {"from", held[a]}, {"to", image[a]}});
            text += (o.dryRun ? "would change " : "changed ") + Eeprom::addressText(a) + ": " +
                    kelvaro::hexBytes({&held[a], 1}) + " -> " + kelvaro::hexBytes({&image[a], 1}) + "\n";
        }
    }
    if (!o.dryRun) {
        // The step is left out of the loop header because the body advances `a` itself, by one
        // over an equal byte or past a whole run. If 3, 4, 5 and 9 differ, it writes 3 to 5 in one
        // call, skips 6 to 8 and writes 9.
        for (unsigned a = 0; a < SIMPLEIO_EEPROM_SIZE;) {
            if (held[a] == image[a]) {
                ++a;
                continue;
            }
            unsigned end = a;
            // The byte at `a` is known to differ, so `end` moves at least one on: no write is
            // empty and the outer loop makes progress. The bound is tested before the bytes, which
            // keeps a run up to address 255 inside both vectors.
            while (end < SIMPLEIO_EEPROM_SIZE && held[end] != image[end]) {
                ++end;
            }
            eeprom.write(a, Bytes(image.begin() + a, image.begin() + end));
            a = end;
        }
    }
    if (common.json) {
        // "changes" lists the same entries with or without a dry run; "dry_run" tells whether they
        // were written.
        printJson(Json{{"device", deviceJson(eeprom.device())},
                       {"file", o.file},
                       {"dry_run", o.dryRun},
                       {"changes", changes}});
        return;
    }
    // Counts bytes, not runs. Without a dry run, 0 gives "0 bytes differ: the chip already holds
    // the image" and 1 gives "1 byte differs, written and confirmed".
    const std::size_t n = changes.size();
    print(text + std::to_string(n) + (n == 1 ? " byte " : " bytes ") +
          (o.dryRun ? "would change; dry run: nothing sent to " + printable(eeprom.device().path)
                    : (n == 0 ? "differ: the chip already holds the image"
                              : std::string(n == 1 ? "differs" : "differ") + ", written and confirmed")) +
          "\n");
}

}  // namespace

void addEepromCommand(CLI::App& app, const Common& common) {
    CLI::App* eeprom = app.add_subcommand("eeprom", "Read and write the chip's 256 bytes of user EEPROM");
    // Allowing none lets a bare "eeprom" through the parser, so that the callback below can answer
    // with the list of choices.
    eeprom->require_subcommand(0, 1);
    eeprom->callback([eeprom] {
        if (eeprom->get_subcommands().empty()) {
            throw UsageError(
                "eeprom: read, write, save or load?\nRun 'kelvaro-cli eeprom --help' for usage.");
        }
    });

    // The parser stores the arguments through references to these fields after this function has
    // returned, so they cannot be locals. The callback's copy of the shared pointer keeps them
    // alive; write, save and load do the same.
    auto read = std::make_shared<ReadOptions>();
    CLI::App* command =
        eeprom->add_subcommand("read", "Print bytes as a hex dump with their text, as xxd does");
    // The check uses the same parser as runRead does later, so the command line and the command
    // agree on what an address is.
    command->add_option("ADDR", read->address, "The first address, 0 to 255 (default 0)")
        ->type_name("")
        ->check(checkedBy(parseAddress));
    command->add_option("COUNT", read->count, "How many bytes (default: up to the last address)")
        ->type_name("")
        ->check(checkedBy(parseCount));
    command->add_option("--output", read->output, "Write the raw bytes to FILE instead")->type_name("FILE");
    command->callback([read, &common] { runRead(*read, common); });

    auto write = std::make_shared<WriteOptions>();
    command = eeprom->add_subcommand("write", "Write bytes from ADDR on, each confirmed by reading it back");
    command->add_option("ADDR", write->address, "The first address, 0 to 255")
        ->type_name("")
        ->check(checkedBy(parseAddress));
    command->add_option("BYTE", write->bytes, "The bytes, 0 to 255 each: decimal, 0x hex or 0b binary")
        ->type_name("")
        ->check(checkedBy(parseByte));
    command->callback([write, &common] { runWrite(*write, common); });

    auto save = std::make_shared<std::string>();
    command = eeprom->add_subcommand("save", "Save all 256 bytes to FILE, raw");
    // Marked as required, so the parser itself turns down a missing FILE and runSave needs no
    // check for it.
    command->add_option("FILE", *save, "The image to write")->type_name("")->required();
    command->callback([save, &common] { runSave(*save, common); });

    auto load = std::make_shared<LoadOptions>();
    command = eeprom->add_subcommand("load", "Load a 256-byte image: write only the bytes that differ");
    command->add_option("FILE", load->file, "The image, exactly 256 raw bytes")->type_name("")->required();
    // The chip is still opened and read in a dry run, since the comparison needs its present
    // contents.
    command->add_flag("--dry-run", load->dryRun, "Print which bytes would change, and send no write");
    command->callback([load, &common] { runLoad(*load, common); });
}

}  // namespace cli
