// The GPIO character device as the board layer sees it: a list of chips with their labels, from
// which one line at a time is requested, set, read, turned back into an input and released.
// The program talks to the kernel through libgpiod (gpio_linux.cpp); tests put a simulated
// board behind the same interface.
#pragma once

#include "kernel/error.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvek::pi {

enum class LineBias : uint8_t { Disabled, PullDown, PullUp };

struct LineRequest {
    std::string consumer;
    LineBias bias = LineBias::Disabled;
    bool output = false;
    // The initial level of an output, 0 or 1.
    int level = 0;
};

// One requested line. Its user serialises the calls (Pin holds its lock around each).
class GpioLine {
public:
    virtual ~GpioLine() = default;
    virtual Error setValue(int level) = 0;
    virtual Outcome<int> value() = 0;
    // Keeps the line held, as an input with the bias.
    virtual Error reconfigureAsInput(LineBias bias) = 0;
    // Gives the line back; the object is not used afterwards.
    virtual Error release() = 0;
};

class GpioChips {
public:
    virtual ~GpioChips() = default;
    // The chips' names ("gpiochip0", ...), in the order that decides ties.
    virtual std::vector<std::string> list() = 0;
    // Opens the chip, reads its label and closes it again.
    virtual Outcome<std::string> label(const std::string& chip) = 0;
    virtual Outcome<std::unique_ptr<GpioLine>> requestLine(
        const std::string& chip, uint32_t offset, const LineRequest& request)
        = 0;
};

// The backend in force: the kernel's unless a test put another in place.
std::shared_ptr<GpioChips> gpioChips();
// Puts a backend in place; none puts the kernel's back.
void setGpioChips(std::shared_ptr<GpioChips> chips);
// The backend over libgpiod, listing the chips of the device directory of HwPaths.
std::shared_ptr<GpioChips> newLinuxGpioChips();

} // namespace orvek::pi
