#include "last_error.h"

#include <string.h>

#include <utility>

#include "trace.h"

namespace simpleio {

namespace {

struct ThreadError {
    std::string text;
    SimpleIOErrorKind kind = SIMPLEIO_OK;
};
thread_local ThreadError t_error;

// The length of the UTF-8 character that starts text[at], 0 when none does (a stray continuation byte,
// an overlong form, a surrogate, a cut sequence, beyond U+10FFFF).
std::size_t utf8Length(const std::string& text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;  // the second byte's range, narrower where forms are ruled out
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (std::size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    return length;
}

std::string validUtf8(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        if (const std::size_t length = utf8Length(text, at); length > 0) {
            out.append(text, at, length);
            at += length;
        } else {
            out += "\xEF\xBF\xBD";  // U+FFFD, for one byte that starts no character
            ++at;
        }
    }
    return out;
}

}  // namespace

std::string systemErrorText(int errorNumber) {
    // Not strerror(): it speaks the caller's language, in the caller's encoding.
    if (const char* text = strerrordesc_np(errorNumber))
        return text;
    return "error " + std::to_string(errorNumber);
}

bool fail(SimpleIOErrorKind kind, std::string text) {
    text = validUtf8(text);
    trace::failure(text);
    t_error.kind = kind;
    t_error.text = std::move(text);
    return false;
}

bool fail(Failure failure) {
    return fail(failure.kind, std::move(failure.text));
}

void amendLastError(const std::string& more) {
    t_error.text += more;
}

bool succeed() {
    t_error.kind = SIMPLEIO_OK;
    t_error.text.clear();
    return true;
}

void failWithoutAllocating(SimpleIOErrorKind kind, const char* text) noexcept {
    t_error.kind = kind;
    // Short enough for the string's own buffer, so assigning it does not allocate.
    t_error.text = text;
}

const std::string& lastErrorText() {
    return t_error.text;
}

SimpleIOErrorKind lastErrorKind() {
    return t_error.kind;
}

}  // namespace simpleio
