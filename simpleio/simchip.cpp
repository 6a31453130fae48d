// The simulated MCP2200 and the one-slot bus it sits on. One lock, the bus's, guards every chip, so the
// tests' calls and the library's calls may come from different threads.
#include "simchip.h"

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>

#include "commands.h"
#include "simbus.h"

namespace simchip {

namespace cmd = simpleio::commands;
namespace layout = simpleio::commands::layout;

// Everything known about one chip. The bus slot, open links and the tests' handles share it, so it
// outlives its time on the bus. Once it is shared, the bus lock must be held to read or change it.
struct Chip::State {
    std::uint16_t vendorId = 0x04D8;
    std::uint16_t productId = 0x00DF;
    Config config;
    // Output latch; it sets the level of a pin whose ioMap bit is 0.
    std::uint8_t latch = 0;
    // Levels applied from outside; they count for pins whose ioMap bit is 1.
    std::uint8_t inputLevels = 0;
    bool plugged = false;
    // Raised by each replug, so that links opened before it no longer match.
    unsigned generation = 0;
    Fault fault = Fault::None;
    bool unplugPending = false;
    // Reports left before the chip goes; it has a meaning only while unplugPending is true.
    unsigned unplugCountdown = 0;
    Counters counters;
    std::vector<std::string> log;
    bool logToStderr = false;
    // Input reports waiting for the host, oldest first.
    std::deque<std::vector<std::uint8_t>> replies;
};

namespace {

struct Bus {
    std::mutex mutex;
    std::shared_ptr<Chip::State> chip;  // the one slot; empty when nothing is plugged in
};

// With nothing else set up, the demo finds a chip fresh from the factory, logging what it receives.
std::shared_ptr<Chip::State> factoryChip() {
    auto state = std::make_shared<Chip::State>();
    state->plugged = true;
    state->logToStderr = true;
    return state;
}

// Never destroyed: a test's chip handle may outlive static destruction order.
Bus& theBus() {
    // Built once, on first use, and safely so from several threads. The factory chip is therefore
    // plugged in a single time: when a test's chip leaves the slot, the slot stays empty.
    static Bus* instance = [] {
        auto* created = new Bus;
        created->chip = factoryChip();
        return created;
    }();
    return *instance;
}

// The mutex is not recursive. The helpers below that take a State, apart from takeOffBus, expect
// the caller to hold this lock, and no code holding it may call a public Chip method.
std::unique_lock<std::mutex> lockBus() {
    return std::unique_lock(theBus().mutex);
}

// Both tests are needed: a chip replaced in the slot by another still has `plugged` set.
bool onBus(const Chip::State& state) {
    return theBus().chip.get() == &state && state.plugged;
}

// What the host can see of the chip: absent is the same as not plugged in.
bool visible(const Chip::State& state) {
    return onBus(state) && state.fault != Fault::Absent;
}

// A link opened in generation 0 stays dead after a replug makes it 1, though the chip is back.
// Fault::Absent leaves the generation alone, so clearing it revives the link.
bool linkAlive(const bus::Link& link) {
    return link.chip != nullptr && visible(*link.chip) && link.chip->generation == link.generation;
}

// Takes each bit from the latch for an output and from the outside level for an input. With ioMap
// 0x3C, latch 0xF0 and inputLevels 0x0F, the outputs give 0xC0 and the inputs 0x0C, together 0xCC.
std::uint8_t pinLevelsOf(const Chip::State& state) {
    const std::uint8_t inputs = state.config.ioMap;
    return static_cast<std::uint8_t>((state.latch & ~inputs) | (state.inputLevels & inputs));
}

// Empties the bus slot if this chip is still in it; a chip plugged in its place stays.
void takeOffBus(const std::shared_ptr<Chip::State>& state) {
    // Takes the lock itself, so the caller must not hold it.
    auto lock = lockBus();
    if (theBus().chip == state)
        theBus().chip.reset();
}

// The chip keeps its slot, configuration, latch and log, so replug can bring it back. Queued
// replies are lost with the connection.
void unplugNow(Chip::State& state) {
    state.plugged = false;
    state.replies.clear();
}

// At 10000 lines the oldest 5000 go at once, so the costly erase at the front of the vector
// happens once in 5000 lines, not on each new one.
constexpr std::size_t kMaxLogLines = 10000;

void appendLog(Chip::State& state, const std::string& what) {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "chip %04X:%04X: ", state.vendorId, state.productId);
    std::string line = prefix + what;
    if (state.logToStderr)
        std::fprintf(stderr, "%s\n", line.c_str());
    // A demo left running for days must not grow without bound: keep the most recent lines only.
    if (state.log.size() >= kMaxLogLines)
        state.log.erase(state.log.begin(), state.log.begin() + kMaxLogLines / 2);
    state.log.push_back(std::move(line));
}

// The default outputs are not part of the line, so a change to them alone leaves the log text the
// same.
std::string describeConfig(const Config& config) {
    auto text = "configure io_map=" + cmd::bits8(config.ioMap) +
                " baud=" + std::to_string(cmd::baudRateOf(config.divisor)) +
                " rx_led=" + cmd::ledName(cmd::Led::Rx, config.altPins, config.altOptions) +
                " tx_led=" + cmd::ledName(cmd::Led::Tx, config.altPins, config.altOptions) +
                " flow=" + ((config.altOptions & layout::kAltOptHardwareFlow) != 0 ? "on" : "off");
    // Rarely set, so only shown when set; the usual line stays short.
    if ((config.altPins & layout::kAltPinUsbConfigured) != 0)
        text += " usbcfg=on";
    if ((config.altPins & layout::kAltPinSuspend) != 0)
        text += " suspend=on";
    if ((config.altOptions & layout::kAltOptInvert) != 0)
        text += " invert=on";
    return text;
}

// Builds the true reply from the current state first, then lets the injected fault decide what, if
// anything, is queued.
void answerReadAll(Chip::State& state) {
    cmd::Report reply{};
    reply[layout::kCommand] = layout::kReadAll;
    reply[layout::kIoMap] = state.config.ioMap;
    reply[layout::kAltPins] = state.config.altPins;
    reply[layout::kDefaultOutputs] = state.config.defaultOutputs;
    reply[layout::kAltOptions] = state.config.altOptions;
    reply[layout::kDivisorHigh] = static_cast<std::uint8_t>(state.config.divisor >> 8);
    reply[layout::kDivisorLow] = static_cast<std::uint8_t>(state.config.divisor & 0xFF);
    // The pin levels, not the latch: an input shows what is applied from outside.
    reply[layout::kPortValue] = pinLevelsOf(state);

    switch (state.fault) {
        case Fault::NoReply:
            // The command has already been counted and logged, so a test can tell a lost reply
            // from a lost request.
            return;
        case Fault::ShortReply:
            state.replies.emplace_back(reply.begin(), reply.begin() + cmd::kReportSize / 2);
            return;
        case Fault::GarbageReply:
            // The length is right, so the host can notice this reply by its contents alone.
            state.replies.emplace_back(cmd::kReportSize, std::uint8_t{0xA5});
            return;
        default:
            state.replies.emplace_back(reply.begin(), reply.end());
    }
}

// Carries out one report that bus::write has let through, with the lock held.
void receive(Chip::State& state, std::span<const std::uint8_t> bytes) {
    // hidraw pads a short report with zeros and cuts a long one to the report size.
    cmd::Report report{};
    std::copy_n(bytes.begin(), std::min(bytes.size(), report.size()), report.begin());
    // Counted before the command is looked at, so unknown commands count as well.
    ++state.counters.reportsWritten;

    switch (report[layout::kCommand]) {
        case layout::kConfigure:
            // A configure replaces all the fields at once but leaves the latch alone; new default
            // outputs reach the latch at the next replug.
            state.config.ioMap = report[layout::kIoMap];
            state.config.altPins = report[layout::kAltPins];
            state.config.defaultOutputs = report[layout::kDefaultOutputs];
            state.config.altOptions = report[layout::kAltOptions];
            // High byte first, as answerReadAll splits it: 0x04 and 0xE1 give 0x04E1.
            state.config.divisor =
                static_cast<std::uint16_t>((report[layout::kDivisorHigh] << 8) | report[layout::kDivisorLow]);
            appendLog(state, describeConfig(state.config));
            break;
        case layout::kReadAll:
            appendLog(state, "read_all");
            answerReadAll(state);
            break;
        case layout::kSetClearOutput: {
            const std::uint8_t set = report[layout::kSetPins];
            const std::uint8_t clear = report[layout::kClearPins];
            // Clear wins over set: latch 0x01 with set 0x06 and clear 0x03 becomes 0x07, then
            // 0x04.
            state.latch = static_cast<std::uint8_t>((state.latch | set) & ~clear);
            // port= is the output latch after the command, so a pin set while it is an input still shows.
            appendLog(state, "pins set=" + cmd::bits8(set) + " clear=" + cmd::bits8(clear) +
                                 " port=" + cmd::bits8(state.latch));
            break;
        }
        default: {
            char text[48];
            std::snprintf(text, sizeof text, "unknown command 0x%02X ignored", report[layout::kCommand]);
            appendLog(state, text);
        }
    }

    // Runs after the command, so the last report still takes effect and its write returns Ok. A
    // reply it queued is cleared by the unplug, and the next transfer finds the chip gone.
    if (state.unplugPending && --state.unplugCountdown == 0) {
        state.unplugPending = false;
        unplugNow(state);
    }
}

}  // namespace

