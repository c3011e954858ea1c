// The simulated board: state per line under one lock, shared with the lines it hands out.
#include "sim_chips.h"

#include "kernel/format.h"

#include <cerrno>
#include <cstring>

namespace orvek::pi::test {

namespace {

// Hands out GPIO lines whose state lives in the chips object, not in the line. A request finds the
// chip, refuses a busy or forbidden line, marks the state as held and returns a SimLine; that line
// and the test's own calls then read and change the same entry, found by chip name and offset,
// under one mutex. Lines share ownership of the chips object, so it must itself be held by a
// shared pointer. Events that succeed are logged in the order they took the lock.
std::string_view biasName(LineBias bias) {
    switch (bias) {
    case LineBias::PullDown:
        return "pull-down";
    case LineBias::PullUp:
        return "pull-up";
    case LineBias::Disabled:
        break;
    }
    return "bias-off";
}

Error errnoError(int e) {
    return makeError(std::strerror(e));
}

} // namespace

class SimLine final : public GpioLine {
public:
    SimLine(std::shared_ptr<SimChips> chips, SimChips::Key key)
        : chips_(std::move(chips))
        , key_(std::move(key)) { }
    // Dropping a line frees it. After an explicit release this does nothing, so the log shows one
    // release per line.
    ~SimLine() override { release(); }

    Error setValue(int level) override {
        std::lock_guard lock(chips_->mu_);
        SimChips::LineState& s = state();
        // The Closed fault acts on a line already handed out: its next use fails with EBADF, as
        // with a descriptor closed under its user.
        if (s.fault == SimFault::Closed || !s.held) return errnoError(EBADF);
        s.level = level;
        chips_->log_.push_back(format("set %s %d %d", key_.first, key_.second, level));
        return nullptr;
    }
    Outcome<int> value() override {
        std::lock_guard lock(chips_->mu_);
        const SimChips::LineState& s = state();
        if (s.fault == SimFault::Closed || !s.held) return errnoError(EBADF);
        // An output reads back the level last set, an input the level the test drove.
        return s.output ? s.level : s.input;
    }
    // The bias goes into the log only. The output level is kept in the state but no longer
    // reported, since outputLevel gives -1 for an input.
    Error reconfigureAsInput(LineBias bias) override {
        std::lock_guard lock(chips_->mu_);
        SimChips::LineState& s = state();
        if (s.fault == SimFault::Closed || !s.held) return errnoError(EBADF);
        s.output = false;
        chips_->log_.push_back(format("input %s %d %s", key_.first, key_.second, biasName(bias)));
        return nullptr;
    }
    // Succeeds even under the Closed fault. The flag belongs to this handle, not to the line's
    // state: without it, a handle released early and destroyed late would free a line that has
    // since been requested again.
    Error release() override {
        if (released_) return nullptr;
        released_ = true;
        std::lock_guard lock(chips_->mu_);
        SimChips::LineState& s = state();
        s.held = false;
        s.output = false;
        chips_->log_.push_back(format("release %s %d", key_.first, key_.second));
        return nullptr;
    }

private:
    // The caller holds mu_. An entry not there yet is created with its defaults.
    SimChips::LineState& state() { return chips_->lines_[key_]; }

    std::shared_ptr<SimChips> chips_;
    SimChips::Key key_;
    bool released_ = false;
};

SimChips::SimChips(std::vector<Chip> chips)
    : chips_(std::move(chips)) { }

std::shared_ptr<SimChips> SimChips::board() {
    return std::make_shared<SimChips>(std::vector<Chip> {{"gpiochip0", "pinctrl-bcm2835", true}});
}

// Null for an unknown name; the first match wins if two chips share one.
const SimChips::Chip* SimChips::findChip(const std::string& name) const {
    for (const Chip& c : chips_) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Works before the line is requested: the entry is created here, and a later request leaves its
// input level alone.
void SimChips::drive(uint32_t offset, int level, const std::string& chip) {
    std::lock_guard lock(mu_);
    lines_[{chip, offset}].input = level;
}

// The fault stays until another is set, None included. Busy and Access matter only when a line is
// requested; Closed does not stop the request, only the line's later use.
void SimChips::inject(uint32_t offset, SimFault fault, const std::string& chip) {
    std::lock_guard lock(mu_);
    lines_[{chip, offset}].fault = fault;
}

int SimChips::outputLevel(uint32_t offset, const std::string& chip) {
    std::lock_guard lock(mu_);
    const LineState& s = lines_[{chip, offset}];
    return s.held && s.output ? s.level : -1;
}

bool SimChips::held(uint32_t offset, const std::string& chip) {
    std::lock_guard lock(mu_);
    return lines_[{chip, offset}].held;
}

std::vector<std::string> SimChips::takeLog() {
    std::lock_guard lock(mu_);
    return std::exchange(log_, {});
}

// Chips that do not open are listed too, in the order they were given.
std::vector<std::string> SimChips::list() {
    std::lock_guard lock(mu_);
    std::vector<std::string> names;
    for (const Chip& c : chips_)
        names.push_back(c.name);
    return names;
}

Outcome<std::string> SimChips::label(const std::string& chip) {
    std::lock_guard lock(mu_);
    const Chip* c = findChip(chip);
    // An unknown chip and one that does not open give the same error.
    if (!c || !c->opens) return errnoError(ENOENT);
    return c->label;
}

Outcome<std::unique_ptr<GpioLine>> SimChips::requestLine(
    const std::string& chip, uint32_t offset, const LineRequest& request) {
    std::lock_guard lock(mu_);
    const Chip* c = findChip(chip);
    if (!c || !c->opens) return errnoError(ENOENT);
    LineState& s = lines_[{chip, offset}];
    // Tested before Access, so a line that is both held and forbidden answers EBUSY. Refused
    // requests are not logged.
    if (s.fault == SimFault::Busy || s.held) return errnoError(EBUSY);
    if (s.fault == SimFault::Access) return errnoError(EACCES);
    s.held = true;
    s.output = request.output;
    s.level = request.level;
    log_.push_back(
        format("request %s %d %s %s %s", chip, offset, request.consumer, biasName(request.bias),
            request.output ? format("output %d", request.level) : std::string("input")));
    // Made with mu_ still held, which works because the constructor of SimLine takes no lock.
    return std::unique_ptr<GpioLine>(
        std::make_unique<SimLine>(shared_from_this(), Key {chip, offset}));
}

} // namespace orvek::pi::test
