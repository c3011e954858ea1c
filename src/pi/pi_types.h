// The creators of the board layer's language types and the argument checks their members share.
#pragma once

#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <string_view>

namespace orvek::pi {

Ref<Type> createPiSupportType(std::string_view name);
Ref<Type> createPwmModeType(std::string_view name);
Ref<Type> createPwmRawType(std::string_view name);
Ref<Type> createPwmLinearType(std::string_view name);
Ref<Type> createPwmServoType(std::string_view name);
Ref<Type> createPeripheralType(std::string_view name);
// PwmPeriph, UartPeriph, I2cPeriph and SpiPeriph: their values are peripherals of that kind,
// and they take their members from Peripheral.
Ref<Type> createPwmPeriphType(std::string_view name);
Ref<Type> createUartPeriphType(std::string_view name);
Ref<Type> createUartReaderType(std::string_view name);
Ref<Type> createI2cPeriphType(std::string_view name);
Ref<Type> createSpiPeriphType(std::string_view name);
Ref<Type> createI2sPeriphType(std::string_view name);
Ref<Type> createGpioPinType(std::string_view name);
Ref<Type> createGpioCtrlType(std::string_view name);

// The type of a peripheral kind whose values are records of class P: its own members, and
// those of Peripheral, which it names as its parent.
template <class P>
Ref<Type> deviceKindType(std::string_view name, std::span<const MemberRow> rows) {
    auto t = makeRef<Type>(std::string(name), &zeroNull,
        makeHostTypeCheckCoerce(std::string(name), referenceKind<P>(name)));
    addClassResolution(t.get(), "Peripheral");
    return withMembers(std::move(t), rows);
}

} // namespace orvek::pi
