// The Raspberry Pi library's record: the creators of its catalog rows (the types whose records
// are not built yet keep their placeholders) and its start-up, which compiles the pin-mux
// patterns, fixes the support level and switches on the compiling of its language files.
#include "frontend/global_env.h"
#include "kernel/linked_library.h"
#include "pi/pi_support.h"
#include "pi/pi_types.h"
#include "pi/pinmux.h"

namespace orvek::pi {

namespace {

constexpr TypeCreatorRow kTypes[] = {
    {BuiltinType::PiSupport, createPiSupportType},
    {BuiltinType::Peripheral, createPeripheralType},
    {BuiltinType::PwmPeriph, createPwmPeriphType},
    {BuiltinType::UartPeriph, createUartPeriphType},
    {BuiltinType::I2cPeriph, createI2cPeriphType},
    {BuiltinType::SpiPeriph, createSpiPeriphType},
    {BuiltinType::I2sPeriph, createI2sPeriphType},
    {BuiltinType::GpioPin, createGpioPinType},
    {BuiltinType::GpioCtrl, createGpioCtrlType},
};

// Runs before the catalog is filed, so the level is fixed before any of the layer's types
// exists and before the controller can be made.
void installPi() {
    compilePinmuxPatterns();
    initPiSupport();
    enableBootstrapTranche4();
}

constexpr LinkedLibrary kPiLibrary {"pi", Library::Pi, kTypes, {}, {}, installPi};

} // namespace

ORVEK_LINKED_LIBRARY(kPiLibrary)

} // namespace orvek::pi
