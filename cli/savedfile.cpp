// configure --from: a file that show --json wrote, read as a file of settings and nothing else. It is
// read once, to a bound, and only when it is a regular file (or standard input, "-"): a FIFO with no
// writer, a device or a directory is named and refused, not waited on or read without end.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "settings.h"

namespace cli {
namespace {

// A saved chip is about 700 bytes; a file a hundred times that is no saved chip.
constexpr std::size_t kMostBytes = 64 * 1024;

UsageError fileError(const std::string& what) {
    return UsageError(what, "bad_file");
}

std::string kindOf(mode_t mode) {
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a directory";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        default:
            return "not a regular file";
    }
}

// The reason as a person reads it: "no such file or directory", "permission denied".
std::string reason(int error) {
    std::string text = std::strerror(error);
    if (!text.empty()) {
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

// Reads at most kMostBytes + 1 bytes, so that a larger file is told from one of the bound.
std::string readBounded(int fd, const std::string& where) {
    std::string text;
    char chunk[4096];
    while (text.size() <= kMostBytes) {
        const ssize_t got = read(fd, chunk, sizeof chunk);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw fileError(where + ": cannot read it: " + reason(errno));
        }
        if (got == 0) {
            return text;
        }
        text.append(chunk, static_cast<std::size_t>(got));
    }
    throw fileError(where + ": larger than " + std::to_string(kMostBytes / 1024) +
                    " KiB, which no file of show --json is");
}

std::string readFile(const std::string& file, const std::string& where) {
    if (file.empty()) {
        throw fileError("--from: no file named (give FILE, or - for standard input)");
    }
    if (file == "-") {
        return readBounded(STDIN_FILENO, where);
    }
    // Not blocking, so that opening a FIFO with no writer returns at once and is refused below.
    const int fd = open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        throw fileError(where + ": cannot open it: " + reason(errno));
    }
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        close(fd);
        throw fileError(where + ": cannot read it: " + reason(error));
    }
    if (!S_ISREG(status.st_mode)) {
        close(fd);
        throw fileError(where + ": " + kindOf(status.st_mode) +
                        ", not a file of settings (give a regular file, or - for standard input)");
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    try {
        std::string text = readBounded(fd, where);
        close(fd);
        return text;
    } catch (...) {
        close(fd);
        throw;
    }
}

// "line 3, column 7" of the byte at `offset` (counted from 1, as the parser counts it).
std::string position(const std::string& text, std::size_t offset) {
    const std::size_t at = std::min(offset == 0 ? 0 : offset - 1, text.size());
    const std::size_t line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + at, '\n'));
    const std::size_t start = text.rfind('\n', at == 0 ? 0 : at - 1);
    const std::size_t column = start == std::string::npos || at == 0 ? at + 1 : at - start;
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

Json parsed(const std::string& text, const std::string& where) {
    try {
        return Json::parse(text);
    } catch (const Json::parse_error& error) {
        const std::size_t at = error.byte == 0 ? 0 : error.byte - 1;
        const std::string found =
            at >= text.size() ? "it ends early, at " : "unexpected " + inQuotes(text.substr(at, 1)) + " at ";
        throw fileError(where + ": not JSON as show --json writes it: " + found + position(text, error.byte));
    }
}

// A value of a saved file as the option would be typed, so that one check reads both.
std::optional<std::string> asTyped(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    if (value.is_boolean()) {
        return std::string(switchName(value.get<bool>()));
    }
    if (value.is_number_integer()) {
        return value.dump();
    }
    return std::nullopt;
}

}  // namespace

Wanted readSavedSettings(const std::string& file) {
    const std::string where = "--from " + (file == "-" ? std::string("- (standard input)") : file);
    const Json saved = parsed(readFile(file, where), where);
    if (!saved.is_object()) {
        throw fileError(where + ": not a JSON object as show --json writes it");
    }
    std::vector<std::string> known{std::begin(kDescriptionKeys), std::end(kDescriptionKeys)};
    for (const Setting& s : settings()) {
        known.push_back(s.key);
    }
    Wanted wanted;
    for (const auto& item : saved.items()) {
        const std::string& key = item.key();
        if (std::find(known.begin(), known.end(), key) == known.end()) {
            const std::string near = closest(key, known);
            throw fileError(where + ": unknown key " + inQuotes(key) +
                            (near.empty() ? "" : "; did you mean " + inQuotes(near) + "?"));
        }
        const auto row = std::find_if(settings().begin(), settings().end(),
                                      [&key](const Setting& s) { return key == s.key; });
        if (row == settings().end()) {
            continue;  // a description of the chip at the time, not a setting
        }
        const std::optional<std::string> typed = asTyped(item.value());
        const std::string why =
            typed ? row->check(*typed) : oneLine(item.value().dump()) + " is not a value for it";
        if (!why.empty()) {
            throw fileError(where + ": " + key + ": " + why);
        }
        wanted.add(static_cast<std::size_t>(row - settings().begin()),
                   Wish{*typed, where + " " + key + " " + *typed, 1});
    }
    return wanted;
}

}  // namespace cli
