// The I2C buses: activation, release and the three transactions over i2c-dev.
#include "pi/i2c_periph.h"

#include "pi/gpio_ctrl.h"
#include "pi/hw_paths.h"

#include <linux/i2c-dev.h>

namespace orvek::pi {

// Runs one I2C bus through its i2c-dev node. Enabling goes through the controller, which is handed
// activate and releaseBus as steps; these open and drop the node with devMu_ held exclusively. The
// transactions hold devMu_ shared from their check to the end of the request, so the node cannot
// close under them. Each one then has a free function build its messages, which i2cRdwr issues in
// a single ioctl.
I2cPeriph::I2cPeriph(GpioCtrl& ctrl, std::string name, int32_t bus_, int32_t sda, int32_t scl)
    : PeripheralBase(ctrl, BuiltinType::I2cPeriph, name, bus_, {{"sda", sda}, {"scl", scl}},
        name == "i2c2" || name == "i2c3")
    , bus(bus_)
    , path(i2cDevPath(bus_)) { }

// Only enabling is tested against the board, so disabling is not refused for want of a Pi 5.
Error I2cPeriph::setEnabled(bool on) {
    if (on) {
        if (Error e = checkNeedsPi5(*this)) return e;
    }
    return ctrl().applyDeviceEnabled(
        *this, on, [this] { return activate(); }, [this] { releaseBus(); });
}

// A bus that is already active keeps its open node and reports success. The flag is set last, so a
// failed open leaves the bus inactive.
Error I2cPeriph::activate() {
    std::unique_lock lock(devMu_);
    if (active()) return nullptr;
    Outcome<std::unique_ptr<DevFile>> f = openI2C(*devFiles(), path);
    if (!f) return f.error();
    fd_ = std::move(f).value();
    storeActive(true);
    return nullptr;
}

void I2cPeriph::releaseBus() {
    std::unique_lock lock(devMu_);
    fd_.reset();
    storeActive(false);
}

// A bus has no settings of its own: released and disabled.
void I2cPeriph::restoreResetDefaults() {
    // The base step only clears flags and would leave the node open.
    releaseBus();
    PeripheralBase::restoreResetDefaults();
}

// The address is tested unsigned, so -1 fails as 0xffffffff; a count or a length beyond one
// message's 16 bits is refused rather than cut to its low bits.
Error I2cPeriph::check(std::string_view member, int32_t addr, std::optional<int32_t> n,
    size_t writeLen, std::string_view countName) const {
    // Reads fd_, so callers must already hold devMu_ and keep it until their request is done.
    if (!active() || !fd_) return errorf("%s: not active", name());
    const auto uaddr = static_cast<uint32_t>(addr);
    // 0x7f passes and 0x80 is refused; -1 is reported as 0xffffffff.
    if (uaddr > 127) return errorf("%s.%s: addr 0x%x out of 7-bit range", name(), member, uaddr);
    if (n && *n < 0) return errorf("%s.%s: %s < 0", name(), member, countName);
    // Cut to 16 bits, a length of 65536 would become 0.
    if (writeLen > static_cast<size_t>(kI2cMaxLen))
        return errorf("%s.%s: length %d > 65535", name(), member, static_cast<int64_t>(writeLen));
    if (n && *n > kI2cMaxLen) return errorf("%s.%s: length %d > 65535", name(), member, *n);
    return nullptr;
}

Error I2cPeriph::write(int32_t addr, std::vector<uint8_t> bytes) {
    std::shared_lock lock(devMu_);
    if (Error e = check("write", addr, std::nullopt, bytes.size(), "")) return e;
    // The cast loses nothing, since check has bounded the address to 0 through 127.
    return i2cWrite(*fd_, static_cast<uint16_t>(addr), bytes);
}

Outcome<std::vector<uint8_t>> I2cPeriph::read(int32_t addr, int32_t n) {
    std::shared_lock lock(devMu_);
    if (Error e = check("read", addr, n, 0, "n")) return e;
    return i2cRead(*fd_, static_cast<uint16_t>(addr), n);
}

Outcome<std::vector<uint8_t>> I2cPeriph::tx(int32_t addr, std::vector<uint8_t> bytes, int32_t n) {
    std::shared_lock lock(devMu_);
    if (Error e = check("tx", addr, n, bytes.size(), "nRead")) return e;
    return i2cTx(*fd_, static_cast<uint16_t>(addr), bytes, n);
}

std::string i2cDevPath(int32_t bus) {
    // Bus 1 looks up ORVEK_I2C1 and falls back to /dev/i2c-1.
    return devicePath(format("ORVEK_I2C%d", bus).c_str(), format("/dev/i2c-%d", bus));
}

Outcome<std::unique_ptr<DevFile>> openI2C(DevFiles& files, const std::string& path) {
    Outcome<std::unique_ptr<DevFile>> f = files.open(path);
    if (!f) {
        return errorf("I2C open %s: %w (dtparam=i2c_arm=on / dtoverlay=i2cN-pi5? i2c group?)", path,
            f.error());
    }
    return f;
}

Error i2cRdwr(DevFile& f, std::vector<i2c_msg>& msgs) {
    if (msgs.empty()) return nullptr;
    // The request points at msgs, and the messages at their callers' buffers, so all of them must
    // stay in place until the ioctl returns.
    i2c_rdwr_ioctl_data data {msgs.data(), static_cast<uint32_t>(msgs.size())};
    if (int err = f.ioctl(I2C_RDWR, &data)) return errorf("I2C_RDWR: %w", errnoError(err));
    return nullptr;
}

namespace {

// An empty write carries no buffer: the device is only addressed.
i2c_msg writeMsg(uint16_t addr, std::vector<uint8_t>& bytes) {
    return {addr, 0, static_cast<uint16_t>(bytes.size()), bytes.empty() ? nullptr : bytes.data()};
}

i2c_msg readMsg(uint16_t addr, std::vector<uint8_t>& buf) {
    return {addr, I2C_M_RD, static_cast<uint16_t>(buf.size()), buf.data()};
}

} // namespace

Error i2cWrite(DevFile& f, uint16_t addr, std::vector<uint8_t>& bytes) {
    std::vector<i2c_msg> msgs {writeMsg(addr, bytes)};
    return i2cRdwr(f, msgs);
}

Outcome<std::vector<uint8_t>> i2cRead(DevFile& f, uint16_t addr, int32_t n) {
    // Answers without a request, so the device is not addressed; i2cTx with no bytes and n of 0
    // does address it.
    if (n == 0) return std::vector<uint8_t> {};
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    std::vector<i2c_msg> msgs {readMsg(addr, buf)};
    if (Error e = i2cRdwr(f, msgs)) return e;
    return buf;
}

// A write with the bytes, or a bare address when nothing is written or read; then the read.
Outcome<std::vector<uint8_t>> i2cTx(
    DevFile& f, uint16_t addr, std::vector<uint8_t>& bytes, int32_t n) {
    // n must not be negative, as the cast would turn -1 into a huge size; check refuses that
    // beforehand. The buffer gets its full size now because readMsg keeps a pointer into it.
    std::vector<uint8_t> buf(static_cast<size_t>(n));
    std::vector<i2c_msg> msgs;
    // One byte with n of 2 gives a write and a read in one request; no bytes with n of 4 gives
    // only the read; no bytes with n of 0 gives one empty write.
    if (!bytes.empty() || n == 0) msgs.push_back(writeMsg(addr, bytes));
    if (n > 0) msgs.push_back(readMsg(addr, buf));
    if (Error e = i2cRdwr(f, msgs)) return e;
    return buf;
}

} // namespace orvek::pi
