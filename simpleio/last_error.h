// Why the calling thread's last call failed: kept per thread, like errno, and traced when it is set.
#pragma once

#include <string>

#include "simpleio.h"

namespace simpleio {

// The failure of one call, before it becomes the thread's last error.
struct Failure {
    SimpleIOErrorKind kind = SIMPLEIO_OK;
    std::string text;
};

// errno's meaning, in English whatever the caller's locale ("Broken pipe"), for a last error.
std::string systemErrorText(int errorNumber);

// Makes it the thread's last error and returns false. Bytes that are not UTF-8 (a serial number given in
// another encoding, a text of hidapi's) become U+FFFD, so that the text is valid UTF-8 whatever it quotes.
bool fail(SimpleIOErrorKind kind, std::string text);
bool fail(Failure failure);
// Adds to the thread's last error, which a call has just set (not traced again).
void amendLastError(const std::string& more);
// Clears the thread's last error and returns true.
bool succeed();
// For a failure that must not allocate (out of memory): the text is a literal.
void failWithoutAllocating(SimpleIOErrorKind kind, const char* text) noexcept;

const std::string& lastErrorText();
SimpleIOErrorKind lastErrorKind();

}  // namespace simpleio
