// The creators of the board layer's language types and the argument checks their members share.
#pragma once

#include "types/builtin_creators.h"

#include <string_view>

namespace orvek::pi {

Ref<Type> createPiSupportType(std::string_view name);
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

} // namespace orvek::pi
