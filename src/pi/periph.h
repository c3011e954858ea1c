// The peripheral model: every fixed peripheral of the board (PWM channel, UART, I2C bus, SPI
// controller, I2S interface) is a PeripheralBase that answers one set of questions, its name,
// instance, pins and flags, which the controller asks when it checks claims and resets.
#pragma once

#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/value.h"

#include <atomic>
#include <string>
#include <vector>

namespace orvek::pi {

class GpioCtrl;

// A logical pin of a peripheral ("tx", "mosi") and the BCM number it occupies.
struct LogiPin {
    std::string name;
    int32_t bcm;
};

// How the controller sees every peripheral.
class Peripheral {
public:
    virtual ~Peripheral() = default;
    virtual bool active() const = 0;
    virtual bool enabled() const = 0;
    virtual int32_t instance() const = 0;
    virtual const std::string& name() const = 0;
    virtual std::vector<LogiPin> optPins() const = 0;
    virtual const std::vector<LogiPin>& reqPins() const = 0;
    virtual bool reserved() const = 0;
    virtual Error setEnabled(bool on) = 0;
};

// The common record. A kind of peripheral that opens a device derives from it and replaces
// setEnabled and restoreResetDefaults; a plain record claims its pins and opens nothing.
class PeripheralBase : public Object, public Peripheral {
public:
    PeripheralBase(GpioCtrl& ctrl, BuiltinType type, std::string name, int32_t instance,
        std::vector<LogiPin> reqPins, bool needsPi5);

    bool active() const override { return active_.load(); }
    bool enabled() const override { return enabled_.load(); }
    int32_t instance() const override { return instance_; }
    const std::string& name() const override { return name_; }
    std::vector<LogiPin> optPins() const override;
    const std::vector<LogiPin>& reqPins() const override { return reqPins_; }
    bool reserved() const override { return reserved_.load(); }
    // Refuses a Pi-5-only peripheral on other boards, then the controller's plain step.
    Error setEnabled(bool on) override;

    bool needsPi5() const noexcept { return needsPi5_; }
    // The language type the peripheral's values report.
    BuiltinType typeId() const noexcept { return type_; }
    // The controller's reset: disabled and inactive, the device closed.
    virtual void restoreResetDefaults();

    // Written by the controller's steps, under its lock.
    void storeEnabled(bool on) { enabled_.store(on); }
    void storeReserved(bool on) { reserved_.store(on); }
    void storeActive(bool on) { active_.store(on); }
    // The pins of the present configuration; changed only while disabled, under the
    // controller's lock.
    void setOptPins(std::vector<LogiPin> pins);

    std::string hostTypeName() const override;
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

protected:
    GpioCtrl& ctrl() const noexcept { return ctrl_; }

private:
    GpioCtrl& ctrl_;
    const BuiltinType type_;
    const std::string name_;
    const int32_t instance_;
    const std::vector<LogiPin> reqPins_;
    std::vector<LogiPin> optPins_;
    std::atomic<bool> enabled_ {false};
    std::atomic<bool> reserved_ {false};
    std::atomic<bool> active_ {false};
    const bool needsPi5_;
};

// "%s: requires Pi 5 (piSupport=%d)" when the peripheral needs a Pi 5 and the level is not 2.
Error checkNeedsPi5(const PeripheralBase& p, int32_t supportLevel);
Error checkNeedsPi5(const PeripheralBase& p);

} // namespace orvek::pi
