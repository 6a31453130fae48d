// Usage errors in the tool's own voice: what CLI11 found wrong, said as the rest of the tool says things,
// with the nearest command or option when a name was mistyped.
#include <algorithm>

#include "command.h"
#include "usage.h"

namespace cli {
namespace {

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of neighbours.
std::size_t distance(std::string_view a, std::string_view b) {
    // d[i][j] holds the distance between the first i characters of a and the first j of b. Both
    // sides get one extra place for the empty prefix, so two empty words work too and the answer
    // ends up in the last cell.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        // Turning i characters into nothing takes i deletions; the first row below counts
        // insertions the same way.
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // A swap of neighbours costs one step from two rows and two columns back: "lsit"
            // against "list" gives 1 where substitutions alone would give 2. The tests on i and j
            // come first because i - 2 and j - 2 are unsigned and would wrap at the edge of the
            // table.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Climbs from the given level to the root, so that the options of the whole tool are candidates
// for a command as well. CLI11 keeps long names without their dashes; they are put back here
// because the results are compared with words as typed. Short names are left out.
std::vector<std::string> optionNames(const CLI::App* app) {
    std::vector<std::string> names;
    for (const CLI::App* level = app; level != nullptr; level = level->get_parent()) {
        for (const CLI::Option* option : level->get_options()) {
            for (const std::string& name : option->get_lnames()) {
                names.push_back("--" + name);
            }
        }
    }
    return names;
}

// The empty filter makes CLI11 list the declared subcommands. Called without an argument,
// get_subcommands gives the ones found on the command line instead, which is what inOwnVoice asks
// for.
std::vector<std::string> commandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* command : app.get_subcommands({})) {
        names.push_back(command->get_name());
    }
    return names;
}

// Three names a, b and c become "a, b or c", a single one stands alone, and no names give an empty
// text.
std::string joinedCommands(const CLI::App& app) {
    const std::vector<std::string> names = commandNames(app);
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " or " : ", ") + names[i];
    }
    return text;
}

// The ending of an "unknown" message, or nothing. A candidate equal to the word itself is dropped,
// since advising the very spelling the user typed would not help; the part from "=" on is cut
// before that comparison, as closest cuts it.
std::string suggestion(std::string_view word, const std::vector<std::string>& candidates) {
    const std::string near = closest(word, candidates);
    return near.empty() || near == word.substr(0, word.find('=')) ? "" : "; did you mean " + near + "?";
}

std::string joinedNames(const std::vector<std::string>& names) {
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i) {
        text += (i == 0 ? "" : i + 1 == names.size() ? " and " : ", ") + names[i];
    }
    return text;
}

// An option of some command given where that command does not read it: where it goes, or "".
std::string misplaced(std::string_view word, const CLI::App& app, const CLI::App* command) {
    // The value is cut off for the lookup: "--name=5" is searched as "--name".
    const std::string name(word.substr(0, word.find('=')));
    std::vector<std::string> owners;
    for (const CLI::App* each : app.get_subcommands({})) {
        if (each->get_option_no_throw(name) != nullptr) {
            owners.push_back(each->get_name());
        }
    }
    // No command knows the name, so it is not misplaced; the empty result sends inOwnVoice on to
    // its "unknown option" message.
    if (owners.empty()) {
        return {};
    }
    // The chosen command does own the option and yet it was left unread, so it stood before the
    // command's name. This case must come before the general one below, which would otherwise say
    // that the option is not one of this command.
    if (command != nullptr && std::find(owners.begin(), owners.end(), command->get_name()) != owners.end()) {
        return command->get_name() + ": " + name + " goes after the command's name (kelvaro-cli " +
               command->get_name() + " " + name + " ...)";
    }
    return (command != nullptr ? command->get_name() + ": " : std::string()) + name + " is an option of " +
           joinedNames(owners) +
           (command != nullptr ? ", not of " + command->get_name() : ": it goes after the command's name");
}

// Looks at the root first, then through the commands in their order, and returns the first match.
// checkedArguments asks before the parse, without regard to the command given, so an option name
// shared by several commands should be a flag in all of them or take a value in all of them. The
// option stays owned by the app.
const CLI::Option* findOption(const CLI::App& app, const std::string& name) {
    if (const CLI::Option* option = app.get_option_no_throw(name)) {
        return option;
    }
    for (const CLI::App* each : app.get_subcommands({})) {
        if (const CLI::Option* option = each->get_option_no_throw(name)) {
            return option;
        }
    }
    return nullptr;
}

