// The controller: its construction from the peripheral table, the claim check, the enabling
// steps and the reset.
#include "pi/gpio_ctrl.h"

#include "collections/list_makers.h"
#include "pi/hw_paths.h"
#include "pi/i2c_periph.h"
#include "pi/pi_support.h"
#include "pi/pinmux.h"
#include "pi/pwm_periph.h"
#include "pi/spi_periph.h"
#include "pi/uart_periph.h"

namespace orvek::pi {

namespace {

struct PeriphRow {
    BuiltinType type;
    const char* name;
    int32_t instance;
    bool needsPi5;
    std::vector<LogiPin> reqPins;
};

// Every peripheral but i2s, in table order; each starts disabled, not reserved and inactive.
std::vector<PeriphRow> periphTable() {
    using B = BuiltinType;
    return {
        {B::PwmPeriph, "pwm0", 0, false, {{"pwm", 12}}},
        {B::PwmPeriph, "pwm1", 1, false, {{"pwm", 13}}},
        {B::UartPeriph, "uart0", 0, false, {{"tx", 14}, {"rx", 15}}},
        {B::UartPeriph, "uart2", 2, true, {{"tx", 4}, {"rx", 5}}},
        {B::UartPeriph, "uart3", 3, true, {{"tx", 8}, {"rx", 9}}},
        {B::I2cPeriph, "i2c1", 1, false, {{"sda", 2}, {"scl", 3}}},
        {B::I2cPeriph, "i2c2", 2, true, {{"sda", 4}, {"scl", 5}}},
        {B::I2cPeriph, "i2c3", 3, true, {{"sda", 6}, {"scl", 7}}},
        {B::SpiPeriph, "spi0", 0, false, {{"mosi", 10}, {"miso", 9}, {"sclk", 11}, {"ce0", 8}}},
        {B::SpiPeriph, "spi1", 1, true, {{"mosi", 20}, {"miso", 19}, {"sclk", 21}, {"ce0", 18}}},
        {B::SpiPeriph, "spi5", 5, true, {{"mosi", 14}, {"miso", 13}, {"sclk", 15}, {"ce0", 12}}},
    };
}

// A serial port: its flow-control pins follow its transmit and receive pins, and its device is
// named by a variable or else the board's default.
Ref<PeripheralBase> makeUart(GpioCtrl& ctrl, PeriphRow& row) {
    const int32_t cts = row.reqPins.back().bcm + 1;
    const std::string var = format("ORVEK_UART%d", row.instance);
    const std::string fallback = row.instance != 0 ? format("/dev/ttyAMA%d", row.instance)
        : piSupport() == kPiSupportPiZ2            ? "/dev/ttyS0"
                                                   : "/dev/ttyAMA0";
    return makeRef<UartPeriph>(ctrl, row.name, row.instance, std::move(row.reqPins), row.needsPi5,
        cts, cts + 1, devicePath(var.c_str(), fallback));
}

// The chip-select pins of each SPI controller, CE0 first, and where its device is named.
struct SpiRow {
    int32_t instance;
    const char* variable;
    const char* fallback;
    std::vector<int32_t> ceBCMs;
};

const SpiRow& spiRowOf(int32_t instance) {
    static const SpiRow rows[] = {
        {0, "ORVEK_SPI0", "/dev/spidev0.0", {8, 7}},
        {1, "ORVEK_SPI1", "/dev/spidev1.0", {18, 17, 16}},
        {5, "ORVEK_SPI5", "/dev/spidev5.0", {12, 26}},
    };
    for (const SpiRow& r : rows)
        if (r.instance == instance) return r;
    raisef("newSpiPeriph: no SPI controller %d", instance);
}

// The kinds that open a device are records of their own; the others are plain records.
Ref<PeripheralBase> makePeriph(GpioCtrl& ctrl, PeriphRow& row) {
    const int32_t first = row.reqPins.front().bcm;
    switch (row.type) {
    case BuiltinType::UartPeriph:
        return makeUart(ctrl, row);
    case BuiltinType::PwmPeriph:
        return makeRef<PwmPeriph>(ctrl, row.name, row.instance, first);
    case BuiltinType::I2cPeriph:
        return makeRef<I2cPeriph>(ctrl, row.name, row.instance, first, row.reqPins[1].bcm);
    case BuiltinType::SpiPeriph: {
        const SpiRow& spi = spiRowOf(row.instance);
        std::vector<int32_t> bus;
        for (size_t k = 0; k < 3; k++)
            bus.push_back(row.reqPins[k].bcm);
        return SpiPeriph::make(ctrl, row.name, row.instance, devicePath(spi.variable, spi.fallback),
            std::move(bus), spi.ceBCMs);
    }
    default:
        return makeRef<PeripheralBase>(
            ctrl, row.type, row.name, row.instance, std::move(row.reqPins), row.needsPi5);
    }
}

std::atomic<GpioCtrl*> gMadeCtrl {nullptr};

// Lowers the validation count on every way out of the check.
struct DeferScope {
    explicit DeferScope(std::atomic<int32_t>& d)
        : depth(d) {
        depth.fetch_add(1);
    }
    ~DeferScope() { depth.fetch_sub(1); }
    std::atomic<int32_t>& depth;
};

} // namespace

GpioCtrl::GpioCtrl() {
    for (int32_t bcm = kFirstBcm; bcm <= kLastBcm; bcm++) {
        auto pin = makeRef<GpioPin>(*this, bcm);
        pin->makeImmortal();
        gpios_[static_cast<size_t>(bcm - kFirstBcm)] = std::move(pin);
    }
    size_t i = 0;
    for (PeriphRow& row : periphTable()) {
        Ref<PeripheralBase> p = makePeriph(*this, row);
        p->makeImmortal();
        periphs_[i++] = std::move(p);
    }
    i2s_ = makeRef<I2sPeriph>(*this);
    i2s_->makeImmortal();
    periphs_[i] = i2s_;
}

GpioCtrl& GpioCtrl::inst() {
    static GpioCtrl* ctrl = [] {
        auto* c = new GpioCtrl();
        c->makeImmortal();
        gMadeCtrl.store(c, std::memory_order_release);
        return c;
    }();
    return *ctrl;
}

GpioCtrl* GpioCtrl::instIfMade() noexcept {
    return gMadeCtrl.load(std::memory_order_acquire);
}

void releaseGpioLinesAtExit() {
    GpioCtrl* ctrl = GpioCtrl::instIfMade();
    if (!ctrl) return;
    for (const Ref<GpioPin>& pin : ctrl->gpios()) {
        pin->closeLineAsInput(pin->pull.load());
    }
}

Type* GpioCtrl::orvekType() const {
    return builtinType(BuiltinType::GpioCtrl);
}

GpioPin& GpioCtrl::gpioByBCM(int32_t bcm) const {
    if (bcm < kFirstBcm || bcm > kLastBcm) raisef("GpioCtrl: BCM %d not in stub set (2–27)", bcm);
    return *gpios_[static_cast<size_t>(bcm - kFirstBcm)];
}

Error GpioCtrl::validate() {
    std::lock_guard lock(mu_);
    return validateLocked();
}

// 1. Not while another check runs. 2. An empty claim table. 3. The enabled pins in BCM order,
// so a conflict between a pin and a peripheral names the pin first. 4. The peripherals that are
// enabled or reserved, in table order, required pins before optional ones. 5. Nothing changes.
Error GpioCtrl::validateLocked() {
    if (deferDepth.load() != 0) raise("GpioCtrl.Validate: reentrant call");
    DeferScope scope(deferDepth);
    std::array<std::string, kOsPinMapLen> claims;
    auto claim = [&](int32_t bcm, const std::string& who) -> Error {
        if (bcm < 0 || bcm >= kOsPinMapLen) return nullptr;
        std::string& holder = claims[static_cast<size_t>(bcm)];
        if (!holder.empty()) return errorf("BCM %d claimed by both %s and %s", bcm, holder, who);
        holder = who;
        return nullptr;
    };
    for (const Ref<GpioPin>& pin : gpios_) {
        if (!pin->enabled.load()) continue;
        if (Error e = claim(pin->bcm, format("gpio%d", pin->bcm))) return e;
    }
    for (const Ref<PeripheralBase>& p : periphs_) {
        if (!p->enabled() && !p->reserved()) continue;
        for (const std::vector<LogiPin>& pins : {p->reqPins(), p->optPins()}) {
            for (const LogiPin& lp : pins) {
                if (Error e = claim(lp.bcm, p->name())) return e;
            }
        }
    }
    return nullptr;
}

// Switching on: 2. the flag set, 3. the claims checked, 4. the device opened unless open; an
// error puts the flag back. Neither happens while a check runs.
Error GpioCtrl::switchOn(std::atomic<bool>& flag, const std::function<bool()>& isActive,
    const std::function<Error()>& activate) {
    const bool was = flag.exchange(true);
    if (deferDepth.load() != 0) return nullptr;
    Error e = validateLocked();
    if (!e && !isActive()) e = activate();
    if (e) flag.store(was);
    return e;
}

// Switching off: 1. the flag cleared, 2. the device released, 3. the claims checked again; the
// flag stays cleared whatever the check says.
Error GpioCtrl::switchOff(std::atomic<bool>& flag, const std::function<void()>& release) {
    flag.store(false);
    release();
    return deferDepth.load() == 0 ? validateLocked() : nullptr;
}

Error GpioCtrl::applyPinEnabled(GpioPin& pin, bool on) {
    std::lock_guard lock(mu_);
    if (!on) return switchOff(pin.enabled, [&] { pin.releaseWithPull(pin.pull.load()); });
    return switchOn(
        pin.enabled, [&] { return pin.active.load(); }, [&] { return pin.activate(); });
}

// The plain step opens nothing: the flag, the active flag cleared when switching off, and the
// claims checked in both directions.
Error GpioCtrl::applyPeripheralEnabled(PeripheralBase& p, bool on) {
    std::lock_guard lock(mu_);
    const bool was = p.PeripheralBase::enabled();
    p.storeEnabled(on);
    if (!on) p.storeActive(false);
    if (deferDepth.load() != 0) return nullptr;
    Error e = validateLocked();
    if (e) p.storeEnabled(was);
    return e;
}

Error GpioCtrl::applyDeviceEnabled(PeripheralBase& p, bool on,
    const std::function<Error()>& activate, const std::function<void()>& release) {
    std::lock_guard lock(mu_);
    if (!on) return switchOff(p.enabled_, release);
    return switchOn(
        p.enabled_, [&] { return p.active(); }, activate);
}

Error GpioCtrl::applyPeripheralReserved(PeripheralBase& p, bool on) {
    std::lock_guard lock(mu_);
    const bool was = p.reserved();
    p.storeReserved(on);
    if (deferDepth.load() != 0) return nullptr;
    Error e = validateLocked();
    if (e) p.storeReserved(was);
    return e;
}

// 1. The pin-mux map read again. 2. The keep set: muxed pins and the required pins of reserved
// peripherals. 3. Kept pins are closed as they stand, the others return to their reset
// defaults. 4. The peripherals return to theirs (a reservation stays). 5. The poller forgets
// every pin.
void GpioCtrl::reset() {
    const OsPinLabels labels = readOsPinLabels();
    std::lock_guard lock(mu_);
    storeOsPinMapLocked(labels);
    std::array<bool, kOsPinMapLen> keep {};
    for (int32_t bcm = kFirstBcm; bcm <= kLastBcm; bcm++)
        keep[static_cast<size_t>(bcm)] = !labels[static_cast<size_t>(bcm)].empty();
    for (const Ref<PeripheralBase>& p : periphs_) {
        if (!p->reserved()) continue;
        for (const LogiPin& lp : p->reqPins()) {
            if (lp.bcm >= 0 && lp.bcm < kOsPinMapLen) keep[static_cast<size_t>(lp.bcm)] = true;
        }
    }
    for (const Ref<GpioPin>& pin : gpios_) {
        if (keep[static_cast<size_t>(pin->bcm)]) {
            pin->releaseSkipPad();
        } else {
            pin->restoreResetDefaults();
        }
    }
    for (const Ref<PeripheralBase>& p : periphs_)
        p->restoreResetDefaults();
    poller.stop();
}

Ref<StringList> GpioCtrl::storeOsPinMapLocked(const OsPinLabels& labels) {
    if (!osPinMap_) {
        osPinMap_ = initNewStringList(std::vector<Value>(kOsPinMapLen, Value::ofStr("")));
        osPinMap_->makeImmortal();
    }
    // Entries are replaced only when their label changed, so a program reading the list while
    // another thread asks again sees no write unless the operating system's map changed.
    for (int32_t i = 0; i < kOsPinMapLen; i++) {
        const std::string& label = labels[static_cast<size_t>(i)];
        if (osPinMap_->at(i).asStr() != label) osPinMap_->put(i, Value::ofStr(label));
    }
    return osPinMap_;
}

OsPinLabels GpioCtrl::rereadOsPinMap() {
    const OsPinLabels labels = readOsPinLabels();
    std::lock_guard lock(mu_);
    storeOsPinMapLocked(labels);
    return labels;
}

Ref<StringList> GpioCtrl::reenumerateOsPinMap() {
    const OsPinLabels labels = readOsPinLabels();
    std::lock_guard lock(mu_);
    return storeOsPinMapLocked(labels);
}

std::string GpioCtrl::osMappedForBCM(int32_t bcm) {
    const OsPinLabels labels = rereadOsPinMap();
    if (bcm < 0 || bcm >= kOsPinMapLen) return {};
    return labels[static_cast<size_t>(bcm)];
}

// 2. No required pins, or 3. any one that is not muxed to the peripheral, gives the empty text.
std::string GpioCtrl::osMappedForPeriph(const Peripheral& p) {
    const OsPinLabels labels = rereadOsPinMap();
    if (p.reqPins().empty()) return {};
    for (const LogiPin& lp : p.reqPins()) {
        if (lp.bcm < 0 || lp.bcm >= kOsPinMapLen) return {};
        if (!labelMatchesPeriph(p.name(), labels[static_cast<size_t>(lp.bcm)])) return {};
    }
    return p.name();
}

} // namespace orvek::pi
