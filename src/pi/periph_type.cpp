// The language type Peripheral, whose members every peripheral type of the table inherits, and
// the types of those peripheral kinds, whose values are the controller's records of that kind.
#include "kernel/run_loop.h"
#include "pi/gpio_ctrl.h"
#include "pi/pi_args.h"
#include "pi/pi_types.h"
#include "types/member_table.h"

namespace orvek::pi {

namespace {

Peripheral& peripheralOf(const Value& v) {
    auto* p = dynamic_cast<Peripheral*>(v.asObject());
    if (!p) raiseTypeMismatch("Peripheral", v);
    return *p;
}

Value periphEnabled(const Value& recv, int32_t) {
    return Value::ofBool(peripheralOf(recv).enabled());
}

void setPeriphEnabled(const Value& recv, const Value& v, int32_t) {
    Peripheral& p = peripheralOf(recv);
    raiseIf(p.setEnabled(boolArg(v, "Peripheral.enabled!")));
}

Value periphOsMapped(const Value& recv, int32_t) {
    return Value::ofStr(GpioCtrl::inst().osMappedForPeriph(peripheralOf(recv)));
}

constexpr MemberRow kPeripheralMembers[] = {
    propertyRow("enabled", "Bool", periphEnabled, setPeriphEnabled),
    propertyRow("osMapped", "String", periphOsMapped),
};

template <BuiltinType T> bool admitsPeriphOf(const Value& v) {
    const auto* p = v.as<PeripheralBase>();
    return p && p->typeId() == T;
}

// The kind's values are the records that report it; the members come from Peripheral.
template <BuiltinType T> Ref<Type> periphKindType(std::string_view name) {
    const HostKind kind {typeid(PeripheralBase), name, &admitsPeriphOf<T>, nullptr};
    auto t = makeRef<Type>(
        std::string(name), &zeroNull, makeHostTypeCheckCoerce(std::string(name), kind));
    addClassResolution(t.get(), "Peripheral");
    return t;
}

} // namespace

Ref<Type> createPeripheralType(std::string_view name) {
    const HostKind kind = contractKind<Peripheral>(name);
    return withMembers(makeRef<Type>(std::string(name), makeHostTypeZero(kind),
                           makeHostTypeCheckCoerce(std::string(name), kind)),
        kPeripheralMembers);
}

} // namespace orvek::pi
