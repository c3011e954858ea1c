// The pin's operations: opening and releasing its line, reading and writing its level, and the
// setters of its settings and handlers.
#include "pi/gpio_pin.h"

#include "kernel/builtin_catalog.h"
#include "pi/gpio_ctrl.h"
#include "pi/pin.h"

namespace orvek::pi {

uint8_t resetPullFor(int32_t bcm) noexcept {
    if (bcm >= 2 && bcm <= 8) return kPullUp;
    if (bcm >= 9 && bcm <= 27) return kPullDown;
    return kPullOff;
}

// The pull starts at the reset pull, so a pin enabled with no setting made opens with the board's
// own bias: BCM 5 up, BCM 17 down.
GpioPin::GpioPin(GpioCtrl& ctrl, int32_t bcmNumber)
    : bcm(bcmNumber)
    , pull(resetPullFor(bcmNumber))
    , ctrl_(ctrl) { }

Type* GpioPin::orvekType() const {
    return builtinType(BuiltinType::GpioPin);
}

// The controller takes its lock and calls back into activate() or releaseWithPull(), so a caller
// must not already hold ctrl_.lock(): that mutex is not recursive.
Error GpioPin::setEnabled(bool on) {
    return ctrl_.applyPinEnabled(*this, on);
}

Error GpioPin::activate() {
    if (active.load()) return nullptr;
    Outcome<std::shared_ptr<Pin>> line
        = openGpioLine(bcm, direction.load(), pull.load(), value.load() ? 1 : 0);
    if (!line) return line.error();
    {
        // The lock ends with this block, before the poller is called: hw() and hasHandler() take
        // the same mutex and would deadlock if reached while it is held.
        std::lock_guard lock(mu_);
        hw_ = line.value();
    }
    // Set only after the line is stored, so a reader that sees the flag finds a line unless a
    // release has since taken it.
    active.store(true);
    haveLogic.store(false);
    // A pin the poller cannot watch is not left open: the caller puts its flag back.
    if (Error e = ctrl_.poller.syncWatch(*this)) {
        releaseWithPull(pull.load());
        return e;
    }
    return nullptr;
}

// Empties the slot under the lock, so when two threads close the pin, only one gets the line and
// the other finds null. This matters at the process's end, when lines are closed without the
// controller's lock.
std::shared_ptr<Pin> GpioPin::takeHw() {
    std::lock_guard lock(mu_);
    return std::exchange(hw_, nullptr);
}

std::shared_ptr<Pin> GpioPin::hw() const {
    std::lock_guard lock(mu_);
    return hw_;
}

// The poller forgets the pin before its line goes.
void GpioPin::releaseWithPull(uint8_t pullToLeave) {
    ctrl_.poller.remove(*this);
    closeLineAsInput(pullToLeave);
}

// An error from closing is dropped and the flags are cleared regardless, so the pin counts as
// inactive even if the line could not be left as asked.
void GpioPin::closeLineAsInput(uint8_t pullToLeave) {
    if (std::shared_ptr<Pin> line = takeHw()) static_cast<void>(line->closeAsInput(pullToLeave));
    active.store(false);
    haveLogic.store(false);
}

// GpioCtrl::reset uses this for pins the operating system has muxed or a reserved peripheral
// requires, where setting a pull would disturb the other user.
void GpioPin::releaseSkipPad() {
    ctrl_.poller.remove(*this);
    if (std::shared_ptr<Pin> line = takeHw()) static_cast<void>(line->closeRaw());
    active.store(false);
    haveLogic.store(false);
    enabled.store(false);
    dropHandlers();
}

// Uses the reset pull, not the program's: BCM 4 set to kPullOff is left pulled up again.
void GpioPin::restoreResetDefaults() {
    const uint8_t resetPull = resetPullFor(bcm);
    releaseWithPull(resetPull);
    enabled.store(false);
    direction.store(kDirectionIn);
    pull.store(resetPull);
    value.store(false);
    debounceMs.store(0);
    dropHandlers();
}

void GpioPin::dropHandlers() {
    std::lock_guard lock(mu_);
    onHigh_.reset();
    onLow_.reset();
}

// An active input prefers the poller's filter, then the level it last published, then the line.
bool GpioPin::readValue() {
    // No lock is held here, so the pin may be released after this test; raw() tests again and
    // faults rather than use a null line.
    if (!active.load() || direction.load() != kDirectionIn) return value.load();
    if (std::optional<bool> level = ctrl_.poller.logicalFor(*this)) return *level;
    if (haveLogic.load()) return logical.load();
    return raw();
}

// A refused level faults before the store, so the value stays the last one accepted. On an
// inactive pin it is only stored, and activate() passes it on as the line's starting level.
void GpioPin::writeValue(bool level) {
    if (active.load()) {
        if (direction.load() == kDirectionIn) raisef("GpioPin.value!: gpio%d is active input", bcm);
        if (std::shared_ptr<Pin> line = hw()) raiseIf(line->setLevel(level ? 1 : 0));
    }
    value.store(level);
}

bool GpioPin::raw() {
    std::shared_ptr<Pin> line = active.load() ? hw() : nullptr;
    if (!line) raisef("GpioPin.raw: gpio%d is not active", bcm);
    Outcome<bool> high = line->isHigh();
    if (!high) raise(high.error());
    return high.value();
}

// Takes the same path as raw(), but an inactive pin or a failed read gives no level instead of a
// fault.
std::optional<bool> GpioPin::sampleRaw() {
    std::shared_ptr<Pin> line = active.load() ? hw() : nullptr;
    if (!line) return std::nullopt;
    Outcome<bool> high = line->isHigh();
    if (!high) return std::nullopt;
    return high.value();
}

// Direction and pull are checked against the active flag under the controller's lock, so an
// enabling on another thread cannot open the line between the test and the store.
void GpioPin::setDirection(int32_t d) {
    auto lock = ctrl_.lock();
    if (active.load()) raisef("GpioPin.direction!: gpio%d is active", bcm);
    if (d != kDirectionIn && d != kDirectionOut)
        raisef("GpioPin.direction!: want 0 or 1, got %d", d);
    direction.store(static_cast<uint8_t>(d));
}

void GpioPin::setPull(int32_t p) {
    auto lock = ctrl_.lock();
    if (active.load()) raisef("GpioPin.pull!: gpio%d is active", bcm);
    // The range is tested before the narrowing, since 258 would otherwise be stored as 2.
    if (p < kPullOff || p > kPullUp) raisef("GpioPin.pull!: want 0..2, got %d", p);
    pull.store(static_cast<uint8_t>(p));
}

void GpioPin::setDebounceMs(int32_t ms) {
    // Only the low 8 bits are kept: 300 is stored as 44, 256 as 0.
    debounceMs.store(static_cast<uint8_t>(static_cast<uint32_t>(ms) & 0xffu));
    raiseIf(ctrl_.poller.syncWatch(*this));
}

void GpioPin::setOnHigh(MintEventFn poster) {
    {
        std::lock_guard lock(mu_);
        // A refusal faults before the assignment, leaving the earlier handler bound.
        refuseForeignBinding(onHigh_);
        onHigh_ = std::move(poster);
    }
    raiseIf(ctrl_.poller.syncWatch(*this));
}

void GpioPin::setOnLow(MintEventFn poster) {
    {
        std::lock_guard lock(mu_);
        refuseForeignBinding(onLow_);
        onLow_ = std::move(poster);
    }
    // Runs after the lock is dropped. If the poller reports an error, the call faults but the new
    // handler stays bound.
    raiseIf(ctrl_.poller.syncWatch(*this));
}

// Returns a copy, so the caller can use the handler without the lock even if another thread drops
// it meanwhile.
std::optional<MintEventFn> GpioPin::onHigh() const {
    std::lock_guard lock(mu_);
    return onHigh_;
}

std::optional<MintEventFn> GpioPin::onLow() const {
    std::lock_guard lock(mu_);
    return onLow_;
}

bool GpioPin::hasHandler() const {
    std::lock_guard lock(mu_);
    return onHigh_.has_value() || onLow_.has_value();
}

} // namespace orvek::pi
