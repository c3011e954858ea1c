// The PWM channels: the arithmetic of the three modes, the checked setters of the views,
// switch-on, switch-off and reset.
#include "pi/pwm_periph.h"

#include "pi/gpio_ctrl.h"
#include "session/pipe.h"

#include <cmath>

namespace orvek::pi {

namespace {

// The 32-bit language Float a setter was given, for the messages that show it.
float shown(double x) {
    return static_cast<float>(x);
}

// An Int written as nanoseconds: widened with its sign and taken as unsigned, so a negative
// number stands for a number above every period.
uint64_t widenNs(int32_t ns) {
    // Passing through int64_t keeps the sign, so -1 becomes 18446744073709551615 and not
    // 4294967295.
    return static_cast<uint64_t>(static_cast<int64_t>(ns));
}

// Undoes widenNs for the raw getters: a stored 18446744073709551615 reads back as -1. A period
// derived from a frequency is at most 1000000000 (1 Hz), which fits an Int as it is.
int32_t low32(uint64_t x) {
    return static_cast<int32_t>(static_cast<uint32_t>(x));
}

} // namespace

std::string pwmModeText(uint8_t mode) {
    switch (static_cast<PwmModeNum>(mode)) {
    case PwmModeNum::Raw:
        return "raw";
    case PwmModeNum::Linear:
        return "linear";
    case PwmModeNum::Servo:
        return "servo";
    }
    // Reached for numbers outside the enum, which setMode stores without testing; 3 reads
    // "PwmMode(3)".
    return format("PwmMode(%d)", mode);
}

// The argument must be nonnegative and fit 64 bits, because converting any other double to an
// unsigned integer is undefined.
uint64_t nearestNs(double x) {
    return static_cast<uint64_t>(std::round(x));
}

uint64_t periodForHz(int32_t hz) {
    // 1e9 makes this a floating-point division, so 3 Hz gives 333333333.33 and rounds to
    // 333333333, and 50 Hz gives 20000000. Callers refuse hz below 1 first, since 0 would divide
    // to infinity.
    return nearestNs(1e9 / hz);
}

uint64_t linearDutyNs(double duty, uint64_t periodNs) {
    return nearestNs(duty * static_cast<double>(periodNs));
}

// The sum and the difference of the widths are taken in 64 bits, where no pair of Ints
// overflows; the pulse is tested before any conversion to an unsigned number.
ServoPulse servoPulse(int32_t minUs, int32_t maxUs, double asRange, uint64_t periodNs) {
    const auto sum = static_cast<double>(int64_t {minUs} + maxUs);
    const auto diff = static_cast<double>(int64_t {maxUs} - minUs);
    // The middle of the range plus a signed share of half its width. With 1000 and 2000, asRange 0
    // gives 1500 µs, -1 gives 1000 and 1 gives 2000.
    const double us = sum * 0.5 + diff * 0.5 * asRange;
    const double ns = std::round(1000 * us);
    // Written as a negated test so that NaN is refused too. The width goes back even without a
    // duty, because syncFromMode shows it in its message. At 500 Hz the period is 2000000 ns and a
    // 2000 µs pulse just fits; at 501 Hz it is 1996008 and the pulse is refused.
    if (!(ns >= 0) || ns > static_cast<double>(periodNs)) return {us, std::nullopt};
    return {us, static_cast<uint64_t>(ns)};
}

template <PwmModeNum M> std::string PwmView<M>::hostTypeName() const {
    // Indexed by the mode's number, so the order here and in orvekType must follow PwmModeNum.
    constexpr const char* kNames[] = {"PwmRaw", "PwmLinear", "PwmServo"};
    return kNames[static_cast<size_t>(M)];
}

template <PwmModeNum M> Type* PwmView<M>::orvekType() const {
    constexpr BuiltinType kBuiltinTypes[]
        = {BuiltinType::PwmRaw, BuiltinType::PwmLinear, BuiltinType::PwmServo};
    return builtinType(kBuiltinTypes[static_cast<size_t>(M)]);
}

// The member templates are defined in this source file, so other sources can link to them only
// through these instantiations. A further mode needs its own line.
template class PwmView<PwmModeNum::Raw>;
template class PwmView<PwmModeNum::Linear>;
template class PwmView<PwmModeNum::Servo>;

// The views receive a reference to a peripheral still under construction. That works because
// PwmView's constructor only binds the reference and reads nothing through it.
PwmPeriph::PwmPeriph(GpioCtrl& ctrl, std::string name, int32_t instance, int32_t bcm_)
    : PeripheralBase(
        ctrl, BuiltinType::PwmPeriph, std::move(name), instance, {{"pwm", bcm_}}, false)
    , bcm(bcm_)
    , raw(makeRef<PwmRaw>(*this))
    , linear(makeRef<PwmLinear>(*this))
    , servo(makeRef<PwmServo>(*this)) {
    raw->makeImmortal();
    linear->makeImmortal();
    servo->makeImmortal();
}

PwmSettings PwmPeriph::settings() const {
    // Copying the whole struct under the lock gives a reader a period and duty that belong
    // together.
    std::lock_guard lock(mu_);
    return s_;
}

// Takes no lock itself: activate and releaseChannel both lock mu_, which is not recursive, so
// holding it here would deadlock.
Error PwmPeriph::setEnabled(bool on) {
    return ctrl().applyDeviceEnabled(
        *this, on, [this] { return activate(); }, [this] { releaseChannel(); });
}

// 1. The mode's period and duty, 2. the channel opened, 3. period and duty written (the channel
// closed again on an error), 4. the handle kept. A break ends the export waits.
Error PwmPeriph::activate() {
    // Held through the export waits as well, so setters, getters and releaseChannel on other
    // threads block until the switch-on succeeds or fails.
    std::lock_guard lock(mu_);
    // Switching on a running channel succeeds without touching the settings or the hardware.
    if (active()) return nullptr;
    if (Error e = syncFromMode()) return e;
    Outcome<std::unique_ptr<PwmHandle>> h = openPwm(bcm, runStopToken());
    if (!h) return h.error();
    std::unique_ptr<PwmHandle> handle = std::move(h).value();
    // The handle stays local until this write succeeds, so a failure leaves hw_ empty and the
    // peripheral inactive. The error of the close is dropped in favour of the one that caused it.
    if (Error e = handle->applyPeriodDuty(s_.periodNs, s_.dutyNs)) {
        static_cast<void>(handle->close());
        return e;
    }
    hw_ = std::move(handle);
    storeActive(true);
    return nullptr;
}

// The caller must hold mu_. Works without a handle too, and an error from the close is dropped, so
// the peripheral ends inactive either way.
void PwmPeriph::closeChannel() {
    if (hw_) static_cast<void>(hw_->close());
    hw_.reset();
    storeActive(false);
}

void PwmPeriph::releaseChannel() {
    std::lock_guard lock(mu_);
    closeChannel();
}

void PwmPeriph::restoreResetDefaults() {
    std::lock_guard lock(mu_);
    // The channel is closed before its settings are wiped. closeChannel is called rather than
    // releaseChannel, which would lock mu_ a second time.
    closeChannel();
    PeripheralBase::restoreResetDefaults();
    s_ = PwmSettings {};
}

// Derives period and duty afresh because setFreq and setMinMaxUs store only their own numbers.
// With linear duty 0.25, a change from 1000 to 2000 Hz leaves the period at 1000000 until this
// makes it 500000 and the duty 125000.
Error PwmPeriph::syncFromMode() {
    switch (static_cast<PwmModeNum>(s_.mode)) {
    case PwmModeNum::Raw:
        if (s_.periodNs == 0) return errorf("%s: set raw.periodNs before enabled", name());
        if (s_.dutyNs > s_.periodNs)
            return errorf("%s: raw.dutyNs %d > periodNs %d", name(), s_.dutyNs, s_.periodNs);
        return nullptr;
    case PwmModeNum::Linear:
        if (s_.linearFreqHz < 1) return errorf("%s: set linear.freq before enabled", name());
        s_.periodNs = periodForHz(s_.linearFreqHz);
        if (!(s_.linearDuty >= 0 && s_.linearDuty <= 1))
            return errorf("%s: linear.duty must be 0..1, got %v", name(), shown(s_.linearDuty));
        s_.dutyNs = linearDutyNs(s_.linearDuty, s_.periodNs);
        return nullptr;
    case PwmModeNum::Servo: {
        if (s_.servoFreqHz < 1) return errorf("%s: servo.freq must be > 0", name());
        if (s_.minUs >= s_.maxUs) return errorf("%s: servo minUs >= maxUs", name());
        s_.periodNs = periodForHz(s_.servoFreqHz);
        const ServoPulse pulse = servoPulse(s_.minUs, s_.maxUs, s_.asRange, s_.periodNs);
        // A misfit can first show here, as setFreq does not test the pulse: the default 1500 µs
        // centre at 1000 Hz is 1500000 ns against a period of 1000000.
        if (!pulse.dutyNs) return errorf("%s: servo pulse %g µs exceeds period", name(), pulse.us);
        s_.dutyNs = *pulse.dutyNs;
        return nullptr;
    }
    }
    return errorf("%s: unknown mode %v", name(), pwmModeText(s_.mode));
}

void PwmPeriph::requireMode(PwmModeNum m, std::string_view member) const {
    if (s_.mode == static_cast<uint8_t>(m)) return;
    raisef("%s.%s: mode is %s (need %s)", name(), member, pwmModeText(s_.mode),
        pwmModeText(static_cast<uint8_t>(m)));
}

// Only the duty is written, since setPeriodNs, setFreq and setMode refuse to run while active and
// the period therefore stays as activate wrote it. On an idle peripheral the stored duty waits for
// activate.
void PwmPeriph::applyDutyLive() {
    if (!active() || !hw_) return;
    raiseIf(hw_->setDuty(s_.dutyNs));
}

void PwmPeriph::setMode(int32_t m) {
    std::lock_guard lock(mu_);
    if (active()) raisef("%s.mode!: cannot change mode while active", name());
    // Period and duty are kept across the change, so raw mode can start from the numbers another
    // mode derived.
    s_.mode = static_cast<uint8_t>(m);
}

int32_t PwmPeriph::periodNs(std::string_view member) const {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Raw, member);
    return low32(s_.periodNs);
}

