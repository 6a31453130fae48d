#include "trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace simpleio::trace {

bool enabled() {
    // Read once: the environment is the user's switch for a whole run.
    static const bool on = [] {
        const char* value = std::getenv("SIMPLEIO_TRACE");
        return value != nullptr && std::strcmp(value, "1") == 0;
    }();
    return on;
}

void bytes(std::string_view what, const std::uint8_t* data, std::size_t length) {
    if (!enabled())
        return;
    // One fprintf per line, so lines from two threads do not interleave.
    char line[16 + 3 * 80];
    int used = std::snprintf(line, sizeof line, "simpleio: %.*s", static_cast<int>(what.size()), what.data());
    for (std::size_t i = 0; i < length && used + 4 < static_cast<int>(sizeof line); ++i)
        used += std::snprintf(line + used, sizeof line - static_cast<std::size_t>(used), " %02x", data[i]);
    std::fprintf(stderr, "%s\n", line);
}

void failure(std::string_view reason) {
    if (enabled())
        std::fprintf(stderr, "simpleio: error: %.*s\n", static_cast<int>(reason.size()), reason.data());
}

}  // namespace simpleio::trace
