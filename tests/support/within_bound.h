// The device library's promise that every call returns within one second, checked around a call.
#pragma once

#include <gtest/gtest.h>

#include <chrono>

// The library's bound on every call, whatever the chip does.
inline constexpr auto kCallBound = std::chrono::seconds(1);

// Runs one call of the library and fails the test (naming `what`) if it did not return in time.
template <typename Call>
bool withinBound(const char* what, Call call) {
    const auto start = std::chrono::steady_clock::now();
    const bool result = call();
    EXPECT_LT(std::chrono::steady_clock::now() - start, kCallBound) << what;
    return result;
}
