// kelvaro-cli watch: the pins read at an interval, each change printed as it is seen.
//
// Every wait is bounded: the pause between reads waits for the next read's time, the end of --for or a
// signal, whichever comes first, and each read is a device library call, which returns within 1 s. An
// unplugged chip is waited for (and its return reported); any other failure ends the watch with status 1.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include "hex.h"
#include "settings.h"

namespace cli {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kLeastInterval = 0.01;
constexpr double kMostSeconds = 1e6;  // eleven days: longer is "until interrupted"

struct WatchOptions {
    std::vector<std::string> pins;
    std::string interval = "0.1";
    std::string count;
    std::string duration;
};

// SIGINT, SIGTERM and SIGHUP end the watch as its normal end: they are held back, and taken only while
// it waits between reads, so that no read or line is cut in half.
class Signals {
  public:
    Signals() {
        sigemptyset(&set_);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
            sigaddset(&set_, signal);
        }
        pthread_sigmask(SIG_BLOCK, &set_, &previous_);
    }
    ~Signals() {
        // One that came after the last wait still ends the process as the user asked.
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }
    Signals(const Signals&) = delete;
    Signals& operator=(const Signals&) = delete;

    // Waits until `until`; true when a signal came first.
    bool waitUntil(Clock::time_point until) {
        for (;;) {
            const auto left = until - Clock::now();
            if (left <= Clock::duration::zero()) {
                return false;
            }
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
            const timespec timeout{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
            if (sigtimedwait(&set_, nullptr, &timeout) > 0) {
                return true;
            }
        }
    }

  private:
    sigset_t set_{};
    sigset_t previous_{};
};

class Printer {
  public:
    Printer(bool json, Clock::time_point start) : json_(json), start_(start) {}

    // `at`: when what the line tells was seen (the start line's reading is the watch's time 0).
    void line(const char* event, const std::optional<std::uint8_t>& port, const std::string& text, Json extra,
              Clock::time_point at = Clock::now()) {
        const double seconds = std::chrono::duration<double>(at - start_).count();
        if (json_) {
            Json document{{"time", static_cast<double>(static_cast<long long>(seconds * 1000 + 0.5)) / 1000},
                          {"event", event},
                          {"port", port ? Json(kelvaro::bits8(*port)) : Json(nullptr)}};
            document.update(extra);
            printJsonLine(document);
            return;
        }
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.3f", seconds);
        print(std::string(stamp) + "  " + (port ? kelvaro::bits8(*port) : std::string(10, '-')) + "  " +
              text + "\n");
        std::fflush(stdout);
    }

  private:
    bool json_;
    Clock::time_point start_;
};

// The pins of `watched` that differ between two port values, as text and JSON.
struct Changes {
    std::string text;
    Json json = Json::array();
    bool any() const { return !json.empty(); }
};

Changes changesBetween(std::uint8_t before, std::uint8_t after, std::uint8_t watched) {
    Changes changes;
    for (unsigned pin = 0; pin < 8; ++pin) {
        const unsigned was = (before >> pin) & 1U;
        const unsigned now = (after >> pin) & 1U;
        if (((watched >> pin) & 1U) != 0 && was != now) {
            changes.text += (changes.text.empty() ? "" : ", ") + pinName(pin) + " " + std::to_string(was) +
                            " -> " + std::to_string(now);
            changes.json.push_back(Json{{"pin", pin}, {"name", pinName(pin)}, {"from", was}, {"to", now}});
        }
    }
    return changes;
}

bool stillListed(const Selection& selection) {
    for (const SimpleIODevice& device : listDevices(selection)) {
        if (selection.matches(device)) {
            return true;
        }
    }
    return false;
}

void runWatch(const WatchOptions& o, const Common& common) {
    std::uint8_t watched = 0xFF;
    if (!o.pins.empty()) {
        watched = 0;
        for (const std::string& pin : o.pins) {
            watched |= static_cast<std::uint8_t>(1U << valueOf(parsePin, pin));
        }
    }
    const auto interval = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(*parseSeconds(o.interval, kLeastInterval, kMostSeconds).value));
    const unsigned count = o.count.empty() ? 0 : valueOf(parseCount, o.count);  // 0: no count
    const Selection selection = common.selection();

