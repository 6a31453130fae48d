// kelvaro-cli watch: the pins read at an interval, each change printed as it is seen.
//
// Every wait is bounded: the pause between reads waits for the next read's time, the end of --for or a
// signal, whichever comes first, and each read is a device library call, which returns within 1 s. An
// unplugged chip is waited for (and its return reported), a chip that goes during a read too; any other
// failure ends the watch with status 1. It follows the chip it started with, by its serial number (or
// its node when it has none), unless told to follow any chip the selection matches.
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <set>

#include "hex.h"
#include "settings.h"
#include "signals.h"

namespace cli {
namespace {

constexpr double kLeastInterval = 0.01;
constexpr double kMostSeconds = 1e6;  // eleven days: longer is "until interrupted"

struct WatchOptions {
    std::vector<std::string> pins;
    std::string interval = "0.1";
    std::string count;
    std::string duration;
    std::string time = "relative";
    bool rising = false;
    bool falling = false;
    bool any = false;
};

// Each line's time: seconds since the start, and the wall clock of the same moment.
class Printer {
  public:
    Printer(bool json, std::string format)
        : json_(json),
          format_(std::move(format)),
          start_(Clock::now()),
          wall_(std::chrono::system_clock::now()) {}

    // `at`: when what the line tells was seen.
    void line(const char* event, const std::optional<std::uint8_t>& port, const std::string& text, Json extra,
              Clock::time_point at = Clock::now()) {
        const double seconds = std::chrono::duration<double>(at - start_).count();
        const auto wall =
            wall_ + std::chrono::duration_cast<std::chrono::system_clock::duration>(at - start_);
        const double epoch = std::chrono::duration<double>(wall.time_since_epoch()).count();
        if (json_) {
            Json document{{"time", std::round(seconds * 1000) / 1000},
                          {"wall_time", iso(wall)},
                          {"epoch", std::round(epoch * 1000) / 1000},
                          {"event", event},
                          {"port", port ? Json(kelvaro::bits8(*port)) : Json(nullptr)}};
            document.update(extra);
            printJsonLine(document);
            return;
        }
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "%.3f", format_ == "epoch" ? epoch : seconds);
        print((format_ == "iso" ? iso(wall) : std::string(stamp)) + "  " +
              (port ? kelvaro::bits8(*port) : std::string(10, '-')) + "  " + text + "\n");
        std::fflush(stdout);
    }

    void restart() {
        start_ = Clock::now();
        wall_ = std::chrono::system_clock::now();
    }

  private:
    // ISO 8601 in local time, to the millisecond, with the offset: 2026-12-20T19:11:04.123+01:00.
    static std::string iso(std::chrono::system_clock::time_point at) {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
        const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
        std::tm local{};
        localtime_r(&seconds, &local);
        char date[40], zone[8];
        std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
        std::strftime(zone, sizeof zone, "%z", &local);
        char text[64];
        std::snprintf(text, sizeof text, "%s.%03d%.3s:%.2s", date, static_cast<int>(ms % 1000), zone,
                      zone + 3);
        return text;
    }

    bool json_;
    std::string format_;
    Clock::time_point start_;
    std::chrono::system_clock::time_point wall_;
};

// The pins of `watched` that differ between two port values and go the ways reported, as text and JSON.
struct Changes {
    std::string text;
    Json json = Json::array();
    bool any() const { return !json.empty(); }
};

Changes changesBetween(std::uint8_t before, std::uint8_t after, std::uint8_t watched, bool rising,
                       bool falling) {
    Changes changes;
    for (unsigned pin = 0; pin < 8; ++pin) {
        const unsigned was = (before >> pin) & 1U;
        const unsigned now = (after >> pin) & 1U;
        const bool reported = now > was ? rising : falling;
        if (((watched >> pin) & 1U) != 0 && was != now && reported) {
            changes.text += (changes.text.empty() ? "" : ", ") + pinName(pin) + " " + std::to_string(was) +
                            " -> " + std::to_string(now);
            changes.json.push_back(Json{{"pin", pin}, {"name", pinName(pin)}, {"from", was}, {"to", now}});
        }
    }
    return changes;
}

class Watch {
  public:
    Watch(const WatchOptions& o, const Common& common) : o_(o), printer_(common.json, o.time) {
        if (!o.pins.empty()) {
            watched_ = 0;
            for (const std::string& pin : o.pins) {
                watched_ |= static_cast<std::uint8_t>(1U << valueOf(parsePin, pin));
            }
        }
        // Neither edge named: both.
        rising_ = o.rising || !o.falling;
        falling_ = o.falling || !o.rising;
        interval_ = seconds(*parseSeconds(o.interval, kLeastInterval, kMostSeconds).value);
        count_ = o.count.empty() ? 0 : valueOf(parseCount, o.count);  // 0: no count
        selection_ = common.selection();
    }

    void run() {
        try {
            if (!start()) {
                return end("interrupted");
            }
            loop();
        } catch (const DeviceError&) {
            // A signal that came during a read that failed is still the user's end, not a failure.
            if (!signals_.pending()) {
                throw;
            }
            end("interrupted");
        }
    }

