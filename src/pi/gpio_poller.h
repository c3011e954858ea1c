// The input poller's watch table: which active input pins have a debounce time or an edge
// handler and are therefore to be sampled. The pins ask it to look at them again whenever one of
// those changes, and it forgets a pin that is released.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace orvek::pi {

class GpioPin;

class GpioPoller {
public:
    // Watches the pin while it is active, an input and has a debounce time or a handler;
    // otherwise forgets it and clears its published level, so that its value reads the line.
    void syncWatch(GpioPin& pin);
    void remove(GpioPin& pin);
    // Forgets every pin.
    void stop();
    // The debounced level of a watched pin whose filter has taken a sample.
    std::optional<bool> logicalFor(const GpioPin& pin);
    bool watches(const GpioPin& pin);

private:
    std::mutex mu_;
    std::vector<GpioPin*> watches_;
};

} // namespace orvek::pi
