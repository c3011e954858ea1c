// The language type GpioCtrl: the controller, its pins and peripherals as properties, the
// pin-mux list, the support level, and the claim check and reset.
#include "kernel/run_loop.h"
#include "pi/gpio_ctrl.h"
#include "pi/pi_support.h"
#include "pi/pi_types.h"
#include "types/member_table.h"

#include <vector>

namespace orvek::pi {

namespace {

// A receiver of another type faults here, so the getters and methods below never dereference a
// null controller.
GpioCtrl& ctrlOf(const Value& v) {
    auto* c = v.as<GpioCtrl>();
    if (!c) raiseTypeMismatch("GpioCtrl", v);
    return *c;
}

Value ctrlInst(const Value&, int32_t) {
    return Value::ofObject(&GpioCtrl::inst());
}

// The receiver is ignored and inst() makes the controller if need be. Each read asks the operating
// system again, yet hands out the same list object, rewritten where a label changed.
Value ctrlOsPinMap(const Value&, int32_t) {
    return Value::of(GpioCtrl::inst().reenumerateOsPinMap());
}

Value ctrlPiSupport(const Value&, int32_t) {
    return Value::ofInt(piSupport());
}

Value ctrlPeriph(const Value& recv, int32_t index) {
    return Value::ofObject(&ctrlOf(recv).periph(index));
}

// The number is the BCM number itself, not a slot: gpio17 passes 17, and gpioByBCM takes slot 17 -
// 2 = 15.
Value ctrlGpio(const Value& recv, int32_t bcm) {
    return Value::ofObject(&ctrlOf(recv).gpioByBCM(bcm));
}

void ctrlValidate(RunFrame&, const TypeObjPair& recv, int32_t) {
    raiseIf(ctrlOf(recv.obj).validate());
}

void ctrlReset(RunFrame&, const TypeObjPair& recv, int32_t) {
    ctrlOf(recv.obj).reset();
}

struct PeriphProperty {
    std::string_view name;
    std::string_view typeName;
};

// In the controller's table order, which is also the order of periphs().
constexpr PeriphProperty kPeriphProperties[kPeriphCount] = {
    {"pwm0", "PwmPeriph"},
    {"pwm1", "PwmPeriph"},
    {"uart0", "UartPeriph"},
    {"uart2", "UartPeriph"},
    {"uart3", "UartPeriph"},
    {"i2c1", "I2cPeriph"},
    {"i2c2", "I2cPeriph"},
    {"i2c3", "I2cPeriph"},
    {"spi0", "SpiPeriph"},
    {"spi1", "SpiPeriph"},
    {"spi5", "SpiPeriph"},
    {"i2s", "I2sPeriph"},
};

// inst, osPinMap, the peripherals, gpio2 to gpio27, piSupport, validate, reset.
void registerCtrlMembers(Type& t) {
    // The names are complete before the first row is made and outlive registerMembers, so a row
    // that holds only a view of its name stays valid. Growing this vector between rows could move
    // the short strings.
    std::vector<std::string> pinNames;
    for (int32_t bcm = kFirstBcm; bcm <= kLastBcm; bcm++)
        pinNames.push_back(format("gpio%d", bcm));
    std::vector<MemberRow> rows {
        classPropertyRow("inst", "GpioCtrl", ctrlInst),
        classPropertyRow("osPinMap", "StringList", ctrlOsPinMap),
    };
    // The loop index is what ctrlPeriph later receives, so a name and its peripheral are tied by
    // position alone: uart2 is row 3 and reads periphs()[3]. A row added or moved in one table
    // must be added or moved in the other, or a property yields the wrong peripheral.
    for (int32_t i = 0; i < kPeriphCount; i++) {
        const PeriphProperty& p = kPeriphProperties[i];
        rows.push_back(propertyRow(p.name, p.typeName, ctrlPeriph, nullptr, i));
    }
    for (int32_t bcm = kFirstBcm; bcm <= kLastBcm; bcm++) {
        rows.push_back(propertyRow(
            pinNames[static_cast<size_t>(bcm - kFirstBcm)], "GpioPin", ctrlGpio, nullptr, bcm));
    }
    rows.push_back(classPropertyRow("piSupport", "Int", ctrlPiSupport));
    rows.push_back(methodRow("validate", ctrlValidate));
    rows.push_back(methodRow("reset", ctrlReset));
    registerMembers(t, rows);
}

} // namespace

Ref<Type> createGpioCtrlType(std::string_view name) {
    Ref<Type> t = pointerRecordType<GpioCtrl>(name);
    registerCtrlMembers(*t);
    registerHostType(referenceKind<GpioCtrl>(name), t.get());
    return t;
}

} // namespace orvek::pi