int32_t PwmPeriph::dutyNs(std::string_view member) const {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Raw, member);
    return low32(s_.dutyNs);
}

void PwmPeriph::setPeriodNs(int32_t ns) {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Raw, "raw.periodNs!");
    if (active()) raisef("%s.raw.periodNs!: active", name());
    const uint64_t v = widenNs(ns);
    // Zero is let through whatever the duty, and activate then refuses until a period is set. To
    // go below the present duty, lower the duty first: 1000000 is refused while the duty is
    // 1500000.
    if (v != 0 && s_.dutyNs > v)
        raisef("%s.raw.periodNs!: dutyNs %d > periodNs %d", name(), s_.dutyNs, v);
    s_.periodNs = v;
}

void PwmPeriph::setDutyNs(int32_t ns) {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Raw, "raw.dutyNs!");
    const uint64_t v = widenNs(ns);
    // The period has to come first: while it is 0, only a duty of 0 is accepted. A duty equal to
    // the period passes the next test.
    if (s_.periodNs == 0 && v != 0) raisef("%s.raw.dutyNs!: periodNs is 0", name());
    if (v > s_.periodNs) raisef("%s.raw.dutyNs!: %d > periodNs %d", name(), v, s_.periodNs);
    s_.dutyNs = v;
    applyDutyLive();
}

