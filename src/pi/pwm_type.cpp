// The language types of the PWM channels: PwmPeriph with its mode and views, PwmMode's named
// modes, and the views PwmRaw, PwmLinear and PwmServo, each refusing its members outside its
// mode.
#include "kernel/arg_checks.h"
#include "kernel/run_loop.h"
#include "pi/pi_args.h"
#include "pi/pi_types.h"
#include "pi/pwm_periph.h"

namespace orvek::pi {

namespace {

// The code after the test relies on raiseTypeMismatch not returning, as p would be null there.
PwmPeriph& pwmOf(const Value& v) {
    auto* p = v.as<PwmPeriph>();
    if (!p) raiseTypeMismatch("PwmPeriph", v);
    return *p;
}

// Checks which view class the value is, not which mode is set; the PwmPeriph member called next
// does that under its lock. The reference returned is the one the view was built with.
template <PwmModeNum M> PwmPeriph& viewed(const Value& v) {
    constexpr std::string_view kNames[] = {"PwmRaw", "PwmLinear", "PwmServo"};
    auto* view = v.as<PwmView<M>>();
    if (!view) raiseTypeMismatch(kNames[static_cast<size_t>(M)], v);
    return view->p;
}

// These numbers are the last argument of the rows below and come back to the handlers as field, so
// one function can serve several properties.
enum PeriphField { kPwmBcm, kPwmMode, kPwmRaw, kPwmLinear, kPwmServo };

Value pwmField(const Value& recv, int32_t field) {
    PwmPeriph& p = pwmOf(recv);
    switch (field) {
    case kPwmBcm:
        return Value::ofInt(p.bcm);
    case kPwmMode:
        // The mode can change on another thread, so it is read through the locked copy; bcm and
        // the views are const from construction and need no lock.
        return Value::ofInt(p.settings().mode);
    case kPwmRaw:
        return Value::ofObject(p.raw.get());
    case kPwmLinear:
        return Value::ofObject(p.linear.get());
    default:
        return Value::ofObject(p.servo.get());
    }
}

void setPwmMode(const Value& recv, const Value& v, int32_t) {
    pwmOf(recv).setMode(intArg(v, "PwmPeriph.mode!"));
}

// Rows with nullptr in the setter's place have no setter; of these properties only mode can be
// assigned.
constexpr MemberRow kPwmMembers[] = {
    propertyRow("bcm", "Int", pwmField, nullptr, kPwmBcm),
    propertyRow("mode", "Int", pwmField, setPwmMode, kPwmMode),
    propertyRow("raw", "PwmRaw", pwmField, nullptr, kPwmRaw),
    propertyRow("linear", "PwmLinear", pwmField, nullptr, kPwmLinear),
    propertyRow("servo", "PwmServo", pwmField, nullptr, kPwmServo),
};

// The receiver is ignored, and the number in the row is itself the value.
Value modeConstant(const Value&, int32_t m) {
    return Value::ofInt(m);
}

// The numbers must equal those of PwmModeNum, because setMode stores what the program passes and
// the switches cast it back.
constexpr MemberRow kPwmModeMembers[] = {
    classPropertyRow("raw", "Int", modeConstant, nullptr, 0),
    classPropertyRow("linear", "Int", modeConstant, nullptr, 1),
    classPropertyRow("servo", "Int", modeConstant, nullptr, 2),
};

enum RawField { kPeriodNs, kDutyNs };

Value rawNs(const Value& recv, int32_t field) {
    PwmPeriph& p = viewed<PwmModeNum::Raw>(recv);
    // The text ends in @ for a read and ! for a write. PwmPeriph puts its own name in front, as in
    // "pwm0.raw.dutyNs@: mode is servo (need raw)".
    return Value::ofInt(field == kPeriodNs ? p.periodNs("raw.periodNs@") : p.dutyNs("raw.dutyNs@"));
}

void setRawNs(const Value& recv, const Value& v, int32_t field) {
    PwmPeriph& p = viewed<PwmModeNum::Raw>(recv);
    // Returning the void call ends the function here, so a period is never passed on as a duty as
    // well.
    if (field == kPeriodNs) return p.setPeriodNs(intArg(v, "PwmRaw.periodNs!"));
    p.setDutyNs(intArg(v, "PwmRaw.dutyNs!"));
}

constexpr MemberRow kRawMembers[] = {
    propertyRow("periodNs", "Int", rawNs, setRawNs, kPeriodNs),
    propertyRow("dutyNs", "Int", rawNs, setRawNs, kDutyNs),
};

Value linearFreq(const Value& recv, int32_t) {
    // The mode is given twice: the template argument picks the view class accepted, the function
    // argument the frequency read and the mode required.
    return Value::ofInt(viewed<PwmModeNum::Linear>(recv).freq(PwmModeNum::Linear, "linear.freq@"));
}

void setLinearFreq(const Value& recv, const Value& v, int32_t) {
    PwmPeriph& p = viewed<PwmModeNum::Linear>(recv);
    p.setFreq(PwmModeNum::Linear, intArg(v, "PwmLinear.freq!"));
}

Value linearDuty(const Value& recv, int32_t) {
    // The fraction is held as a double for the arithmetic and narrowed only on reading.
    return Value::ofFloat(static_cast<float>(viewed<PwmModeNum::Linear>(recv).linearDuty()));
}

void setLinearDuty(const Value& recv, const Value& v, int32_t) {
    PwmPeriph& p = viewed<PwmModeNum::Linear>(recv);
    // Range and NaN are tested by PwmPeriph, not here.
    p.setLinearDuty(floatArg(v, "PwmLinear.duty!"));
}

constexpr MemberRow kLinearMembers[] = {
    propertyRow("freq", "Int", linearFreq, setLinearFreq),
    propertyRow("duty", "Float", linearDuty, setLinearDuty),
};

// Shared by two getters: servoInt answers the first three and servoPosition the last two.
enum ServoField { kFreq, kMinUs, kMaxUs, kAsRange, kAsAngle };

Value servoInt(const Value& recv, int32_t field) {
    PwmPeriph& p = viewed<PwmModeNum::Servo>(recv);
    if (field == kFreq) return Value::ofInt(p.freq(PwmModeNum::Servo, "servo.freq@"));
    if (field == kMinUs) return Value::ofInt(p.servoUs(false, "servo.minUs@"));
    // Stands for kMaxUs without testing it, so a further Int field needs its own test above.
    return Value::ofInt(p.servoUs(true, "servo.maxUs@"));
}

void setServoFreq(const Value& recv, const Value& v, int32_t) {
    PwmPeriph& p = viewed<PwmModeNum::Servo>(recv);
    p.setFreq(PwmModeNum::Servo, intArg(v, "PwmServo.freq!"));
}

Value servoPosition(const Value& recv, int32_t field) {
    PwmPeriph& p = viewed<PwmModeNum::Servo>(recv);
    if (field == kAsRange) return Value::ofFloat(static_cast<float>(p.asRange("servo.asRange@")));
    // The angle is not stored but computed back from asRange, the inverse of setAsAngle: -0.5
    // gives 45.
    return Value::ofFloat(static_cast<float>(90 + 90 * p.asRange("servo.asAngle@")));
}

void setServoPosition(const Value& recv, const Value& v, int32_t field) {
    PwmPeriph& p = viewed<PwmModeNum::Servo>(recv);
    if (field == kAsRange) return p.setAsRange(floatArg(v, "PwmServo.asRange!"));
    p.setAsAngle(floatArg(v, "PwmServo.asAngle!"));
}

// ( min max -- )
void servoSetMinMaxUs(RunFrame& f, const TypeObjPair& recv, int32_t) {
    PwmPeriph& p = viewed<PwmModeNum::Servo>(recv.obj);
    ValueStack& ds = f.rp->dataStack;
    // The maximum lies on top of the stack, so it is popped first; for 500 2500 this takes 2500.
    // Both are popped before setMinMaxUs tests the mode and the order of the limits.
    const int32_t maxUs = popIntArg(ds, "PwmServo.setMinMaxUs");
    const int32_t minUs = popIntArg(ds, "PwmServo.setMinMaxUs");
    p.setMinMaxUs(minUs, maxUs);
}

// minUs and maxUs have no setters of their own; setMinMaxUs changes them together, so the minimum
// is compared with the maximum it will be used with.
constexpr MemberRow kServoMembers[] = {
    propertyRow("freq", "Int", servoInt, setServoFreq, kFreq),
    propertyRow("minUs", "Int", servoInt, nullptr, kMinUs),
    propertyRow("maxUs", "Int", servoInt, nullptr, kMaxUs),
    propertyRow("asRange", "Float", servoPosition, setServoPosition, kAsRange),
    propertyRow("asAngle", "Float", servoPosition, setServoPosition, kAsAngle),
    methodRow("setMinMaxUs", servoSetMinMaxUs),
};

// The member rows are attached before the type is registered for the host class V.
template <class V> Ref<Type> viewType(std::string_view name, std::span<const MemberRow> rows) {
    Ref<Type> t = withMembers(pointerRecordType<V>(name), rows);
    registerHostType(referenceKind<V>(name), t.get());
    return t;
}

} // namespace

Ref<Type> createPwmPeriphType(std::string_view name) {
    return deviceKindType<PwmPeriph>(name, kPwmMembers);
}

// The modes are class properties, read from the type itself without an instance.
Ref<Type> createPwmModeType(std::string_view name) {
    return withMembers(createIntEnumPlaceholder(name), kPwmModeMembers);
}

// View class and row table must match here and in the two functions below, since the handlers in
// each table accept just one view class.
Ref<Type> createPwmRawType(std::string_view name) {
    return viewType<PwmRaw>(name, kRawMembers);
}

Ref<Type> createPwmLinearType(std::string_view name) {
    return viewType<PwmLinear>(name, kLinearMembers);
}

Ref<Type> createPwmServoType(std::string_view name) {
    return viewType<PwmServo>(name, kServoMembers);
}

} // namespace orvek::pi
