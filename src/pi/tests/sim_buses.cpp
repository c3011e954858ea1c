// The simulated bus devices: the nodes' state under one lock, the records the layer fills read
// as the kernel reads them.
#include "sim_buses.h"

#include "kernel/format.h"

#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <linux/spi/spidev.h>

#include <cerrno>
#include <cstring>

namespace orvek::pi::test {

// One open node; closing it while one of its ioctls runs is counted.
class SimNode final : public DevFile {
public:
    // Neither counts nor logs the opening: SimBuses::open has done both under the lock it still
    // holds here. The shared pointer keeps the mutex and the log alive for as long as a node is
    // open.
    SimNode(std::shared_ptr<SimBuses> buses, std::string path)
        : buses_(std::move(buses))
        , path_(std::move(path)) { }
    // Undoes the count that SimBuses::open made. The lock is a local of the body, so it is let go
    // before buses_ is destroyed, which may drop the last reference and the mutex with it.
    ~SimNode() override {
        std::lock_guard lock(buses_->mu_);
        if (inIoctl_ > 0) buses_->closedUnderIoctl_++;
        buses_->open_--;
        buses_->log_.push_back("close " + path_);
    }

    // Gives 0 or a positive errno number, not -1 with errno set. The count is raised in a scope of
    // its own because ioctlOn takes the same mutex, which is not recursive, and a held message
    // must leave it free for other threads.
    int ioctl(unsigned long request, void* arg) override {
        {
            std::lock_guard lock(buses_->mu_);
            inIoctl_++;
        }
        const int r = buses_->ioctlOn(path_, request, arg);
        std::lock_guard lock(buses_->mu_);
        inIoctl_--;
        return r;
    }

private:
    std::shared_ptr<SimBuses> buses_;
    const std::string path_;
    // Ioctls running on this node, guarded by the mu_ of the buses.
    int inIoctl_ = 0;
};

// The object must be owned by a shared pointer, since open calls shared_from_this.
std::shared_ptr<SimBuses> SimBuses::board() {
    auto b = std::make_shared<SimBuses>();
    for (const char* p : {"/dev/spidev0.0", "/dev/spidev0.1", "/dev/spidev1.0", "/dev/spidev1.1",
             "/dev/spidev1.2", "/dev/spidev5.0", "/dev/spidev5.1"})
        b->addSpi(p);
    for (const char* p : {"/dev/i2c-1", "/dev/i2c-2", "/dev/i2c-3"})
        b->addI2c(p, 0x50);
    return b;
}

void SimBuses::addSpi(const std::string& path) {
    std::lock_guard lock(mu_);
    nodes_[path] = Node {};
}

// Adding a path again replaces its node, registers and pointer included. Register 0 starts as 255
// and register 0x10 as 239, so a value read tells which register it came from.
void SimBuses::addI2c(const std::string& path, uint16_t addr) {
    std::lock_guard lock(mu_);
    Node n {false, addr, {}, 0};
    for (size_t r = 0; r < n.regs.size(); r++)
        n.regs[r] = static_cast<uint8_t>(255 - r);
    nodes_[path] = n;
}

// The error stays for later opens until it is set to 0, unlike that of failIoctl, which is used up
// by one call.
void SimBuses::failOpen(const std::string& path, int err) {
    std::lock_guard lock(mu_);
    openErrors_[path] = err;
}

void SimBuses::failIoctl(const std::string& path, unsigned long request, int err) {
    std::lock_guard lock(mu_);
    ioctlErrors_[{path, request}] = err;
}

// Only SPI messages wait; the setup ioctls and the I2C transfers go through while the hold is on.
void SimBuses::holdMessages() {
    std::lock_guard lock(mu_);
    hold_ = true;
}

// One condition variable serves both awaitHeld and the held messages, so all waiters are woken and
// each checks its own condition.
void SimBuses::letGo() {
    std::lock_guard lock(mu_);
    hold_ = false;
    cv_.notify_all();
}

// Returns at once if a message is already waiting. Call holdMessages before the message starts, or
// it may run through and leave this waiting.
void SimBuses::awaitHeld() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return held_ > 0; });
}

// The caller holds mu_ through the lock passed in. The wait gives it up, so that letGo, takeLog
// and the closing of a node can run meanwhile, and has it again on return.
void SimBuses::waitWhileHeld(std::unique_lock<std::mutex>& lock) {
    held_++;
    cv_.notify_all();
    cv_.wait(lock, [&] { return !hold_; });
    held_--;
}

std::vector<std::string> SimBuses::takeLog() {
    std::lock_guard lock(mu_);
    return std::exchange(log_, {});
}

int SimBuses::openNodes() {
    std::lock_guard lock(mu_);
    return open_;
}

int SimBuses::closedUnderIoctl() {
    std::lock_guard lock(mu_);
    return closedUnderIoctl_;
}

