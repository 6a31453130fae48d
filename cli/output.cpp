// The common options, and how every command prints.
#include <algorithm>
#include <cstdio>

#include "command.h"
#include "hex.h"

namespace cli {

// An option that was not given passes as empty text, because count() tells it from one given as
// "", which is refused. The length limit holds wherever the text came from, a session's preset
// included.
Selection Common::selection() const {
    const auto checkText = [](const CLI::Option* option, const std::string& text, std::size_t size,
                              const char* otherwise) {
        if (option != nullptr && option->count() > 0 && text.empty()) {
            throw UsageError(option->get_name() + ": empty; " + otherwise);
        }
        // The size is one more than the longest text allowed: for a size of 8, 7 bytes pass and 8
        // are refused.
        if (text.size() >= size) {
            throw UsageError(option->get_name() + ": longer than " + std::to_string(size - 1) +
                             " bytes, which no chip reports");
        }
    };
    checkText(serialOption, serial, SIMPLEIO_TEXT_SIZE,
              "a chip without a serial number is chosen with --path");
    checkText(pathOption, path, SIMPLEIO_PATH_SIZE, "give a node such as /dev/hidraw3");
    return {valueOf(parseIds, id), serial, path};
}

// CLI11 writes the values straight into `common`, which must therefore outlive the parse; an
// option not given leaves its field as it was, so a session's preset shows through. HelpFormatter
// finds these options by kCommonGroup, and one added outside that group would be missing from each
// command's help.
void addCommonOptions(CLI::App& app, Common& common) {
    app.add_option("--id", common.id,
                   "The chip's USB vendor and product id, in hex (default " + idsText(kFactoryIds) + ")")
        ->type_name("VID:PID")
        ->check(checkedBy(parseIds))
        ->group(kCommonGroup);
    // Kept for selection(). Both pointers must be set for each new app, since a Common copied from
    // a preset still points to the options of the session's own app.
    common.serialOption = app.add_option("--serial", common.serial, "The chip with this USB serial number")
                              ->type_name("S")
                              ->group(kCommonGroup);
    common.pathOption =
        app.add_option("--path", common.path, "The chip at this device node, such as /dev/hidraw3")
            ->type_name("NODE")
            ->group(kCommonGroup);
    app.add_flag("--json", common.json, "Print JSON instead of text, errors included")->group(kCommonGroup);
}

// Written by length, so a NUL byte does not cut the text short. A failed write is not reported
// here: it stays in the stream's error flag, which main reads at the end.
void print(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
}

namespace {
// A device string that is not valid UTF-8 is shown with U+FFFD rather than failing the command.
std::string dumped(const Json& document, int indent) {
    return document.dump(indent, ' ', false, Json::error_handler_t::replace);
}
}  // namespace

void printJson(const Json& document) {
    print(dumped(document, 2) + "\n");
}

// Flushed each time, so that a reader at the other end of a pipe gets the line at once.
void printJsonLine(const Json& document) {
    print(dumped(document, -1) + "\n");
    std::fflush(stdout);
}

void printNote(const std::string& text) {
    std::fprintf(stderr, "%s: note: %s\n", kTool, oneLine(text).c_str());
}

// Two passes: the widths must be known from every row before the first one can be padded. Rows may
// differ in length.
std::string table(const std::vector<std::vector<std::string>>& rows) {
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t c = 0; c < row.size(); ++c) {
            widths[c] = std::max(widths[c], displayWidth(row[c]));
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                // Pads to the column's width plus a gap of two: a cell of width 1 in a column of
                // width 4 gets 4 - 1 + 2 = 5 spaces.
                line += std::string(widths[c] - displayWidth(row[c]) + 2, ' ');
            }
        }
        // In a line of blanks alone find_last_not_of gives npos, and npos + 1 wraps to 0, so the
        // whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

Json deviceJson(const SimpleIODevice& device) {
    return Json{{"path", device.path},
                {"vendor_id", kelvaro::hex4(device.vendorId)},
                {"product_id", kelvaro::hex4(device.productId)},
                {"serial_number", device.serialNumber},
                {"manufacturer", device.manufacturer},
                {"product", device.product},
                {"usage_page", kelvaro::hex4(device.usagePage)},
                {"usage", kelvaro::hex4(device.usage)},
                // null: no tty of its own was found; no driver bound, or none could be told.
                {"serial_port", *device.serialPort != '\0' ? Json(device.serialPort) : Json(nullptr)},
                {"driver", *device.driver != '\0' ? Json(device.driver) : Json(nullptr)}};
}

// No length is passed: `report` must point to at least SIMPLEIO_REPORT_SIZE bytes.
std::string reportText(const std::uint8_t* report) {
    return kelvaro::hexBytes({report, SIMPLEIO_REPORT_SIZE});
}

Json reportJson(const char* command, const std::uint8_t* report) {
    return Json{{"command", command}, {"bytes", reportText(report)}};
}

namespace {
// These names reach scripts as "reason" in the error JSON, so changing one changes the output.
// Null for a kind not listed lets reasonOf fall back.
const char* reasonName(SimpleIOErrorKind kind) {
    switch (kind) {
        case SIMPLEIO_ERROR_ARGUMENT:
            return "argument";
        case SIMPLEIO_ERROR_NOT_FOUND:
            return "not_found";
        case SIMPLEIO_ERROR_ACCESS:
            return "access";
        case SIMPLEIO_ERROR_IO:
            return "io";
        case SIMPLEIO_ERROR_TIMEOUT:
            return "timeout";
        case SIMPLEIO_ERROR_BUSY:
            return "busy";
        case SIMPLEIO_ERROR_MISMATCH:
            return "mismatch";
        case SIMPLEIO_ERROR_INTERNAL:
            return "internal";
        case SIMPLEIO_ERROR_REFUSED:
            return "refused";
        default:
            return nullptr;
    }
}
}  // namespace

// The kind's name wins over the error's own reason, which counts only for a kind without a name;
// "device" is the last resort.
std::string reasonOf(const DeviceError& error) {
    const char* name = reasonName(error.kind);
    return name != nullptr ? name : error.reason != nullptr ? error.reason : "device";
}

// Any status but 2 and 3 is of kind "device": an internal error, status 1, comes out as kind
// "device" with reason "internal".
Json errorJson(int status, const std::string& message, const std::string& reason) {
    return Json{{"error",
                 {{"status", status},
                  {"kind", status == 2   ? "usage"
                           : status == 3 ? "output"
                                         : "device"},
                  {"reason", reason},
                  {"message", message}}}};
}

namespace {
// One flag for the whole process, never set back to false, so in a session one line that changed
// the chip marks all that follow. main reads it to choose status 3 when standard output fails.
bool changed = false;
}  // namespace

// To be called only once a write has succeeded.
void markChipChanged() {
    changed = true;
}

bool chipChanged() {
    return changed;
}

}  // namespace cli
