// I2sPeriph: the board's I2S audio pins, left to the operating system's sound driver. The layer
// never drives them; a program reserves them so that no pin or other peripheral takes them.
#pragma once

#include "pi/periph.h"

namespace orvek::pi {

class I2sPeriph final : public PeripheralBase {
public:
    explicit I2sPeriph(GpioCtrl& ctrl);

    // Never enabled, whatever the stored flag says.
    bool enabled() const override { return false; }
    // False does nothing; true is refused with "%s: cannot enable; use .reserved for ALSA
    // coexistence".
    Error setEnabled(bool on) override;
    // Through the controller: the claims of the whole board are checked, and the old flag is
    // put back on a collision.
    Error setReserved(bool on);
    // A reservation survives the controller's reset.
    void restoreResetDefaults() override { }
};

} // namespace orvek::pi
