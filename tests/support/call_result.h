// One call of the device library and what the calling thread's last error said after it.
#pragma once

#include <simpleio.h>

#include <string>

struct CallResult {
    bool ok = false;
    SimpleIOErrorKind kind = SIMPLEIO_OK;
    std::string error;
};

template <typename Call>
CallResult runCall(Call call) {
    CallResult result;
    result.ok = call();
    result.kind = SimpleIOLastErrorKind();
    result.error = SimpleIOLastError();
    return result;
}
