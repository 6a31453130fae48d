// The command lines of the bench's own drivers: "--name value" pairs, and a message that ends the run.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

// Every "--name value" pair of a command line (arguments[0] is the program), by name: for the drivers
// that keep their options in Qt's strings as well as in the standard library's.
template <typename Arguments, typename Pairs>
void readOptionPairs(const Arguments& arguments, Pairs& pairs) {
    for (decltype(arguments.size()) i = 1; i + 1 < arguments.size(); i += 2)
        pairs[arguments[i]] = arguments[i + 1];
}

// Prints "<program>: <what>" and ends the run with status 1.
[[noreturn]] inline void benchDie(const char* program, const std::string& what) {
    std::fprintf(stderr, "%s: %s\n", program, what.c_str());
    std::exit(1);
}

// Reads each "--name value" pair into the string the map names, and --runs into `runs`; an unknown
// option ends the run.
inline void readBenchOptions(const char* program, int argc, char** argv,
                             const std::map<std::string, std::string*>& text, int& runs) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        if (key == "--runs") {
            runs = std::atoi(argv[i + 1]);
        } else if (auto found = text.find(key); found != text.end()) {
            *found->second = argv[i + 1];
        } else {
            benchDie(program, "unknown option " + key);
        }
    }
}
