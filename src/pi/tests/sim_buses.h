// Simulated bus devices behind the device-node interface: spidev nodes that answer as a
// loopback (what goes out comes back) and i2c-dev nodes with one register-file device (an
// EEPROM: a write sets the register pointer and stores the rest, a read goes on from it). Every
// open, ioctl and close is recorded; tests inject open and ioctl errors, hold messages inside
// the ioctl, and count nodes closed while an ioctl ran on them.
#pragma once

#include "pi/dev_file.h"

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace orvek::pi::test {

class SimBuses final : public DevFiles, public std::enable_shared_from_this<SimBuses> {
public:
    // The nodes of the board's controllers: spidev0.0-0.1, 1.0-1.2, 5.0-5.1, and i2c-1 to 3,
    // each bus with an EEPROM at address 0x50 whose register r holds 255 - r.
    static std::shared_ptr<SimBuses> board();

    void addSpi(const std::string& path);
    void addI2c(const std::string& path, uint16_t addr);
    // An open of the path fails with the error number; 0 takes the injection back.
    void failOpen(const std::string& path, int err);
    // The first ioctl of this request on the path fails with the error number.
    void failIoctl(const std::string& path, unsigned long request, int err);
    // While held, a message waits inside its ioctl until let go.
    void holdMessages();
    void letGo();
    // Waits until a held message is inside its ioctl.
    void awaitHeld();

    // The record since the last call: "open P", "mode P 0", "bits P 8", "hz P 1000000",
    // "message P len 4096 hz 1000000 bits 8", "rdwr P w50:2 r50:4", "close P".
    std::vector<std::string> takeLog();
    int openNodes();
    int closedUnderIoctl();
    std::array<uint8_t, 256> regs(const std::string& path);

    Outcome<std::unique_ptr<DevFile>> open(const std::string& path) override;

private:
    friend class SimNode;
    struct Node {
        bool spi = true;
        uint16_t addr = 0;
        std::array<uint8_t, 256> regs {};
        uint8_t pointer = 0;
    };
    int ioctlOn(const std::string& path, unsigned long request, void* arg);
    int spiIoctl(const std::string& path, unsigned long request, void* arg);
    int i2cIoctl(Node& node, const std::string& path, void* arg);
    void waitWhileHeld(std::unique_lock<std::mutex>& lock);

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, Node> nodes_;
    std::map<std::string, int> openErrors_;
    std::map<std::pair<std::string, unsigned long>, int> ioctlErrors_;
    std::vector<std::string> log_;
    bool hold_ = false;
    int held_ = 0;
    int open_ = 0;
    int inIoctl_ = 0;
    int closedUnderIoctl_ = 0;
};

} // namespace orvek::pi::test
