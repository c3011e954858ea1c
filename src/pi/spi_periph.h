// SpiPeriph: one of the board's SPI controllers (spi0, spi1, spi5). It keeps the bus settings,
// opens one spidev node per chip select in use while enabled, and runs full-duplex transfers on
// the selected one in chunks of one message each. Made by the controller, never freed.
#pragma once

#include "pi/dev_file.h"
#include "pi/periph.h"

#include <shared_mutex>

namespace orvek::pi {

inline constexpr int32_t kSpiChunk = 4096;
inline constexpr uint32_t kSpiResetHz = 1'000'000;

class SpiPeriph final : public PeripheralBase {
public:
    // newSpiPeriph: faults "newSpiPeriph %s: need at least CE0" without a chip-select pin.
    static Ref<SpiPeriph> make(GpioCtrl& ctrl, std::string name, int32_t instance, std::string path,
        std::vector<int32_t> busBCMs, std::vector<int32_t> ceBCMs);

    const std::string path;
    const std::vector<int32_t> ceBCMs;

    int32_t maxNumCS() const noexcept { return static_cast<int32_t>(ceBCMs.size()); }
    int32_t numCS() const noexcept { return numCS_.load(); }
    int32_t selCS() const noexcept { return selCS_.load(); }
    uint8_t mode() const noexcept { return mode_.load(); }
    uint8_t bitsPerWord() const noexcept { return bitsPerWord_.load(); }
    uint32_t maxHz() const noexcept { return maxHz_.load(); }

    // The setters of the members; each faults on a refused value and changes nothing then.
    void setMode(int32_t m);
    void setBitsPerWord(int32_t b);
    void setMaxHz(int32_t hz);
    void setNumCS(int32_t n);
    void setSelCS(int32_t c);

    // Pi 5 check, then the controller's step, which opens or releases the nodes.
    Error setEnabled(bool on) override;
    // Opens a node per chip select in use; the first failure closes the others.
    Error activate();
    // Closes every node once no transfer uses one. (Not named release, which would hide the
    // reference count's.)
    void releaseBus();
    void restoreResetDefaults() override;
    std::string pathForCE(int32_t cs) const;

    Outcome<std::vector<uint8_t>> transfer(const std::vector<uint8_t>& tx);
    Error write(const std::vector<uint8_t>& tx);
    Outcome<std::vector<uint8_t>> read(int32_t n);

private:
    SpiPeriph(GpioCtrl& ctrl, std::string name, int32_t instance, std::string path,
        std::vector<LogiPin> reqPins, std::vector<int32_t> ceBCMs);
    void syncCSOptPins();
    Error requireActive() const;

    std::atomic<int32_t> numCS_ {1};
    std::atomic<int32_t> selCS_ {0};
    std::atomic<uint8_t> mode_ {0};
    std::atomic<uint8_t> bitsPerWord_ {8};
    std::atomic<uint32_t> maxHz_ {kSpiResetHz};
    // Transfers hold it shared, opening and closing exclusively, so no node is closed under a
    // running ioctl.
    mutable std::shared_mutex devMu_;
    std::vector<std::unique_ptr<DevFile>> fds_;
};

// The node opened and set up: mode, word size and clock, each refusal closing it again.
Outcome<std::unique_ptr<DevFile>> openSPI(
    DevFiles& files, const std::string& path, uint8_t mode, uint8_t bitsPerWord, uint32_t maxHz);
int ioctlU8(DevFile& f, unsigned long request, uint8_t value);
int ioctlU32(DevFile& f, unsigned long request, uint32_t value);
// One message per chunk of at most kSpiChunk bytes; the received bytes, as many as were sent.
Outcome<std::vector<uint8_t>> spiTransfer(
    DevFile& f, const std::vector<uint8_t>& tx, uint32_t maxHz, uint8_t bitsPerWord);
// The path of chip select cs: a numeric ending after the last "." replaced, else ".cs" added.
std::string spiPathForCE(const std::string& path, int32_t cs);

} // namespace orvek::pi
