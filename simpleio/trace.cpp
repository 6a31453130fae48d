#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hex.h"

namespace simpleio::trace {

void readSwitch() {
    enabled();
}

bool enabled() {
    // Read once: the environment is the user's switch for a whole run. Only "1" turns it on, so that a
    // variable left at 0, "no" or empty stays off.
    static const bool on = [] {
        const char* value = std::getenv("SIMPLEIO_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

void bytes(std::string_view what, const std::uint8_t* data, std::size_t length) {
    if (!enabled())
        return;
    // One write per line, so that lines from two threads do not interleave.
    const std::string line =
        "simpleio: " + std::string(what) + " " + kelvaro::hexBytes({data, length}) + "\n";
    std::fputs(line.c_str(), stderr);
}

void failure(std::string_view reason) {
    if (enabled())
        std::fprintf(stderr, "simpleio: error: %.*s\n", static_cast<int>(reason.size()), reason.data());
}

}  // namespace simpleio::trace