// The word CLI11 names first in `message` ("--baud: ..."), when it is one of the options.
std::string optionNamed(const std::string& message, const std::vector<std::string>& options) {
    // Without a colon, find gives npos and the whole message is compared, which then matches no
    // option and yields "".
    const std::string name = message.substr(0, message.find(':'));
    return std::find(options.begin(), options.end(), name) != options.end() ? name : "";
}

}  // namespace

// Tries up to three readings in turn: a single letter as the start of a long option, the candidate
// with the smallest edit distance if that is small enough, and last an abbreviation that fits one
// candidate. An empty result means that there is nothing worth suggesting.
std::string closest(std::string_view word, const std::vector<std::string>& candidates) {
    const std::string_view bare = word.substr(0, word.find('='));
    // A single-letter option guessed from a long one's first letter: -v for --version.
    if (bare.size() == 2 && bare[0] == '-' && bare[1] != '-') {
        // The first candidate with that letter wins. If none has it the search ends here, because
        // the word is too short for an edit distance to say much.
        for (const std::string& candidate : candidates) {
            if (candidate.size() > 2 && candidate.compare(0, 2, "--") == 0 && candidate[2] == bare[1]) {
                return candidate;
            }
        }
        return {};
    }
    std::string best;
    std::size_t bestDistance = 0;
    for (const std::string& candidate : candidates) {
        const std::size_t d = distance(bare, candidate);
        // The strict comparison keeps the earlier candidate on a tie, so the order of the
        // candidates decides between equally near names.
        if (best.empty() || d < bestDistance) {
            best = candidate;
            bestDistance = d;
        }
    }
    // The tolerance is a third of the typed length, held between 1 and 2, with dashes counted: a
    // word of 5 characters may be off by 1, one of 6 or more by 2. Without the limit, any word at
    // all would get the least distant name as a suggestion.
    if (!best.empty() &&
        bestDistance <= std::min<std::size_t>(2, std::max<std::size_t>(1, bare.size() / 3))) {
        return best;
    }
    // The start of exactly one of them.
    const std::size_t dashes = bare.find_first_not_of('-');
    std::string start;
    for (const std::string& candidate : candidates) {
        // Two characters beyond the dashes are asked for: "--se" may be completed, "--s" may not.
        if (bare.size() >= dashes + 2 && candidate.compare(0, bare.size(), bare) == 0) {
            // A second candidate with the same beginning makes the abbreviation ambiguous, so
            // neither is suggested.
            if (!start.empty()) {
                return {};
            }
            start = candidate;
        }
    }
    return start;
}