int32_t PwmPeriph::freq(PwmModeNum m, std::string_view member) const {
    std::lock_guard lock(mu_);
    requireMode(m, member);
    return m == PwmModeNum::Linear ? s_.linearFreqHz : s_.servoFreqHz;
}

// The period is not recomputed here; it follows at the next duty or position, or at activate.
void PwmPeriph::setFreq(PwmModeNum m, int32_t hz) {
    std::lock_guard lock(mu_);
    const char* member = m == PwmModeNum::Linear ? "linear.freq!" : "servo.freq!";
    requireMode(m, member);
    if (active()) raisef("%s.%s: active", name(), member);
    if (hz < 1) raisef("%s.%s: must be > 0", name(), member);
    (m == PwmModeNum::Linear ? s_.linearFreqHz : s_.servoFreqHz) = hz;
}

double PwmPeriph::linearDuty() const {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Linear, "linear.duty@");
    return s_.linearDuty;
}

// NaN fails the range test, as every comparison with it is false.
void PwmPeriph::setLinearDuty(double duty) {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Linear, "linear.duty!");
    if (!(duty >= 0 && duty <= 1))
        raisef("%s.linear.duty!: must be 0..1, got %v", name(), shown(duty));
    s_.linearDuty = duty;
    // Without a frequency there is no period to take a fraction of, so only the fraction is kept
    // and activate does the rest.
    if (s_.linearFreqHz < 1) return;
    s_.periodNs = periodForHz(s_.linearFreqHz);
    s_.dutyNs = linearDutyNs(duty, s_.periodNs);
    applyDutyLive();
}

