// GpioPin: one of the 26 header pins, BCM 2 to 27, as a language value. It keeps what the
// program chose (direction, pull, debounce, the level to drive, the edge handlers) and, while
// active, the Pin whose line it drives or reads. Made by the controller, never freed.
#pragma once

#include "kernel/error.h"
#include "kernel/value.h"
#include "session/event_loop.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>

namespace orvek::pi {

class GpioCtrl;
class Pin;

inline constexpr uint8_t kDirectionIn = 0;
inline constexpr uint8_t kDirectionOut = 1;
inline constexpr uint8_t kPullOff = 0;
inline constexpr uint8_t kPullDown = 1;
inline constexpr uint8_t kPullUp = 2;

// The board's own reset pull: up for BCM 2 to 8, down for 9 to 27, none elsewhere.
uint8_t resetPullFor(int32_t bcm) noexcept;

class GpioPin final : public Object {
public:
    GpioPin(GpioCtrl& ctrl, int32_t bcm);

    const int32_t bcm;
    // The fields other threads read are published whole; the controller changes the flags under
    // its lock.
    std::atomic<bool> enabled {false};
    std::atomic<bool> active {false};
    std::atomic<uint8_t> direction {kDirectionIn};
    std::atomic<uint8_t> pull;
    std::atomic<uint8_t> debounceMs {0};
    std::atomic<bool> value {false};
    std::atomic<bool> logical {false};
    std::atomic<bool> haveLogic {false};

    // Through the controller's enabling step: claims checked, then the line opened or released.
    Error setEnabled(bool on);
    // Opens the line with the present direction, pull and value; nothing when active.
    Error activate();
    // Releases the line as an input with the pull; the enabled flag is the caller's.
    void releaseWithPull(uint8_t pullToLeave);
    // The same without asking the poller, for the process's end: a sample the poller takes
    // meanwhile finds the line closed.
    void closeLineAsInput(uint8_t pullToLeave);
    // Closes the line as it stands, disables the pin and drops its handlers; the settings stay.
    void releaseSkipPad();
    void restoreResetDefaults();

    // The level: stored for an output or an inactive pin, else the poller's or the line's.
    bool readValue();
    // Faults on an active input and with the line's error; an active output's level is stored
    // once the line took it.
    void writeValue(bool level);
    // The line's level now; faults when inactive.
    bool raw();
    // The poller's quiet read: the level when active with a line that answers.
    std::optional<bool> sampleRaw();

    // The setters of the language members, faulting as those do; a handler is bound anew only
    // by code holding no bit its binder lacked (refuseForeignBinding).
    void setDirection(int32_t d);
    void setPull(int32_t p);
    void setDebounceMs(int32_t ms);
    void setOnHigh(MintEventFn poster);
    void setOnLow(MintEventFn poster);

    // Copies of the handler slots and the line, taken under the pin's lock.
    std::optional<MintEventFn> onHigh() const;
    std::optional<MintEventFn> onLow() const;
    bool hasHandler() const;
    std::shared_ptr<Pin> hw() const;

    std::string hostTypeName() const override { return "GpioPin"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    void dropHandlers();
    std::shared_ptr<Pin> takeHw();

    GpioCtrl& ctrl_;
    // Guards the handler slots and the line pointer.
    mutable std::mutex mu_;
    std::shared_ptr<Pin> hw_;
    std::optional<MintEventFn> onHigh_;
    std::optional<MintEventFn> onLow_;
};

} // namespace orvek::pi
