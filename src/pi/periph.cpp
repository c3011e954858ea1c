// The common peripheral record and the Pi 5 check.
#include "pi/periph.h"

#include "pi/gpio_ctrl.h"
#include "pi/pi_support.h"

namespace orvek::pi {

// Holds what the peripherals share: an identity and required pins fixed at construction, a
// replaceable list of optional pins, and flags that start false. The plain setEnabled checks the
// board and then leaves the change to the controller.
PeripheralBase::PeripheralBase(GpioCtrl& ctrl, BuiltinType type, std::string name, int32_t instance,
    std::vector<LogiPin> reqPins, bool needsPi5)
    : ctrl_(ctrl)
    , type_(type)
    , name_(std::move(name))
    , instance_(instance)
    , reqPins_(std::move(reqPins))
    , needsPi5_(needsPi5) { }

// Returns a copy, unlike reqPins, because setOptPins can replace this list later.
std::vector<LogiPin> PeripheralBase::optPins() const {
    return optPins_;
}

void PeripheralBase::setOptPins(std::vector<LogiPin> pins) {
    optPins_ = std::move(pins);
}

Error PeripheralBase::setEnabled(bool on) {
    if (on) {
        if (Error e = checkNeedsPi5(*this)) return e;
    }
    return ctrl_.applyPeripheralEnabled(*this, on);
}

// Leaves the reserved flag as it is.
void PeripheralBase::restoreResetDefaults() {
    enabled_.store(false);
    active_.store(false);
}

std::string PeripheralBase::hostTypeName() const {
    return std::string(builtinTypeRow(type_).name);
}

Type* PeripheralBase::orvekType() const {
    return builtinType(type_);
}

// Takes the level as an argument, so the rule can be applied to a level other than the one
// piSupport reports.
Error checkNeedsPi5(const PeripheralBase& p, int32_t supportLevel) {
    if (p.needsPi5() && supportLevel != kPiSupportPi5)
        return errorf("%s: requires Pi 5 (piSupport=%d)", p.name(), supportLevel);
    return nullptr;
}

Error checkNeedsPi5(const PeripheralBase& p) {
    return checkNeedsPi5(p, piSupport());
}

} // namespace orvek::pi