int32_t PwmPeriph::servoUs(bool max, std::string_view member) const {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Servo, member);
    return max ? s_.maxUs : s_.minUs;
}

double PwmPeriph::asRange(std::string_view member) const {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Servo, member);
    return s_.asRange;
}

void PwmPeriph::setAsRange(double r) {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Servo, "servo.asRange!");
    if (!(r >= -1 && r <= 1)) raisef("%s.servo.asRange!: must be -1..1, got %v", name(), shown(r));
    commitAsRange(r, "servo.asRange!");
}

void PwmPeriph::setAsAngle(double a) {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Servo, "servo.asAngle!");
    if (!(a >= 0 && a <= 180))
        raisef("%s.servo.asAngle!: must be 0..180, got %v", name(), shown(a));
    // Maps 0, 90 and 180 degrees to -1, 0 and 1; 45 gives -0.5, which is 1250 µs with the default
    // widths.
    commitAsRange((a - 90) / 90, "servo.asRange!");
}

// Nothing is stored unless the pulse fits, so a refused position leaves the last one, with its
// period and duty, in place.
void PwmPeriph::commitAsRange(double r, std::string_view member) {
    if (s_.servoFreqHz < 1) {
        s_.asRange = r;
        return;
    }
    const uint64_t period = periodForHz(s_.servoFreqHz);
    const ServoPulse pulse = servoPulse(s_.minUs, s_.maxUs, r, period);
    // At 600 Hz the period is 1666667 ns: position 0 needs 1500000 and fits, while 0.5 needs
    // 1750000 and faults.
    if (!pulse.dutyNs) raisef("%s.%s: pulse exceeds period", name(), member);
    s_.asRange = r;
    s_.periodNs = period;
    s_.dutyNs = *pulse.dutyNs;
    applyDutyLive();
}

void PwmPeriph::setMinMaxUs(int32_t minUs, int32_t maxUs) {
    std::lock_guard lock(mu_);
    requireMode(PwmModeNum::Servo, "servo.setMinMaxUs");
    if (active()) raisef("%s.servo.setMinMaxUs: active", name());
    if (minUs >= maxUs) raisef("%s.servo.setMinMaxUs: minUs >= maxUs", name());
    // asRange is kept, so the same position means a new width: 0.5 moves from 1750 to 2000 µs when
    // the limits become 500 and 2500.
    s_.minUs = minUs;
    s_.maxUs = maxUs;
}

} // namespace orvek::pi
