// The I2S reservation and its language type.
#include "pi/periph_i2s.h"

#include "kernel/run_loop.h"
#include "pi/gpio_ctrl.h"
#include "pi/pi_args.h"
#include "pi/pi_types.h"
#include "types/member_table.h"

namespace orvek::pi {

// Describes the I2S interface on BCM 18 to 21 as a peripheral that can be reserved but not
// enabled, and gives it a language type. A reservation runs from the language's setter through
// setReserved to the controller, whose Error is handed back to raiseIf.
I2sPeriph::I2sPeriph(GpioCtrl& ctrl)
    : PeripheralBase(ctrl, BuiltinType::I2sPeriph, "i2s", 0,
        {{"bclk", 18}, {"lrclk", 19}, {"din", 20}, {"dout", 21}}, false) { }

// Turning it off succeeds without doing anything, as this method never turns it on; a caller that
// disables peripherals in turn gets no error here.
Error I2sPeriph::setEnabled(bool on) {
    if (!on) return nullptr;
    return errorf("%s: cannot enable; use .reserved for ALSA coexistence", name());
}

Error I2sPeriph::setReserved(bool on) {
    return ctrl().applyPeripheralReserved(*this, on);
}

namespace {

I2sPeriph& i2sOf(const Value& v) {
    auto* p = v.as<I2sPeriph>();
    if (!p) raiseTypeMismatch("I2sPeriph", v);
    return *p;
}

// Asks about the peripheral as a whole, where the pin's osMapped asks by a single BCM number.
Value i2sOsMapped(const Value& recv, int32_t) {
    I2sPeriph& p = i2sOf(recv);
    return Value::ofStr(GpioCtrl::inst().osMappedForPeriph(p));
}

Value i2sReserved(const Value& recv, int32_t) {
    return Value::ofBool(i2sOf(recv).reserved());
}

void setI2sReserved(const Value& recv, const Value& v, int32_t) {
    raiseIf(i2sOf(recv).setReserved(boolArg(v, "I2sPeriph.reserved!")));
}

constexpr MemberRow kI2sMembers[] = {
    propertyRow("osMapped", "String", i2sOsMapped),
    propertyRow("reserved", "Bool", i2sReserved, setI2sReserved),
};

} // namespace

Ref<Type> createI2sPeriphType(std::string_view name) {
    Ref<Type> t = withMembers(pointerRecordType<I2sPeriph>(name), kI2sMembers);
    registerHostType(referenceKind<I2sPeriph>(name), t.get());
    return t;
}

} // namespace orvek::pi
