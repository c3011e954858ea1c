// GpioCtrl: the one object through which programs reach the board. It owns the 26 header pins
// and the twelve peripherals, keeps their claims on BCM numbers free of conflicts, switches
// them on and off in one way and returns the board to its reset state. Made on first use, never
// freed; one lock serialises every change of claims, every reset and the pin-mux list's rewrite.
#pragma once

#include "collections/list.h"
#include "pi/gpio_pin.h"
#include "pi/gpio_poller.h"
#include "pi/periph.h"
#include "pi/periph_i2s.h"
#include "pi/pinmux.h"

#include <array>
#include <functional>
#include <mutex>

namespace orvek::pi {

inline constexpr int32_t kFirstBcm = 2;
inline constexpr int32_t kLastBcm = 27;
inline constexpr int32_t kPinCount = kLastBcm - kFirstBcm + 1;
inline constexpr int32_t kPeriphCount = 12;

class GpioCtrl final : public Object {
public:
    // GpioCtrlInst: made once, on the first call from any thread.
    static GpioCtrl& inst();
    // The controller when a first use made it, else none.
    static GpioCtrl* instIfMade() noexcept;

    GpioCtrl(const GpioCtrl&) = delete;
    GpioCtrl& operator=(const GpioCtrl&) = delete;

    GpioPoller poller;
    // The number of validations running (0 or 1); enabling steps validate and open only at 0.
    std::atomic<int32_t> deferDepth {0};

    // The pins in BCM order and the peripherals in table order: pwm0, pwm1, uart0, uart2, uart3,
    // i2c1, i2c2, i2c3, spi0, spi1, spi5, i2s.
    const std::array<Ref<GpioPin>, kPinCount>& gpios() const noexcept { return gpios_; }
    const std::array<Ref<PeripheralBase>, kPeriphCount>& periphs() const noexcept {
        return periphs_;
    }
    PeripheralBase& periph(int32_t index) const { return *periphs_.at(static_cast<size_t>(index)); }
    I2sPeriph& i2s() const noexcept { return *i2s_; }
    // Faults "GpioCtrl: BCM %d not in stub set (2–27)" for other numbers.
    GpioPin& gpioByBCM(int32_t bcm) const;

    // The claim check: the first BCM number claimed twice, pins before peripherals.
    Error validate();
    void reset();

    // The enabling steps.
    Error applyPinEnabled(GpioPin& pin, bool on);
    Error applyPeripheralEnabled(PeripheralBase& p, bool on);
    Error applyPeripheralReserved(PeripheralBase& p, bool on);
    // The step of a peripheral that opens a device (PWM, I2C, SPI, UART), as a pin's: the flag set,
    // the claims checked and the device opened, or the flag cleared and the device released.
    Error applyDeviceEnabled(PeripheralBase& p, bool on, const std::function<Error()>& activate,
        const std::function<void()>& release);

    // The operating system's pin-mux labels, read again at each call.
    Ref<StringList> reenumerateOsPinMap();
    std::string osMappedForBCM(int32_t bcm);
    std::string osMappedForPeriph(const Peripheral& p);

    // For a setter that must test a flag the enabling steps change and then store.
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mu_); }

    std::string hostTypeName() const override { return "GpioCtrl"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    // The steps shared by every item that opens a device: the flag set, the claims checked and
    // the device opened, the flag put back on an error; or the flag cleared, the device
    // released and the claims checked again. Called under the lock.
    Error switchOn(std::atomic<bool>& flag, const std::function<bool()>& isActive,
        const std::function<Error()>& activate);
    Error switchOff(std::atomic<bool>& flag, const std::function<void()>& release);

    GpioCtrl();
    Error validateLocked();
    OsPinLabels rereadOsPinMap();
    Ref<StringList> storeOsPinMapLocked(const OsPinLabels& labels);

    std::mutex mu_;
    std::array<Ref<GpioPin>, kPinCount> gpios_;
    Ref<I2sPeriph> i2s_;
    std::array<Ref<PeripheralBase>, kPeriphCount> periphs_;
    Ref<StringList> osPinMap_;
};

// At the process's end every open line is let go as an input with its pin's pull, as switching
// the pin off does. The controller's lock is not taken: a thread may hold it while it waits,
// and each line has its own.
void releaseGpioLinesAtExit();

} // namespace orvek::pi