// ---- the host side, for transport_sim.cpp

namespace bus {

// Ids must match exactly; 0 is no wildcard here. A refusal is reported only for a chip that is
// visible and matches, and the counter takes in successful opens alone.
OpenResult open(std::uint16_t vendorId, std::uint16_t productId, Link& link) {
    auto lock = lockBus();
    const auto& chip = theBus().chip;
    if (chip == nullptr || !visible(*chip) || chip->vendorId != vendorId || chip->productId != productId)
        return OpenResult::NotFound;
    if (chip->fault == Fault::RefuseOpen)
        return OpenResult::Refused;
    ++chip->counters.opens;
    // A fresh hidraw file sees only input that arrives after it was opened.
    chip->replies.clear();
    // The link shares ownership of the state, so it can be tested safely even after another chip
    // has taken the slot.
    link = {chip, chip->generation};
    return OpenResult::Opened;
}

IoResult write(const Link& link, std::span<const std::uint8_t> report) {
    auto lock = lockBus();
    if (!linkAlive(link))
        return IoResult::Gone;
    // A failed write never reaches the chip: it is neither counted nor logged, and does not
    // advance an unplug countdown.
    if (link.chip->fault == Fault::WriteError)
        return IoResult::Broken;
    receive(*link.chip, report);
    return IoResult::Ok;
}

// Never waits. Ok with `got` false means the queue is empty, and `reply` is then left as it was.
IoResult takeReply(const Link& link, std::vector<std::uint8_t>& reply, bool& got) {
    auto lock = lockBus();
    got = false;
    if (!linkAlive(link))
        return IoResult::Gone;
    auto& replies = link.chip->replies;
    if (replies.empty())
        return IoResult::Ok;
    reply = std::move(replies.front());
    replies.pop_front();
    ++link.chip->counters.reportsRead;
    got = true;
    return IoResult::Ok;
}

// Needs no live link, so a timeout is counted even if the chip has left the bus meanwhile.
void noteTimeout(const Link& link) {
    auto lock = lockBus();
    if (link.chip != nullptr)
        ++link.chip->counters.readTimeouts;
}

}  // namespace bus

