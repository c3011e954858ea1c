// PwmPeriph: one of the header's two hardware PWM channels (pwm0 on BCM 12, pwm1 on BCM 13).
// A program picks a mode and sets the signal in its terms, raw nanoseconds, a frequency with a
// duty fraction, or a servo position; each comes down to one period and one duty time, which
// the sysfs channel receives at switch-on, and the duty may change while it runs. The three
// views (PwmRaw, PwmLinear, PwmServo) refuse their members outside their mode.
#pragma once

#include "pi/periph.h"
#include "pi/pwm_handle.h"

#include <mutex>
#include <optional>

namespace orvek::pi {

enum class PwmModeNum : uint8_t { Raw = 0, Linear = 1, Servo = 2 };

// "raw", "linear", "servo", or "PwmMode(%d)".
std::string pwmModeText(uint8_t mode);

// The arithmetic of the modes. Nearest means the nearest integer, halves away from zero.
uint64_t nearestNs(double x);
// nearest(1e9 / hz), for hz of at least 1.
uint64_t periodForHz(int32_t hz);
// nearest(duty × period), for a duty of 0 to 1.
uint64_t linearDutyNs(double duty, uint64_t periodNs);

// A servo pulse for a position: its width in microseconds, computed in 64-bit floating point,
// and its duty time when the pulse is neither negative nor longer than the period.
struct ServoPulse {
    double us;
    std::optional<uint64_t> dutyNs;
};
ServoPulse servoPulse(int32_t minUs, int32_t maxUs, double asRange, uint64_t periodNs);

class PwmPeriph;

// A view of one mode; it holds only the peripheral it views and lives as long as it does.
template <PwmModeNum M> class PwmView final : public Object {
public:
    explicit PwmView(PwmPeriph& periph)
        : p(periph) { }
    PwmPeriph& p;

    std::string hostTypeName() const override;
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};
using PwmRaw = PwmView<PwmModeNum::Raw>;
using PwmLinear = PwmView<PwmModeNum::Linear>;
using PwmServo = PwmView<PwmModeNum::Servo>;

// The settings of the modes, as one copy for readers.
struct PwmSettings {
    uint8_t mode = 0;
    uint64_t periodNs = 0;
    uint64_t dutyNs = 0;
    int32_t linearFreqHz = 0;
    double linearDuty = 0;
    int32_t servoFreqHz = 50;
    int32_t minUs = 1000;
    int32_t maxUs = 2000;
    double asRange = 0;
};

class PwmPeriph final : public PeripheralBase {
public:
    PwmPeriph(GpioCtrl& ctrl, std::string name, int32_t instance, int32_t bcm);

    const int32_t bcm;
    const Ref<PwmRaw> raw;
    const Ref<PwmLinear> linear;
    const Ref<PwmServo> servo;

    PwmSettings settings() const;

    // Through the controller: claim checked, then the channel opened; or closed and dropped.
    Error setEnabled(bool on) override;
    Error activate();
    // Closes the channel (disabled, duty 0, unexported) and drops it.
    void releaseChannel();
    void restoreResetDefaults() override;

    void setMode(int32_t m);

    // The members of the views, each checking the mode first and faulting with its message.
    int32_t periodNs(std::string_view member) const;
    int32_t dutyNs(std::string_view member) const;
    void setPeriodNs(int32_t ns);
    void setDutyNs(int32_t ns);
    int32_t freq(PwmModeNum m, std::string_view member) const;
    void setFreq(PwmModeNum m, int32_t hz);
    double linearDuty() const;
    void setLinearDuty(double duty);
    int32_t servoUs(bool max, std::string_view member) const;
    double asRange(std::string_view member) const;
    void setAsRange(double r);
    void setAsAngle(double a);
    void setMinMaxUs(int32_t minUs, int32_t maxUs);

private:
    // "%s.%s: mode is %s (need %s)" outside the mode. Called under the lock.
    void requireMode(PwmModeNum m, std::string_view member) const;
    // The period and duty of the present mode, checked. Called under the lock.
    Error syncFromMode();
    // Writes dutyNs to a running channel, faulting with its error. Called under the lock.
    void applyDutyLive();
    // The servo position committed with its period and duty, when the pulse fits.
    void commitAsRange(double r, std::string_view member);
    void closeChannel();

    // Guards the settings and the channel: members may run on several language threads.
    mutable std::mutex mu_;
    PwmSettings s_;
    std::unique_ptr<PwmHandle> hw_;
};

} // namespace orvek::pi
