// What the tests of the simulated bus share: reports as hidapi takes them, a read that keeps its errno, a
// handle that closes itself, and the fixture that empties the process's private bus before each case.
#pragma once

#include <gtest/gtest.h>
#include <hidapi/hidapi.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "shell_command.h"
#include "simchip.h"

namespace simbus {

namespace fs = std::filesystem;
using simchip::Builder;
using simchip::Bus;
using simchip::Chip;
using simchip::Fault;
using simchip::Kind;
using Bytes = std::vector<unsigned char>;

inline std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != L'\0'; ++text)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

// A SET_CLEAR_OUTPUT report as hidapi wants it: the report id 0, then the 16 bytes.
inline Bytes setClear(std::uint8_t set, std::uint8_t clear) {
    Bytes report(17, 0);
    report[1] = 0x08;
    report[12] = set;
    report[13] = clear;
    return report;
}

inline Bytes command(std::uint8_t byte0) {
    Bytes report(17, 0);
    report[1] = byte0;
    return report;
}

inline int write(hid_device* dev, const Bytes& bytes) {
    return hid_write(dev, bytes.data(), bytes.size());
}

// Reads one report, or what failed: length -1 and errno.
struct Read {
    int length = 0;
    int error = 0;
    Bytes data;
};

inline Read read(hid_device* dev, int timeoutMs, std::size_t capacity = 64) {
    Read r;
    r.data.resize(capacity);
    errno = 0;
    r.length = hid_read_timeout(dev, r.data.data(), r.data.size(), timeoutMs);
    r.error = errno;
    r.data.resize(static_cast<std::size_t>(std::max(r.length, 0)));
    return r;
}

// A handle that closes itself.
struct Handle {
    hid_device* dev = nullptr;
    explicit Handle(const Chip& chip) : dev(hid_open_path(chip.state().path.c_str())) {}
    ~Handle() { hid_close(dev); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    operator hid_device*() const { return dev; }
};

class SimBus : public ::testing::Test {
  protected:
    // One process may run many cases on its one private bus.
    void SetUp() override {
        Bus::clear();
        Bus::clearLog();
    }
};

}  // namespace simbus
