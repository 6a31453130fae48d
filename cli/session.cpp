// kelvaro-cli session: one command a line on standard input, one reply a line on standard output, flushed
// as it is written, so that a script can drive the chip as a coprocess without a process start, a device
// open and a read for every command.
//
// Each line is split into words as a shell would split it (quotes and backslashes, # for a comment) and
// run by the tool's own command line (CommandLine), so it takes the words, options and checks of the
// one-shot command. What the session adds is what lasts across lines: the chip once opened stays open for
// the later lines that choose it alike, the configuration once read serves the notes of later pin
// lines, and each note is printed once.
#include "session.h"

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <memory>
#include <set>
#include <string_view>

namespace cli {
namespace {

// A line longer than this is no command of the tool's: it is answered with an error and skipped.
constexpr std::size_t kLineLimit = 64 * 1024;
// An hour: longer than any pause a bench script means, so a slip such as "sleep 50000" is refused.
constexpr double kSleepLimitSeconds = 3600;

struct SessionState {
    bool active = false;
    Selection selection;  // what chose the kept chip
    std::shared_ptr<const Chip> chip;
    std::optional<SimpleIOConfiguration> config;  // the kept chip's, as last read or confirmed
    std::set<std::string> noted;
    std::string* held = nullptr;  // the running line's output
};

SessionState& state() {
    static SessionState session;
    return session;
}

bool sameSelection(const Selection& a, const Selection& b) {
    return a.ids.vendorId == b.ids.vendorId && a.ids.productId == b.ids.productId && a.serial == b.serial &&
           a.path == b.path;
}

// One line of standard input without its newline; false at the end of input with nothing read. `error`
// says why the line cannot be a command (too long, a NUL byte).
bool readLine(std::string& line, std::string& error) {
    line.clear();
    error.clear();
    bool any = false;
    for (int c = std::getchar(); c != EOF; c = std::getchar()) {
        any = true;
        if (c == '\n') {
            return true;
        }
        if (c == '\0' && error.empty()) {
            error = "the line holds a NUL byte";
        }
        if (line.size() < kLineLimit) {
            line.push_back(static_cast<char>(c));
        } else if (error.empty()) {
            error = "the line is longer than " + std::to_string(kLineLimit) + " bytes";
        }
    }
    return any;
}

// The words of a line as a shell splits them: blanks between words, '...' taken as it is, "..." with \"
// and \\, a backslash outside quotes taking the next character, and # before a word starting a comment.
std::vector<std::string> wordsOf(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                word += c;
            }
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else if (c == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                word += line[++i];
            } else {
                word += c;
            }
        } else if (c == ' ' || c == '\t' || c == '\r') {
            if (inWord) {
                words.push_back(word);
                word.clear();
                inWord = false;
            }
        } else if (c == '#' && !inWord) {
            break;
        } else if (c == '\'' || c == '"') {
            quote = c;
            inWord = true;
        } else if (c == '\\') {
            if (i + 1 == line.size()) {
                throw UsageError("the line ends with a backslash");
            }
            word += line[++i];
            inWord = true;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (quote != 0) {
        throw UsageError(std::string("the line ends inside a ") + (quote == '\'' ? "'" : "\"") + " quote");
    }
    if (inWord) {
        words.push_back(word);
    }
    return words;
}

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// A command's text as one line: its lines joined by "; ", "ok" when it printed none.
std::string textReply(const std::string& printed) {
    std::string reply;
    std::size_t start = 0;
    while (start < printed.size()) {
        std::size_t end = printed.find('\n', start);
        if (end == std::string::npos) {
            end = printed.size();
        }
        std::string line = printed.substr(start, end - start);
        line.erase(line.find_last_not_of(' ') + 1);
        if (!line.empty()) {
            reply += (reply.empty() ? "" : "; ") + line;
        }
        start = end + 1;
    }
    return reply.empty() ? "ok" : reply;
}

// A command's JSON as one line: its document, printed on one line already, or the documents in an array
// should it have printed several.
std::string jsonReply(const std::string& printed) {
    std::vector<std::string> documents;
    std::size_t start = 0;
    while (start < printed.size()) {
        const std::size_t end = std::min(printed.find('\n', start), printed.size());
        if (end > start) {
            documents.push_back(printed.substr(start, end - start));
        }
        start = end + 1;
    }
    if (documents.empty()) {
        return Json{{"ok", true}}.dump();
    }
    if (documents.size() == 1) {
        return documents.front();
    }
    std::string array = "[";
    for (std::size_t i = 0; i < documents.size(); ++i) {
        array += (i == 0 ? "" : ",") + documents[i];
    }
    return array + "]";
}

void reply(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// The line's reply, and on failure its line on standard error as the one-shot command has it.
void answer(const LineOutcome& outcome, const std::string& printed) {
    if (outcome.status == 0) {
        reply(outcome.json ? jsonReply(printed) : textReply(printed));
        return;
    }
    if (!outcome.message.empty()) {
        std::fprintf(stderr, "%s: %s\n", kTool, outcome.message.c_str());
    }
    if (outcome.json) {
        reply(outcome.documented ? jsonReply(printed)
                                 : errorJson(outcome.status, firstLine(outcome.message), outcome.reason)
                                       .dump(-1, ' ', false, Json::error_handler_t::replace));
    } else {
        reply("error: " + (outcome.documented ? textReply(printed) : oneLine(firstLine(outcome.message))));
    }
}

// Ends the session at the end of input, or at the first failure with --stop-on-error; returns the status.
int runSession(const Common& common, bool stopOnError, const CommandLine& runLine) {
    common.selection();  // a bad --serial or --path is the session's own usage error, before any line
    SessionState& session = state();
    session.active = true;
    // The kept chip is closed here, at the session's end, not among the process's static destructors.
    const std::unique_ptr<SessionState, void (*)(SessionState*)> ending(&session, [](SessionState* s) {
        s->chip.reset();
        s->config.reset();
        s->active = false;
    });
    std::string line;
    std::string unreadable;
    while (readLine(line, unreadable)) {
        std::string printed;
        LineOutcome outcome;
        outcome.json = common.json;
        try {
            if (!unreadable.empty()) {
                throw UsageError(unreadable);
            }
            const std::vector<std::string> words = wordsOf(line);
            if (words.empty()) {
                continue;  // a blank line or a comment is no command, and has no reply
            }
            session.held = &printed;
            outcome = runLine(words, &common);
            session.held = nullptr;
        } catch (const UsageError& error) {
            outcome.status = 2;
            outcome.message = std::string(error.what());
            outcome.reason = error.reason;
        }
        session.held = nullptr;
        answer(outcome, printed);
        if (std::ferror(stdout) != 0) {
            return 1;  // nobody reads the replies; main says which failure it was
        }
        if (outcome.status != 0) {
            forgetChip();  // a failed line may leave the chip other than kept: the next one opens it anew
            if (stopOnError) {
                return outcome.status;
            }
        }
    }
    return 0;
}

Parsed<double> parseSleep(std::string_view text) {
    return parseSeconds(text, 0, kSleepLimitSeconds);
}

void sleepFor(double seconds) {
    const double whole = std::floor(seconds);
    timespec left{static_cast<time_t>(whole), static_cast<long>((seconds - whole) * 1e9)};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace

void addSessionCommand(CLI::App& app, const Common& common, CommandLine runLine) {
    auto stopOnError = std::make_shared<bool>(false);
    CLI::App* command = app.add_subcommand(
        "session", "Read commands from standard input, one a line, and answer each with one line");
    command->add_flag("--stop-on-error", *stopOnError,
                      "End at the first command that fails, with its exit status (otherwise go on)");
    command->callback([stopOnError, &common, runLine] {
        const int status = runSession(common, *stopOnError, runLine);
        if (status != 0) {
            throw SessionEnd{status};
        }
    });
}

void fitForSession(CLI::App& app, const Common& common) {
    auto seconds = std::make_shared<std::string>();
    CLI::App* command = app.add_subcommand("sleep", "Wait SECONDS before the next line (in a session)");
    command->add_option("SECONDS", *seconds, "Seconds, such as 0.5; at most an hour")
        ->type_name("")
        ->required()
        ->check(checkedBy(parseSleep));
    command->callback([seconds, &common] {
        const double value = valueOf(parseSleep, *seconds);
        sleepFor(value);
        if (common.json) {
            printJson(Json{{"slept", value}});
        }
    });
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        if (sub->get_name() == "watch") {
            sub->callback([] {
                throw UsageError(
                    "watch: it runs until stopped, so it has no one-line answer; run it as "
                    "kelvaro-cli watch, outside the session");
            });
        }
    }
}

bool inSession() {
    return state().active;
}

std::shared_ptr<const Chip> keptChip(const Selection& selection) {
    const SessionState& session = state();
    if (!session.active || !session.chip || !sameSelection(session.selection, selection)) {
        return nullptr;
    }
    return session.chip;
}

void keepChip(const Selection& selection, std::shared_ptr<const Chip> chip) {
    SessionState& session = state();
    if (!session.active) {
        return;
    }
    session.config.reset();
    session.selection = selection;
    session.chip = std::move(chip);
}

void forgetChip() {
    state().chip.reset();
    state().config.reset();
}

void keepReading(const Chip& chip, const SimpleIOConfiguration& config) {
    SessionState& session = state();
    if (session.active && session.chip.get() == &chip) {
        session.config = config;
    }
}

std::optional<SimpleIOConfiguration> keptConfiguration(const Chip& chip) {
    const SessionState& session = state();
    if (session.active && session.chip.get() == &chip) {
        return session.config;
    }
    return std::nullopt;
}

bool notedBefore(const std::string& note) {
    SessionState& session = state();
    return session.active && !session.noted.insert(note).second;
}

bool heldForReply(const std::string& text) {
    SessionState& session = state();
    if (session.held == nullptr) {
        return false;
    }
    *session.held += text;
    return true;
}

}  // namespace cli
