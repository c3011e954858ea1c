// The SPI controllers: settings, activation, release, reset and transfers over spidev.
#include "pi/spi_periph.h"

#include "pi/gpio_ctrl.h"

#include <linux/spi/spidev.h>

#include <cstring>

namespace orvek::pi {

// The record travels to the kernel as it is; its layout is the kernel's on every machine.
static_assert(sizeof(spi_ioc_transfer) == 32);

Ref<SpiPeriph> SpiPeriph::make(GpioCtrl& ctrl, std::string name, int32_t instance, std::string path,
    std::vector<int32_t> busBCMs, std::vector<int32_t> ceBCMs) {
    // Must come before ceBCMs[0] is read below.
    if (ceBCMs.empty()) raisef("newSpiPeriph %s: need at least CE0", name);
    // busBCMs is positional: MOSI, MISO, then SCLK. With fewer than three entries, at() throws.
    // Chip select 0 is a required pin, and the others are optional ones.
    std::vector<LogiPin> req {{"mosi", busBCMs.at(0)}, {"miso", busBCMs.at(1)},
        {"sclk", busBCMs.at(2)}, {"ce0", ceBCMs[0]}};
    return Ref<SpiPeriph>(new SpiPeriph(
        ctrl, std::move(name), instance, std::move(path), std::move(req), std::move(ceBCMs)));
}

SpiPeriph::SpiPeriph(GpioCtrl& ctrl, std::string name, int32_t instance, std::string path_,
    std::vector<LogiPin> reqPins, std::vector<int32_t> ceBCMs_)
    : PeripheralBase(ctrl, BuiltinType::SpiPeriph, name, instance, std::move(reqPins),
        name == "spi1" || name == "spi5")
    , path(std::move(path_))
    , ceBCMs(std::move(ceBCMs_)) {
    // Runs last because it reads ceBCMs and numCS_, which must be initialised by then.
    syncCSOptPins();
}

// Chip selects 1 and up are optional pins "ce1", "ce2", ... on their BCM numbers.
void SpiPeriph::syncCSOptPins() {
    // With numCS 3 the list is ce1 on ceBCMs[1] and ce2 on ceBCMs[2]; with numCS 1 it is empty. It
    // must be rebuilt whenever numCS_ changes, or the pins claimed would differ from the nodes
    // activate() opens.
    std::vector<LogiPin> pins;
    for (int32_t j = 1; j < numCS_.load(); j++)
        pins.push_back({format("ce%d", j), ceBCMs[static_cast<size_t>(j)]});
    setOptPins(std::move(pins));
}

void SpiPeriph::setMode(int32_t m) {
    auto lock = ctrl().lock();
    // The mode reaches a node only when activate() opens it, so a change made later would leave
    // open nodes on the old mode.
    if (enabled() || active()) raisef("%s.mode!: must set before enabled", name());
    if (m < 0 || m > 3) raisef("%s.mode!: want 0..3, got %d", name(), m);
    mode_.store(static_cast<uint8_t>(m));
}

void SpiPeriph::setBitsPerWord(int32_t b) {
    auto lock = ctrl().lock();
    if (enabled() || active()) raisef("%s.bitsPerWord!: must set before enabled", name());
    if (b != 8 && b != 16) raisef("%s.bitsPerWord!: want 8 or 16, got %d", name(), b);
    bitsPerWord_.store(static_cast<uint8_t>(b));
}

void SpiPeriph::setMaxHz(int32_t hz) {
    auto lock = ctrl().lock();
    if (enabled() || active()) raisef("%s.maxHz!: must set before enabled", name());
    // Also keeps the cast below in range, since a negative value would become a huge unsigned
    // rate.
    if (hz < 1) raisef("%s.maxHz!: must be > 0", name());
    maxHz_.store(static_cast<uint32_t>(hz));
}

void SpiPeriph::setNumCS(int32_t n) {
    auto lock = ctrl().lock();
    if (enabled() || active()) raisef("%s.numCS!: must set before enabled", name());
    if (n < 1 || n > maxNumCS()) raisef("%s.numCS!: want 1..%d, got %d", name(), maxNumCS(), n);
    numCS_.store(n);
    // Keeps the selection below numCS: with chip select 1 selected, going from 2 to 1 selects 0
    // again.
    if (selCS_.load() >= n) selCS_.store(0);
    syncCSOptPins();
}

// Allowed while active: a transfer picks its node once, at its start.
void SpiPeriph::setSelCS(int32_t c) {
    auto lock = ctrl().lock();
    const int32_t n = numCS_.load();
    if (c < 0 || c >= n) raisef("%s.selCS!: want 0..%d, got %d", name(), n - 1, c);
    selCS_.store(c);
}

// Only switching on needs the Pi 5 check, so switching off goes straight to the controller, which
// is given both the opening and the closing step.
Error SpiPeriph::setEnabled(bool on) {
    if (on) {
        if (Error e = checkNeedsPi5(*this)) return e;
    }
    return ctrl().applyDeviceEnabled(
        *this, on, [this] { return activate(); }, [this] { releaseBus(); });
}

Error SpiPeriph::activate() {
    std::unique_lock lock(devMu_);
    // A second call while active keeps the nodes already open.
    if (active()) return nullptr;
    std::shared_ptr<DevFiles> files = devFiles();
    // Nodes are gathered in a local list, so a failure at chip select 1 closes the node of chip
    // select 0 on return and leaves fds_ and the active flag as they were.
    std::vector<std::unique_ptr<DevFile>> opened;
    for (int32_t i = 0; i < numCS_.load(); i++) {
        auto f = openSPI(*files, pathForCE(i), mode_.load(), bitsPerWord_.load(), maxHz_.load());
        if (!f) return f.error();
        opened.push_back(std::move(f).value());
    }
    fds_ = std::move(opened);
    storeActive(true);
    return nullptr;
}

void SpiPeriph::releaseBus() {
    // The exclusive lock is granted only once the transfers holding the shared one have finished.
    // A transfer that starts afterwards finds the flag cleared and returns "not active".
    std::unique_lock lock(devMu_);
    fds_.clear();
    storeActive(false);
}

void SpiPeriph::restoreResetDefaults() {
    // The nodes go first, so no transfer can run with half-reset settings. The stores below write
    // the members directly, because the setters refuse while the controller is enabled.
    releaseBus();
    PeripheralBase::restoreResetDefaults();
    mode_.store(0);
    bitsPerWord_.store(8);
    maxHz_.store(kSpiResetHz);
    numCS_.store(1);
    selCS_.store(0);
    // Needs numCS_ already back at 1, which leaves no optional pins.
    syncCSOptPins();
}

std::string SpiPeriph::pathForCE(int32_t cs) const {
    return spiPathForCE(path, cs);
}

// The caller holds devMu_, since fds_ is read here without a lock of its own.
Error SpiPeriph::requireActive() const {
    if (!active() || fds_.empty()) return errorf("%s: not active", name());
    return nullptr;
}

Outcome<std::vector<uint8_t>> SpiPeriph::transfer(const std::vector<uint8_t>& tx) {
    // Held until the last chunk is done. Being shared, it lets several threads transfer at once
    // while still keeping releaseBus() out.
    std::shared_lock lock(devMu_);
    if (Error e = requireActive()) return e;
    // Loaded once, so a setSelCS() during the transfer affects the next one and cannot split this
    // one between two devices.
    const int32_t sel = selCS_.load();
    if (sel < 0 || static_cast<size_t>(sel) >= fds_.size())
        return errorf("%s: selCS %d not open", name(), sel);
    return spiTransfer(*fds_[static_cast<size_t>(sel)], tx, maxHz_.load(), bitsPerWord_.load());
}

// The bus is full duplex, so bytes come back for a write too; they are dropped and only the error
// is passed on.
Error SpiPeriph::write(const std::vector<uint8_t>& tx) {
    Outcome<std::vector<uint8_t>> rx = transfer(tx);
    return rx.error();
}

Outcome<std::vector<uint8_t>> SpiPeriph::read(int32_t n) {
    if (n < 0) return errorf("%s.read: n < 0", name());
    // Clocks out n zero bytes to receive n. With n of 0 the controller must still be active, but
    // no message is sent and the result is empty.
    return transfer(std::vector<uint8_t>(static_cast<size_t>(n)));
}

Outcome<std::unique_ptr<DevFile>> openSPI(
    DevFiles& files, const std::string& path, uint8_t mode, uint8_t bitsPerWord, uint32_t maxHz) {
    Outcome<std::unique_ptr<DevFile>> f = files.open(path);
    if (!f) {
        return errorf(
            "SPI open %s: %w (dtparam=spi=on / dtoverlay=spi0-2cs? spi group?)", path, f.error());
    }
    // Each refusal drops the node, which closes it.
    std::unique_ptr<DevFile> dev = std::move(f).value();
    if (int err = ioctlU8(*dev, SPI_IOC_WR_MODE, mode))
        return errorf("SPI mode: %w", errnoError(err));
    if (int err = ioctlU8(*dev, SPI_IOC_WR_BITS_PER_WORD, bitsPerWord))
        return errorf("SPI bits: %w", errnoError(err));
    if (int err = ioctlU32(*dev, SPI_IOC_WR_MAX_SPEED_HZ, maxHz))
        return errorf("SPI maxHz: %w", errnoError(err));
    return dev;
}

int ioctlU8(DevFile& f, unsigned long request, uint8_t value) {
    // The request takes a pointer, so the by-value parameter serves as storage that lives for the
    // length of the call.
    return f.ioctl(request, &value);
}

int ioctlU32(DevFile& f, unsigned long request, uint32_t value) {
    return f.ioctl(request, &value);
}

Outcome<std::vector<uint8_t>> spiTransfer(
    DevFile& f, const std::vector<uint8_t>& tx, uint32_t maxHz, uint8_t bitsPerWord) {
    // Sized up front, as the kernel writes each chunk straight into it at the same offset as the
    // bytes sent.
    std::vector<uint8_t> rx(tx.size());
    for (size_t off = 0; off < tx.size(); off += kSpiChunk) {
        // 10000 bytes go as 4096, 4096 and 1808. The chunk size is even, so a boundary never
        // splits a 16-bit word.
        const size_t len = std::min(tx.size() - off, static_cast<size_t>(kSpiChunk));
        spi_ioc_transfer t;
        // Fields not set below, such as the delay and the chip-select change, must reach the
        // kernel as zero.
        std::memset(&t, 0, sizeof t);
        t.tx_buf = reinterpret_cast<uintptr_t>(tx.data() + off);
        t.rx_buf = reinterpret_cast<uintptr_t>(rx.data() + off);
        t.len = static_cast<uint32_t>(len);
        t.speed_hz = maxHz;
        t.bits_per_word = bitsPerWord;
        // A failure in a later chunk discards what was received, although the earlier chunks have
        // already gone out to the device.
        if (int err = f.ioctl(SPI_IOC_MESSAGE(1), &t))
            return errorf("SPI_IOC_MESSAGE: %w", errnoError(err));
    }
    return rx;
}

std::string spiPathForCE(const std::string& path, int32_t cs) {
    std::string base = path;
    // With cs 1, "spidev0.0" and "spidev0" both become "spidev0.1". An ending such as ".0a" is not
    // all digits, so it stays and ".1" is added after it.
    const size_t dot = path.rfind('.');
    if (dot != std::string::npos && dot + 1 < path.size()
        && path.find_first_not_of("0123456789", dot + 1) == std::string::npos) {
        base = path.substr(0, dot);
    }
    return format("%s.%d", base, cs);
}

} // namespace orvek::pi
