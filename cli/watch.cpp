// kelvaro-cli watch: the pins read at an interval, each change printed as it is seen.
//
// Every wait is bounded, and a signal ends any of them at once: the device calls run on a thread of their
// own (each returns within 1 s), while this one waits for the call, the next read's time, the end of
// --for or a signal, whichever comes first. An unplugged chip is waited for (and its return reported),
// one that goes during a read too; any other failure ends the watch with status 1. It follows the chip it
// started with, by its serial number (or its node when it has none), unless told to follow any.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <set>

#include "devicethread.h"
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

// What one read on the device thread found: the port, or (its chip away) the other chips listed.
struct Reading {
    std::optional<std::uint8_t> port;
    SimpleIODevice device{};  // where the port was read
    std::vector<SimpleIODevice> others;
    bool left = false;  // the chip was there before, and went: during the read, or since the last one
};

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
        if (start()) {
            loop();
        } else {
            end("interrupted");
        }
        if (underWay_) {
            endWithCallUnderWay();
        }
    }

  private:
    void loop() {
        const Clock::time_point start = Clock::now();
        const Clock::time_point until =
            o_.duration.empty() ? Clock::time_point::max()
                                : start + seconds(*parseSeconds(o_.duration, 0.001, kMostSeconds).value);
        for (Clock::time_point next = start + interval_;; next += interval_) {
            if (signals_.waitFor(std::min(next, until)) == Wake::Signal) {
                return end("interrupted");
            }
            const Clock::time_point now = Clock::now();
            if (now >= until) {
                return end("time");
            }
            next = next + interval_ < now ? now : next;  // reads that came late are not made up for
            const std::optional<bool> counted = poll(until);
            if (!counted) {
                return end(woke_ == Wake::Signal ? "interrupted" : "time");
            }
            if (*counted && count_ != 0 && ++seen_ >= count_) {
                return end("count");
            }
        }
    }

    static Clock::duration seconds(double value) {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(value));
    }

    // Runs `job` on the device thread and waits for it; false when a signal or `until` came first, the
    // job still under way.
    bool onDevice(std::function<void()> job, Clock::time_point until = Clock::time_point::max()) {
        device_.start(std::move(job));
        woke_ = signals_.waitFor(until, device_.doneFd());
        underWay_ = woke_ != Wake::Done;
        if (!underWay_) {
            device_.collect();
        }
        return !underWay_;
    }

    // Opens the chip and prints the start line; false when a signal came meanwhile.
    bool start() {
        std::uint8_t first = 0;
        if (!onDevice([this, &first] {
                chip_ = std::make_unique<Chip>(selection_);
                first = chip_->read().port;
            })) {
            return false;
        }
        own_ = o_.any ? selection_ : chip_->own();
        last_ = first;
        printer_.restart();  // the start line's reading is the watch's time 0
        printer_.line("start", last_, "watching " + deviceLabel(chip_->device()),
                      Json{{"device", deviceJson(chip_->device())}});
        started_ = true;
        return true;
    }

    static bool listed(const Selection& selection) {
        const std::vector<SimpleIODevice> devices = listDevices(selection);
        return std::any_of(devices.begin(), devices.end(), [&](auto& d) { return selection.matches(d); });
    }

    // On the device thread: one read of its chip (once away, under --any, of whichever is there now).
    // A chip gone, during the read or before, is no failure; one that is listed and fails is. A read
    // that fails in its I/O is tried again at once, on a fresh handle, as the chip may be back already.
    Reading readChip() {
        for (bool away = !present_;; away = true) {
            try {
                if (away && o_.any) {
                    chip_ = std::make_unique<Chip>(selection_);
                }
                const std::uint8_t port = chip_->read().port;  // after a replug, it reopens its own chip
                return Reading{port, chip_->current(), {}, away && present_};
            } catch (const DeviceError& error) {
                const bool there = listed(own_);
                if (!away && there && error.kind == SIMPLEIO_ERROR_IO) {
                    continue;
                }
                if (there && !(away && error.kind == SIMPLEIO_ERROR_NOT_FOUND)) {
                    throw;
                }
            }
            Reading gone{std::nullopt, {}, {}, present_};
            for (const SimpleIODevice& device : listDevices(selection_)) {
                if (selection_.matches(device) && !own_.matches(device)) {
                    gone.others.push_back(device);
                }
            }
            return gone;
        }
    }

    // One read; true when it printed a change that counts, none when a signal or the end of --for came
    // during it.
    std::optional<bool> poll(Clock::time_point until) {
        Reading reading;
        if (!onDevice([this, &reading] { reading = readChip(); }, until)) {
            return std::nullopt;
        }
        if (reading.left) {
            printer_.line("unplugged", std::nullopt, "unplugged; waiting for it to come back",
                          Json::object());
            present_ = false;
        }
        if (!reading.port) {
            for (const SimpleIODevice& device : reading.others) {  // each told of once while it is away
                if (told_.insert(device.path).second) {
                    printer_.line(
                        "other", std::nullopt,
                        "another chip at " + deviceLabel(device) + "; still waiting for " + own_.described(),
                        Json{{"device", deviceJson(device)}});
                }
            }
            return false;
        }
        const Changes changes = changesBetween(last_, *reading.port, watched_, rising_, falling_);
        last_ = *reading.port;
        if (!present_) {
            present_ = true;
            told_.clear();
            printer_.line(
                "back", last_,
                "back at " + deviceLabel(reading.device) + (changes.any() ? "; " + changes.text : ""),
                Json{{"device", deviceJson(reading.device)}, {"changes", changes.json}});
        } else if (changes.any()) {
            printer_.line("change", last_, changes.text, Json{{"changes", changes.json}});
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
    Signals signals_;      // from the start, before any thread: the first read too
    DeviceThread device_;  // every device call, so that none holds a signal back
    Printer printer_;
    std::uint8_t watched_ = 0xFF;
    bool rising_ = true;
    bool falling_ = true;
    Clock::duration interval_{};
    unsigned count_ = 0;
    unsigned seen_ = 0;
    Selection selection_;
    Selection own_{UsbIds{}, {}, {}};
    std::unique_ptr<Chip> chip_;  // used on the device thread only, but for what needs no I/O
    std::uint8_t last_ = 0;
    bool present_ = true;
    bool started_ = false;
    Wake woke_ = Wake::Done;      // what ended the latest wait for a device call
    bool underWay_ = false;       // a device call was left under way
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