  private:
    void loop() {
        const Clock::time_point start = Clock::now();
        const Clock::time_point until =
            o_.duration.empty() ? Clock::time_point::max()
                                : start + seconds(*parseSeconds(o_.duration, 0.001, kMostSeconds).value);
        for (Clock::time_point next = start + interval_;; next += interval_) {
            if (signals_.waitUntil(std::min(next, until))) {
                return end("interrupted");
            }
            const Clock::time_point now = Clock::now();
            if (now >= until) {
                return end("time");
            }
            next = next + interval_ < now ? now : next;  // reads that came late are not made up for
            const bool counted = poll();
            if (signals_.pending()) {
                return end("interrupted");
            }
            if (counted && count_ != 0 && ++seen_ >= count_) {
                return end("count");
            }
        }
    }

    static Clock::duration seconds(double value) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
    }

    // Opens the chip and prints the start line; false when a signal came meanwhile.
    bool start() {
        chip_ = std::make_unique<Chip>(selection_);
        const ReadBack first = chip_->read();
        own_ = o_.any ? selection_ : chip_->own();
        last_ = first.port;
        if (signals_.pending()) {
            return false;
        }
        printer_.restart();  // the start line's reading is the watch's time 0
        printer_.line("start", last_, "watching " + deviceLabel(chip_->device()),
                      Json{{"device", deviceJson(chip_->device())}});
        started_ = true;
        return true;
    }

    bool listed(const Selection& selection) const {
        for (const SimpleIODevice& device : listDevices(selection)) {
            if (selection.matches(device)) {
                return true;
            }
        }
        return false;
    }

    // While its own chip is away: another chip that appears is told of once.
    void noteOthers() {
        for (const SimpleIODevice& device : listDevices(selection_)) {
            if (selection_.matches(device) && !own_.matches(device) && told_.insert(device.path).second) {
                printer_.line(
                    "other", std::nullopt,
                    "another chip at " + deviceLabel(device) + "; still waiting for " + own_.described(),
                    Json{{"device", deviceJson(device)}});
            }
        }
    }

    // One read; true when it printed a change that counts.
    bool poll() {
        std::uint8_t port = 0;
        try {
            if (!present_ && o_.any) {
                chip_ = std::make_unique<Chip>(selection_);  // whichever chip is there now
            }
            port = chip_->read().port;  // after a replug, the handle reopens its own chip
        } catch (const DeviceError& error) {
            // A chip that went during a read is unplugged, as one that went between reads.
            const bool gone = !listed(own_) || (!present_ && error.kind == SIMPLEIO_ERROR_NOT_FOUND);
            if (!gone) {
                throw;
            }
            if (present_) {
                printer_.line("unplugged", std::nullopt, "unplugged; waiting for it to come back",
                              Json::object());
                present_ = false;
            }
            noteOthers();
            return false;
        }
        const Changes changes = changesBetween(last_, port, watched_, rising_, falling_);
        last_ = port;
        if (!present_) {
            present_ = true;
            told_.clear();
            const SimpleIODevice device = chip_->current();
            printer_.line("back", port,
                          "back at " + deviceLabel(device) + (changes.any() ? "; " + changes.text : ""),
                          Json{{"device", deviceJson(device)}, {"changes", changes.json}});
        } else if (changes.any()) {
            printer_.line("change", port, changes.text, Json{{"changes", changes.json}});
        }
        return changes.any();
    }

    void end(const std::string& why) {
        const std::string text = "end: " + (why == "count"  ? std::to_string(seen_) + " changes seen"
                                            : why == "time" ? std::string("time is up")
                                                            : std::string("interrupted"));
        const bool known = started_ && present_;
        printer_.line("end", known ? std::optional<std::uint8_t>(last_) : std::nullopt, text,
                      Json{{"reason", why}});
    }

    const WatchOptions& o_;
    Signals signals_;  // from the start: the first read too
    Printer printer_;
    std::uint8_t watched_ = 0xFF;
    bool rising_ = true;
    bool falling_ = true;
    Clock::duration interval_{};
    unsigned count_ = 0;
    unsigned seen_ = 0;
    Selection selection_;
    Selection own_{UsbIds{}, {}, {}};
    std::unique_ptr<Chip> chip_;
    std::uint8_t last_ = 0;
    bool present_ = true;
    bool started_ = false;
    std::set<std::string> told_;  // the nodes of other chips told of while waiting
};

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
    command
        ->add_option("--time", o->time,
                     "Each line's time: relative (seconds since the start, the default), epoch or iso")
        ->type_name("FORMAT")
        ->check(CLI::Validator(
            [](std::string& t) {
                return t == "relative" || t == "epoch" || t == "iso"
                           ? std::string()
                           : inQuotes(t) + " is not a time format (relative, epoch or iso)";
            },
            ""));
    command->add_flag("--rising", o->rising, "Report only pins that go from 0 to 1 (with --falling: both)");
    command->add_flag("--falling", o->falling, "Report only pins that go from 1 to 0 (with --rising: both)");
    command->add_flag("--any", o->any,
                      "Once its chip is unplugged, follow any chip the selection matches, not only that one");
    command->callback([o, &common] { Watch(*o, common).run(); });
}

}  // namespace cli
