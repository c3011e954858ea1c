// I2cPeriph: one of the board's I2C buses (i2c1, i2c2, i2c3). While enabled it holds the bus's
// i2c-dev node; each write, read or combined write-then-read with one 7-bit address is one
// I2C_RDWR request. Made by the controller, never freed.
#pragma once

#include "pi/dev_file.h"
#include "pi/periph.h"

#include <linux/i2c.h>

#include <shared_mutex>

namespace orvek::pi {

// The largest count one message's 16-bit length can carry.
inline constexpr int32_t kI2cMaxLen = 65535;

class I2cPeriph final : public PeripheralBase {
public:
    I2cPeriph(GpioCtrl& ctrl, std::string name, int32_t bus, int32_t sda, int32_t scl);

    const int32_t bus;
    const std::string path;

    Error setEnabled(bool on) override;
    Error activate();
    // Closes the node once no transaction uses it.
    void releaseBus();
    void restoreResetDefaults() override;

    Error write(int32_t addr, std::vector<uint8_t> bytes);
    Outcome<std::vector<uint8_t>> read(int32_t addr, int32_t n);
    Outcome<std::vector<uint8_t>> tx(int32_t addr, std::vector<uint8_t> bytes, int32_t n);

private:
    // Not active, an address beyond 7 bits, then a count below 0 or beyond one message.
    Error check(std::string_view member, int32_t addr, std::optional<int32_t> n, size_t writeLen,
        std::string_view countName) const;

    // Transactions hold it shared, opening and closing exclusively.
    mutable std::shared_mutex devMu_;
    std::unique_ptr<DevFile> fd_;
};

// The variable "ORVEK_I2C%d" of the bus when set and not empty, else "/dev/i2c-%d".
std::string i2cDevPath(int32_t bus);
Outcome<std::unique_ptr<DevFile>> openI2C(DevFiles& files, const std::string& path);
// Issues the messages as one request; none issues nothing.
Error i2cRdwr(DevFile& f, std::vector<i2c_msg>& msgs);
Error i2cWrite(DevFile& f, uint16_t addr, std::vector<uint8_t>& bytes);
Outcome<std::vector<uint8_t>> i2cRead(DevFile& f, uint16_t addr, int32_t n);
Outcome<std::vector<uint8_t>> i2cTx(
    DevFile& f, uint16_t addr, std::vector<uint8_t>& bytes, int32_t n);

} // namespace orvek::pi
