#include "last_error.h"

#include <utility>

#include "trace.h"

namespace simpleio {

namespace {

struct ThreadError {
    std::string text;
    SimpleIOErrorKind kind = SIMPLEIO_OK;
};
thread_local ThreadError t_error;

}  // namespace

bool fail(SimpleIOErrorKind kind, std::string text) {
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
