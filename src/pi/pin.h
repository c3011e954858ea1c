// Pin: one requested line of the GPIO character device behind an active header pin, with the
// lock that every use of the line holds, so a read on the poller's thread and a write or close on
// a language thread never overlap. Also the choice of chip and the request itself.
#pragma once

#include "pi/gpio_chips.h"

#include <memory>
#include <mutex>
#include <string_view>

namespace orvek::pi {

class Pin {
public:
    Pin(int32_t bcm, bool output, int32_t level, std::unique_ptr<GpioLine> line)
        : bcm_(bcm)
        , output_(output)
        , level_(level)
        , line_(std::move(line)) { }
    ~Pin();
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;

    int32_t bcm() const noexcept { return bcm_; }
    bool output() const;
    int32_t level() const;

    // "pin gpio%d is not an output", "pin gpio%d is closed", or the line's own error.
    Error setLevel(int32_t level);
    // True for any level but 0; "pin gpio%d is closed" or the line's own error.
    Outcome<bool> isHigh();
    // Closes an open line as it stands; nothing when none is open.
    Error closeRaw();
    // Closes an open line after turning it into an input with the pull's bias; an error of
    // that step is ignored, the close goes ahead.
    Error closeAsInput(uint8_t pull);

private:
    Error closeLocked();

    const int32_t bcm_;
    mutable std::mutex mu_;
    bool output_;
    int32_t level_;
    std::unique_ptr<GpioLine> line_;
};

// The bias of a pull: 1 pull-down, 2 pull-up, anything else none.
LineBias biasOfPull(uint8_t pull) noexcept;

// Turns the line into an input with the pull's bias, giving the client's error.
Error lineAsInput(GpioLine& line, uint8_t pull);

// Requests the line of the BCM number on the chosen chip as consumer "orvek": an output with
// the level for direction 1, else an input.
Outcome<std::shared_ptr<Pin>> openGpioLine(
    int32_t bcm, uint8_t direction, uint8_t pull, int32_t level);

// The chip a line is requested from: ORVEK_GPIOCHIP when set (one path element), else the chip
// labelled for the support level, else "gpiochip0", else the first chip listed.
Outcome<std::string> resolveChipName(GpioChips& chips, int32_t supportLevel, std::string_view env);
// The same with the backend, the support level and the variable in force.
Outcome<std::string> resolveChipName();

} // namespace orvek::pi