// Picks the wording by the type of the CLI11 exception, and within a type by pieces of CLI11's own
// message. It reads what the failed parse left in the app, the chosen commands and the unread
// arguments, so it has to be called with the app that threw, before another parse.
std::string inOwnVoice(const CLI::ParseError& error, const CLI::App& app) {
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    const CLI::App* command = chosen.empty() ? &app : chosen.front();
    const std::string where = chosen.empty() ? "" : command->get_name() + ": ";
    const std::vector<std::string> options = optionNames(command);
    // The message can carry user input, so it is flattened once here; the searches below and the
    // fallbacks all work on this one-line form.
    const std::string message = oneLine(error.what());

    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        // The argument true collects the leftovers of the subcommands as well. Should there be
        // none, the message stands in, so front() is not called on an empty vector.
        const std::vector<std::string> extras = app.remaining(true);
        const std::string first = extras.empty() ? message : extras.front();
        // A lone "-" is treated as an ordinary argument. For the rest, an option of some other
        // command is looked for first, since its right place is better advice than a similar
        // spelling.
        if (!first.empty() && first[0] == '-' && first != "-") {
            const std::string elsewhere = misplaced(first, app, chosen.empty() ? nullptr : command);
            return !elsewhere.empty()
                       ? elsewhere
                       : where + "unknown option " + inQuotes(first) + suggestion(first, options);
        }
        // Without a chosen command the first stray word is taken for a mistyped command name. When
        // nothing is near enough, the full list of commands is shown instead.
        if (chosen.empty()) {
            const std::string near = closest(first, commandNames(app));
            return "unknown command " + inQuotes(first) +
                   (near.empty() ? " (" + joinedCommands(app) + ")" : "; did you mean " + near + "?");
        }
        const std::vector<std::string> commands = commandNames(app);
        if (std::find(commands.begin(), commands.end(), first) != commands.end()) {
            return where + "one command at a time: " + inQuotes(first) + " is another command";
        }
        return where + "unexpected argument " + inQuotes(first);
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const std::string name = optionNamed(message, options);
        // Relies on CLI11's wording: from a message that ends in "received 2", the 9 characters of
        // "received " are skipped and "2" is left for "is given 2 times".
        const std::size_t received = message.find("received ");
        if (!name.empty() && received != std::string::npos) {
            return where + name + " is given " + message.substr(received + 9) + " times; give it once";
        }
        if (!name.empty() && message.find("missing") != std::string::npos) {
            const CLI::Option* option = nullptr;
            // The option may belong to a level above the command, as optionNames lists those too,
            // so the search climbs until one level has it.
            for (const CLI::App* level = command; level != nullptr && option == nullptr;
                 level = level->get_parent()) {
                option = level->get_option_no_throw(name);
            }
            return where + name + " needs a value" +
                   (option != nullptr && !option->get_type_name().empty() ? ": " + option->get_type_name()
                                                                          : "");
        }
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        // "Could not convert: --json = maybe": only a flag is converted by CLI11 itself.
        for (const std::string& name : options) {
            // In "Could not convert: --json = maybe" the name is found at 19; its 6 characters and
            // the 3 of " = " lead to 28, where "maybe" starts.
            const std::size_t at = message.find(name + " = ");
            if (at != std::string::npos) {
                return where + name + " is a flag and takes no value (" +
                       inQuotes(message.substr(at + name.size() + 3)) + " given)";
            }
        }
    }
    if (dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        return where + message;  // "--baud: '299' is not a baud rate ...": our own parsers' words
    }
    // Other kinds of error, and messages whose wording matched nothing above, keep CLI11's text
    // behind the command's name.
    return where + message;
}

// Prepares the arguments for the parser: the program name is left out, "--name=value" becomes two
// entries when the name is a known option that takes a value, and "--" is resolved and removed.
// The order stays as typed. Throws UsageError for a value on a flag and for a dash after "--".
std::vector<std::string> checkedArguments(const CLI::App& app, int argc, char** argv) {
    std::vector<std::string> arguments;
    std::string where;  // "show: ", once the command is named
    const std::vector<std::string> commands = commandNames(app);
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--") {
            // No argument of ours starts with a dash: one after "--" is refused as the argument it is, and
            // the others are read as they would be before it.
            for (int j = i + 1; j < argc; ++j) {
                // An empty argument has the terminating zero at index 0, so it passes as a plain
                // one.
                if (argv[j][0] == '-') {
                    throw UsageError(where + "unexpected argument " + inQuotes(argv[j]) +
                                     " (after --, no option is read)");
                }
                arguments.emplace_back(argv[j]);
            }
            break;
        }
        // The first argument that equals a command name fixes the prefix for later messages; later
        // matches leave it alone.
        if (where.empty() && std::find(commands.begin(), commands.end(), argument) != commands.end()) {
            where = argument + ": ";
        }
        const std::size_t equals = argument.find('=');
        // rfind with position 0 tests the beginning of the argument and nothing further in.
        const CLI::Option* option = argument.rfind("--", 0) == 0 && equals != std::string::npos
                                        ? findOption(app, argument.substr(0, equals))
                                        : nullptr;
        // Unknown names go on unsplit, so that CLI11 refuses them and inOwnVoice can explain or
        // correct them.
        if (option == nullptr) {
            arguments.push_back(argument);
            continue;
        }
        const std::string name = argument.substr(0, equals);
        // The split is at the first "=", so a value may contain more of them: "--name=a=b" gives
        // "a=b".
        const std::string value = argument.substr(equals + 1);
        if (option->get_expected_max() == 0) {
            throw UsageError(where + name + " is a flag and takes no value (" + inQuotes(value) +
                             " given)\nRun 'kelvaro-cli --help' for usage.");
        }
        // "--serial=" is the empty value, as "--serial ''" is, not a call for the next argument.
        arguments.push_back(name);
        arguments.push_back(value);
    }
    return arguments;
}

std::string noCommand(const CLI::App& app) {
    return "a command is required: " + joinedCommands(app);
}

}  // namespace cli