    Signals signals;
    const Chip chip(selection);
    std::uint8_t last = chip.read().port;
    const SimpleIODevice device = chip.device();
    const Selection own = chip.own();  // the chip it started with, and no other
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        o.duration.empty()
            ? Clock::time_point::max()
            : start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(
                          *parseSeconds(o.duration, 0.001, kMostSeconds).value));
    Printer printer(common.json, start);
    printer.line("start", last, "watching " + deviceLabel(device), Json{{"device", deviceJson(device)}},
                 start);

    bool present = true;
    unsigned seen = 0;
    const char* why = "time";
    for (Clock::time_point next = start + interval;; next += interval) {
        if (signals.waitUntil(std::min(next, end))) {
            why = "interrupted";
            break;
        }
        const Clock::time_point now = Clock::now();
        if (now >= end) {
            break;
        }
        if (next + interval < now) {
            next = now;  // reads that came late are not made up for
        }
        std::uint8_t port = 0;
        try {
            port = chip.read().port;  // after a replug, the handle reopens its own chip
        } catch (const DeviceError& error) {
            // A chip that went during a read is unplugged as one that went between reads.
            const bool gone = !stillListed(own) || (!present && error.kind == SIMPLEIO_ERROR_NOT_FOUND);
            if (!gone) {
                throw;
            }
            if (present) {
                printer.line("unplugged", std::nullopt, "unplugged; waiting for it to come back",
                             Json::object());
                present = false;
            }
            continue;
        }
        const Changes changes = changesBetween(last, port, watched);
        last = port;
        if (!present) {
            present = true;
            printer.line(
                "back", port,
                "back at " + deviceLabel(chip.current()) + (changes.any() ? "; " + changes.text : ""),
                Json{{"device", deviceJson(chip.current())}, {"changes", changes.json}});
        } else if (changes.any()) {
            printer.line("change", port, changes.text, Json{{"changes", changes.json}});
        } else {
            continue;
        }
        if (changes.any() && count != 0 && ++seen >= count) {
            why = "count";
            break;
        }
    }
    const std::string text =
        std::string("end: ") + (std::string_view(why) == "count"  ? std::to_string(seen) + " changes seen"
                                : std::string_view(why) == "time" ? "time is up"
                                                                  : "interrupted");
    printer.line("end", present ? std::optional<std::uint8_t>(last) : std::nullopt, text,
                 Json{{"reason", why}});
}

}  // namespace

void addWatchCommand(CLI::App& app, const Common& common) {
    auto o = std::make_shared<WatchOptions>();
    CLI::App* command = app.add_subcommand(
        "watch",
        "Read the pins at an interval and print each change, until interrupted or for a count or time");
    command->add_option("PIN", o->pins, "Only these pins' changes (default: all eight)")
        ->type_name("")
        ->check(checkedBy(parsePin));
    command->add_option("--interval", o->interval, "Seconds between reads, 0.01 to 1000000 (default 0.1)")
        ->type_name("SECONDS")
        ->check(checkedBy([](std::string_view t) { return parseSeconds(t, kLeastInterval, kMostSeconds); }));
    command->add_option("--count", o->count, "End after this many changes")
        ->type_name("N")
        ->check(checkedBy(parseCount));
    command->add_option("--for", o->duration, "End after this many seconds")
        ->type_name("SECONDS")
        ->check(checkedBy([](std::string_view t) { return parseSeconds(t, 0.001, kMostSeconds); }));
    command->callback([o, &common] { runWatch(*o, common); });
}

}  // namespace cli