// A copy made under the lock; a path that was never added throws std::out_of_range.
std::array<uint8_t, 256> SimBuses::regs(const std::string& path) {
    std::lock_guard lock(mu_);
    return nodes_.at(path).regs;
}

// An injected error is looked up before the node, so it also wins for a path that does not exist.
// Failed opens are neither counted nor logged.
Outcome<std::unique_ptr<DevFile>> SimBuses::open(const std::string& path) {
    std::lock_guard lock(mu_);
    auto injected = openErrors_.find(path);
    if (injected != openErrors_.end() && injected->second != 0)
        return makeError(std::strerror(injected->second));
    if (!nodes_.count(path)) return makeError(std::strerror(ENOENT));
    open_++;
    log_.push_back("open " + path);
    return std::unique_ptr<DevFile>(std::make_unique<SimNode>(shared_from_this(), path));
}

// Takes the lock itself, so the caller must not hold it. An injected error is erased as it is
// given and returns before anything is logged: the failed request leaves no record, and the next
// one like it runs normally.
int SimBuses::ioctlOn(const std::string& path, unsigned long request, void* arg) {
    std::unique_lock lock(mu_);
    auto injected = ioctlErrors_.find({path, request});
    if (injected != ioctlErrors_.end()) {
        const int err = injected->second;
        ioctlErrors_.erase(injected);
        return err;
    }
    Node& node = nodes_.at(path);
    if (!node.spi) {
        if (request != I2C_RDWR) return ENOTTY;
        return i2cIoctl(node, path, arg);
    }
    // The request number includes the transfer count, so a message of two transfers does not match
    // here and ends as ENOTTY in spiIoctl.
    if (request == SPI_IOC_MESSAGE(1)) {
        const auto& t = *static_cast<const spi_ioc_transfer*>(arg);
        // Logged before the hold, so a test can see the message in the log while it still waits.
        log_.push_back(format("message %s len %d hz %d bits %d", path, t.len, t.speed_hz,
            static_cast<int>(t.bits_per_word)));
        if (hold_) waitWhileHeld(lock);
        // The record carries its buffers as 64-bit integers, hence the casts. The copy comes after
        // the hold, so both buffers must stay alive until the ioctl returns.
        std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(t.rx_buf)),
            reinterpret_cast<const void*>(static_cast<uintptr_t>(t.tx_buf)), t.len);
        return 0;
    }
    return spiIoctl(path, request, arg);
}

// Called with mu_ held. Values are recorded but not checked or kept, so a refusal has to be
// injected.
int SimBuses::spiIoctl(const std::string& path, unsigned long request, void* arg) {
    if (request == SPI_IOC_WR_MODE) {
        log_.push_back(format("mode %s %d", path, *static_cast<const uint8_t*>(arg)));
    } else if (request == SPI_IOC_WR_BITS_PER_WORD) {
        log_.push_back(format("bits %s %d", path, *static_cast<const uint8_t*>(arg)));
    } else if (request == SPI_IOC_WR_MAX_SPEED_HZ) {
        log_.push_back(format("hz %s %d", path, *static_cast<const uint32_t*>(arg)));
    } else {
        return ENOTTY;
    }
    return 0;
}

// A message to another address is not acknowledged, as on a bus where nothing answers there.
int SimBuses::i2cIoctl(Node& node, const std::string& path, void* arg) {
    const auto& data = *static_cast<const i2c_rdwr_ioctl_data*>(arg);
    // The whole transaction becomes one line before any message is carried out, so it is complete
    // even when an address is refused below.
    std::string line = "rdwr " + path;
    for (uint32_t i = 0; i < data.nmsgs; i++) {
        const i2c_msg& m = data.msgs[i];
        const bool rd = (m.flags & I2C_M_RD) != 0;
        line += format(" %s%x:%d", rd ? "r" : "w", m.addr, m.len);
        if (m.len > 0 && !m.buf) line += "(no buffer)";
    }
    log_.push_back(line);
    for (uint32_t i = 0; i < data.nmsgs; i++) {
        const i2c_msg& m = data.msgs[i];
        // Messages before the refused one have already taken effect.
        if (m.addr != node.addr) return ENXIO;
        for (uint16_t k = 0; k < m.len; k++) {
            if ((m.flags & I2C_M_RD) != 0) {
                // The pointer is a uint8_t, so it wraps from 255 to 0, and it lasts from one
                // transaction to the next. Writing 0x10, 0xAA stores 0xAA in register 0x10 and
                // leaves the pointer at 0x11, where a following read starts and finds 238 on a
                // fresh node.
                m.buf[k] = node.regs[node.pointer++];
            } else if (k == 0) {
                node.pointer = m.buf[0];
            } else {
                node.regs[node.pointer++] = m.buf[k];
            }
        }
    }
    return 0;
}

} // namespace orvek::pi::test
