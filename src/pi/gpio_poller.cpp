// The watch table. The pins it holds are sampled by nothing yet, so no watched pin has a
// filtered level to give; the table already decides which pins qualify and clears a pin's
// published level when it stops qualifying.
#include "pi/gpio_poller.h"

#include "pi/gpio_pin.h"

#include <algorithm>

namespace orvek::pi {

namespace {

bool qualifies(const GpioPin& pin) {
    return pin.active.load() && pin.direction.load() == kDirectionIn
        && (pin.debounceMs.load() != 0 || pin.hasHandler());
}

} // namespace

void GpioPoller::syncWatch(GpioPin& pin) {
    std::lock_guard lock(mu_);
    auto it = std::find(watches_.begin(), watches_.end(), &pin);
    if (qualifies(pin)) {
        if (it == watches_.end()) watches_.push_back(&pin);
        return;
    }
    if (it != watches_.end()) watches_.erase(it);
    pin.haveLogic.store(false);
}

void GpioPoller::remove(GpioPin& pin) {
    std::lock_guard lock(mu_);
    std::erase(watches_, &pin);
}

void GpioPoller::stop() {
    std::lock_guard lock(mu_);
    watches_.clear();
}

std::optional<bool> GpioPoller::logicalFor(const GpioPin&) {
    return std::nullopt;
}

bool GpioPoller::watches(const GpioPin& pin) {
    std::lock_guard lock(mu_);
    return std::find(watches_.begin(), watches_.end(), &pin) != watches_.end();
}

} // namespace orvek::pi