// ---- Chip

Chip::Chip(std::shared_ptr<State> state) : state_(std::move(state)) {}

std::uint16_t Chip::vendorId() const {
    auto lock = lockBus();
    return state_->vendorId;
}

std::uint16_t Chip::productId() const {
    auto lock = lockBus();
    return state_->productId;
}

Config Chip::config() const {
    auto lock = lockBus();
    return state_->config;
}

std::uint32_t Chip::baudRate() const {
    auto lock = lockBus();
    return cmd::baudRateOf(state_->config.divisor);
}

std::uint8_t Chip::latch() const {
    auto lock = lockBus();
    return state_->latch;
}

std::uint8_t Chip::pinLevels() const {
    auto lock = lockBus();
    return pinLevelsOf(*state_);
}

void Chip::setInputLevels(std::uint8_t levels) {
    auto lock = lockBus();
    state_->inputLevels = levels;
}

// One fault at a time: a new one replaces the last. It is looked up at each operation, so it also
// affects handles already open.
void Chip::inject(Fault fault) {
    auto lock = lockBus();
    state_->fault = fault;
}

// Queued as given, with no check of its size and past any reply fault. The host takes it after the
// replies already waiting, unless an open, unplug or replug clears the queue first.
void Chip::queueInputReport(const std::vector<std::uint8_t>& report) {
    auto lock = lockBus();
    state_->replies.push_back(report);
}

