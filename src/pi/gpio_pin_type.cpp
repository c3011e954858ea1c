// The language type GpioPin: the pin's settings, level and handlers, and the named constants.
#include "kernel/arg_checks.h"
#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "pi/gpio_ctrl.h"
#include "pi/pi_args.h"
#include "pi/pi_types.h"
#include "types/member_table.h"

namespace orvek::pi {

namespace {

// Binds GpioPin to the language through a table of member rows, each pairing a name with a getter,
// an optional setter or a method. A row can also carry a number that reaches its function as the
// last argument, which lets pinInt, setPinInt, pinSetOnEdge and pinConstant each serve several
// rows. Functions that need the pin pass the receiver through pinOf, which raises a type mismatch
// for a value that holds no GpioPin. They then work on the pin itself, so no state is kept here.
GpioPin& pinOf(const Value& v) {
    auto* p = v.as<GpioPin>();
    if (!p) raiseTypeMismatch("GpioPin", v);
    return *p;
}

enum PinField { kPinBcm, kPinDirection, kPinPull, kPinDebounce };

// The default case answers kPinBcm, so a new field needs a case of its own or it would read as the
// BCM number.
Value pinInt(const Value& recv, int32_t field) {
    const GpioPin& p = pinOf(recv);
    switch (field) {
    case kPinDirection:
        return Value::ofInt(p.direction.load());
    case kPinPull:
        return Value::ofInt(p.pull.load());
    case kPinDebounce:
        return Value::ofInt(p.debounceMs.load());
    default:
        return Value::ofInt(p.bcm);
    }
}

// The default case stands for debounceMs: the bcm row names no setter, so kPinBcm does not arrive
// here. A new settable field without its own case would change the debounce time instead.
void setPinInt(const Value& recv, const Value& v, int32_t field) {
    GpioPin& p = pinOf(recv);
    switch (field) {
    case kPinDirection:
        return p.setDirection(intArg(v, "GpioPin.direction!"));
    case kPinPull:
        return p.setPull(intArg(v, "GpioPin.pull!"));
    default:
        return p.setDebounceMs(intArg(v, "GpioPin.debounceMs!"));
    }
}

Value pinOsMapped(const Value& recv, int32_t) {
    const GpioPin& p = pinOf(recv);
    return Value::ofStr(GpioCtrl::inst().osMappedForBCM(p.bcm));
}

Value pinEnabled(const Value& recv, int32_t) {
    return Value::ofBool(pinOf(recv).enabled.load());
}

void setPinEnabled(const Value& recv, const Value& v, int32_t) {
    GpioPin& p = pinOf(recv);
    // Unlike the setters behind setPinInt, setEnabled returns an Error, which must go to raiseIf
    // or the failure would pass unseen.
    raiseIf(p.setEnabled(boolArg(v, "GpioPin.enabled!")));
}

Value pinValue(const Value& recv, int32_t) {
    return Value::ofBool(pinOf(recv).readValue());
}

void setPinValue(const Value& recv, const Value& v, int32_t) {
    GpioPin& p = pinOf(recv);
    p.writeValue(boolArg(v, "GpioPin.value!"));
}

Value pinRaw(const Value& recv, int32_t) {
    return Value::ofBool(pinOf(recv).raw());
}

enum Edge { kHigh, kLow };

// ( handler index -- ): the index on top, then the handler.
void pinSetOnEdge(RunFrame& f, const TypeObjPair& recv, int32_t edge) {
    GpioPin& p = pinOf(recv.obj);
    const std::string_view who = edge == kHigh ? "GpioPin.setOnHigh" : "GpioPin.setOnLow";
    ValueStack& ds = f.rp->dataStack;
    // The pin is touched only at the end, once both arguments are off the stack and the poster is
    // built, so a raise on the way leaves its present handler in place.
    const int32_t index = popIntArg(ds, who);
    Ref<MethodRef> handler = popObjectArg<MethodRef>(ds, who, "MethodRef");
    // The loop of the session that binds the handler: its events are served there.
    MintEventFn poster(Ref<EventLoop>(&getEventLoop()), std::move(handler), index);
    if (edge == kHigh) {
        p.setOnHigh(std::move(poster));
    } else {
        p.setOnLow(std::move(poster));
    }
}

// The row's number is itself the value, and the receiver is ignored: the debounceButton row
// carries 20, so reading it gives the Int 20.
Value pinConstant(const Value&, int32_t n) {
    return Value::ofInt(n);
}

// Constant rows pass nullptr as the setter to reach the number behind it, which also leaves them
// read-only. The debounce constants are milliseconds for debounceMs; with debounceOff, 0, the
// poller watches an active input only while it has a handler.
constexpr MemberRow kPinMembers[] = {
    propertyRow("bcm", "Int", pinInt, nullptr, kPinBcm),
    propertyRow("osMapped", "String", pinOsMapped),
    propertyRow("enabled", "Bool", pinEnabled, setPinEnabled),
    propertyRow("direction", "Int", pinInt, setPinInt, kPinDirection),
    propertyRow("pull", "Int", pinInt, setPinInt, kPinPull),
    propertyRow("debounceMs", "Int", pinInt, setPinInt, kPinDebounce),
    propertyRow("value", "Bool", pinValue, setPinValue),
    propertyRow("raw", "Bool", pinRaw),
    methodRow("setOnHigh", pinSetOnEdge, kHigh),
    methodRow("setOnLow", pinSetOnEdge, kLow),
    classPropertyRow("in", "Int", pinConstant, nullptr, kDirectionIn),
    classPropertyRow("out", "Int", pinConstant, nullptr, kDirectionOut),
    classPropertyRow("pullOff", "Int", pinConstant, nullptr, kPullOff),
    classPropertyRow("pullDown", "Int", pinConstant, nullptr, kPullDown),
    classPropertyRow("pullUp", "Int", pinConstant, nullptr, kPullUp),
    classPropertyRow("debounceOff", "Int", pinConstant, nullptr, 0),
    classPropertyRow("debounceSensor", "Int", pinConstant, nullptr, 5),
    classPropertyRow("debounceButton", "Int", pinConstant, nullptr, 20),
    classPropertyRow("debounceSwitch", "Int", pinConstant, nullptr, 30),
};

} // namespace

// Members are attached before the type is registered, so the registered type is already complete.
Ref<Type> createGpioPinType(std::string_view name) {
    Ref<Type> t = withMembers(pointerRecordType<GpioPin>(name), kPinMembers);
    registerHostType(referenceKind<GpioPin>(name), t.get());
    return t;
}

} // namespace orvek::pi
