// The Raspberry Pi library's record: the creators of its catalog rows (the types whose records
// are not built yet keep their placeholders), its start-up, which compiles the pin-mux patterns
// and fixes the support level, its language files (the manifest boot/pi-library.ovkm, naming
// internal/orvek/pi/) and its exit hook, which lets the board's lines go.
#include "kernel/linked_library.h"
#include "pi/gpio_ctrl.h"
#include "pi/pi_support.h"
#include "pi/pi_types.h"

namespace orvek::embedded {
extern const std::string_view pi_library;
} // namespace orvek::embedded

namespace orvek::pi {

namespace {

constexpr TypeCreatorRow kTypes[] = {
    {BuiltinType::PiSupport, createPiSupportType},
    {BuiltinType::PwmMode, createPwmModeType},
    {BuiltinType::PwmRaw, createPwmRawType},
    {BuiltinType::PwmLinear, createPwmLinearType},
    {BuiltinType::PwmServo, createPwmServoType},
    {BuiltinType::Peripheral, createPeripheralType},
    {BuiltinType::PwmPeriph, createPwmPeriphType},
    {BuiltinType::UartPeriph, createUartPeriphType},
    {BuiltinType::UartReader, createUartReaderType},
    {BuiltinType::I2cPeriph, createI2cPeriphType},
    {BuiltinType::SpiPeriph, createSpiPeriphType},
    {BuiltinType::I2sPeriph, createI2sPeriphType},
    {BuiltinType::GpioPin, createGpioPinType},
    {BuiltinType::GpioCtrl, createGpioCtrlType},
};

// Runs before the catalog is filed, so the level is fixed before any of the layer's types
// exists and before the controller can be made. The pin-mux expressions are compiled on the
// first question about the pins, so a program that asks none never touches the expression
// library.
void installPi() {
    initPiSupport();
}

const LibraryFile kFiles[] = {{"pi-library.ovkm", embedded::pi_library}};

constexpr LinkedLibrary kPiLibrary {
    .name = "pi",
    .owner = Library::Pi,
    .types = kTypes,
    .install = installPi,
    .files = kFiles,
    .atExit = releaseGpioLinesAtExit,
};

} // namespace

ORVEK_LINKED_LIBRARY(kPiLibrary)

} // namespace orvek::pi