void Chip::unplugAfter(unsigned reports) {
    auto lock = lockBus();
    // Zero is handled apart because the countdown is lowered before it is tested; starting from 0
    // it would wrap around.
    if (reports == 0) {
        state_->unplugPending = false;
        unplugNow(*state_);
        return;
    }
    state_->unplugPending = true;
    state_->unplugCountdown = reports;
}

void Chip::unplug() {
    auto lock = lockBus();
    unplugNow(*state_);
}

// Acts like a power cycle: old handles die, the latch restarts from the default outputs, and the
// configuration and any fault stay. It does not put the chip back into a slot that another chip
// has taken.
void Chip::replug() {
    auto lock = lockBus();
    state_->plugged = true;
    ++state_->generation;
    state_->latch = state_->config.defaultOutputs;
    state_->replies.clear();
}

// Also calls off a pending unplug, but does not plug in a chip that is already out.
void Chip::clearFault() {
    auto lock = lockBus();
    state_->fault = Fault::None;
    state_->unplugPending = false;
}

// Looks at the slot and the plug alone, so a chip hidden by Fault::Absent still counts as plugged.
bool Chip::plugged() const {
    auto lock = lockBus();
    return onBus(*state_);
}

Counters Chip::counters() const {
    auto lock = lockBus();
    return state_->counters;
}

void Chip::resetCounters() {
    auto lock = lockBus();
    state_->counters = {};
}

std::vector<std::string> Chip::log() const {
    auto lock = lockBus();
    return state_->log;
}

void Chip::clearLog() {
    auto lock = lockBus();
    state_->log.clear();
}

// ---- Builder

Builder::Builder() : state_(std::make_shared<Chip::State>()) {}

// The setters take no lock, because the builder's state is not on the bus; plug puts a copy there.
Builder& Builder::ids(std::uint16_t vendorId, std::uint16_t productId) {
    state_->vendorId = vendorId;
    state_->productId = productId;
    return *this;
}

Builder& Builder::config(const Config& config) {
    state_->config = config;
    return *this;
}

Builder& Builder::latch(std::uint8_t latch) {
    state_->latch = latch;
    return *this;
}

Builder& Builder::inputLevels(std::uint8_t levels) {
    state_->inputLevels = levels;
    return *this;
}

Builder& Builder::logToStderr(bool on) {
    state_->logToStderr = on;
    return *this;
}

Attached Builder::plug() {
    // A copy, so that one builder can plug in several chips that share nothing.
    auto chip = std::make_shared<Chip::State>(*state_);
    chip->plugged = true;
    auto lock = lockBus();
    // Replaces whatever was in the slot, and links to the former chip are dead from here on.
    theBus().chip = chip;
    return Attached(chip);
}

// ---- Attached

Attached::Attached(std::shared_ptr<Chip::State> state) : chip_(std::move(state)) {}

// The chip handle is copied, so `other` can still look at the chip, but the duty to take it off
// the bus moves here.
Attached::Attached(Attached&& other) noexcept : chip_(other.chip_), owner_(other.owner_) {
    other.owner_ = false;
}

Attached& Attached::operator=(Attached&& other) noexcept {
    // Without this test, a self-assignment would take its own chip off the bus and give up
    // ownership.
    if (this != &other) {
        // When assigned from a fresh plug, the new chip already fills the slot; takeOffBus
        // compares first, so it removes nothing then.
        if (owner_)
            takeOffBus(chip_.state_);
        chip_ = other.chip_;
        owner_ = other.owner_;
        other.owner_ = false;
    }
    return *this;
}

// Just the slot is emptied; the state lives on while a link or another Chip handle shares it.
Attached::~Attached() {
    if (owner_)
        takeOffBus(chip_.state_);
}

}  // namespace simchip
