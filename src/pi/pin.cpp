// The line behind an active pin, the choice of chip and the request.
#include "pi/pin.h"

#include "pi/pi_support.h"

#include <cstdlib>

namespace orvek::pi {

namespace {

constexpr std::string_view kConsumer = "orvek";

// The driver label the header's GPIO chip carries on each supported board. An empty result tells
// resolveChipName to skip the search by label.
std::string_view wantedChipLabel(int32_t supportLevel) {
    switch (supportLevel) {
    case kPiSupportPiZ2:
        return "pinctrl-bcm2835";
    case kPiSupportPi5:
        return "pinctrl-rp1";
    default:
        return {};
    }
}

// The view points into the process environment, so it is good only until the variable is changed.
std::string_view chipVariable() {
    const char* env = std::getenv("ORVEK_GPIOCHIP");
    return env ? env : "";
}

} // namespace

// The line is released as it stands, without the turn to an input that closeAsInput makes, and a
// release error is dropped because a destructor cannot return it.
Pin::~Pin() {
    std::lock_guard lock(mu_);
    closeLocked();
}

bool Pin::output() const {
    std::lock_guard lock(mu_);
    return output_;
}

int32_t Pin::level() const {
    std::lock_guard lock(mu_);
    return level_;
}

Error Pin::setLevel(int32_t level) {
    std::lock_guard lock(mu_);
    if (!output_) return errorf("pin gpio%d is not an output", bcm_);
    if (!line_) return errorf("pin gpio%d is closed", bcm_);
    if (Error e = line_->setValue(level)) return e;
    // Stored only after the write succeeded, so a failed write leaves level() at the last level
    // that was accepted.
    level_ = level;
    return nullptr;
}

Outcome<bool> Pin::isHigh() {
    std::lock_guard lock(mu_);
    if (!line_) return errorf("pin gpio%d is closed", bcm_);
    // The line itself is asked, not level_, which holds just the requested or last written level
    // and says nothing about an input.
    Outcome<int> v = line_->value();
    if (!v) return v.error();
    return v.value() != 0;
}

// The caller must hold mu_. The mutex is not recursive, which is why closeAsInput and the
// destructor come here and not through closeRaw. The line is dropped even when its release fails,
// so a second close finds none and returns no error.
Error Pin::closeLocked() {
    if (!line_) return nullptr;
    output_ = false;
    Error e = line_->release();
    line_.reset();
    return e;
}

Error Pin::closeRaw() {
    std::lock_guard lock(mu_);
    return closeLocked();
}

Error Pin::closeAsInput(uint8_t pull) {
    std::lock_guard lock(mu_);
    if (line_) static_cast<void>(lineAsInput(*line_, pull));
    return closeLocked();
}

LineBias biasOfPull(uint8_t pull) noexcept {
    if (pull == 1) return LineBias::PullDown;
    if (pull == 2) return LineBias::PullUp;
    return LineBias::Disabled;
}

Error lineAsInput(GpioLine& line, uint8_t pull) {
    return line.reconfigureAsInput(biasOfPull(pull));
}

// 1. The variable names the chip; it must stay one path element, since it is joined to the
// device directory. 2. The chip labelled for the board, skipping chips that cannot be opened.
// 3. "gpiochip0". 4. The first chip.
Outcome<std::string> resolveChipName(GpioChips& chips, int32_t supportLevel, std::string_view env) {
    const std::string_view named = trimSpace(env);
    // A variable of white space alone counts as unset.
    if (!named.empty()) {
        // "gpiochip4" passes and "../mem" is refused. A name that passes is returned without a
        // look at the listing, so a chip that does not exist fails later, at the request.
        if (named.find('/') != std::string_view::npos || named == "." || named == "..")
            return errorf("ORVEK_GPIOCHIP=%s is not a chip name", named);
        return std::string(named);
    }
    const std::vector<std::string> listed = chips.list();
    if (const std::string_view wanted = wantedChipLabel(supportLevel); !wanted.empty()) {
        for (const std::string& chip : listed) {
            Outcome<std::string> label = chips.label(chip);
            if (label && label.value() == wanted) return chip;
        }
    }
    for (const std::string& chip : listed) {
        if (chip == "gpiochip0") return chip;
    }
    if (!listed.empty()) return listed.front();
    return makeError("no /dev/gpiochip* found");
}

// The temporary shared pointer lives until the full expression ends, so the backend stays alive
// throughout the call.
Outcome<std::string> resolveChipName() {
    return resolveChipName(*gpioChips(), piSupport(), chipVariable());
}

Outcome<std::shared_ptr<Pin>> openGpioLine(
    int32_t bcm, uint8_t direction, uint8_t pull, int32_t level) {
    // 1. One backend for the choice and the request, should a test swap it meanwhile.
    std::shared_ptr<GpioChips> chips = gpioChips();
    Outcome<std::string> chip = resolveChipName(*chips, piSupport(), chipVariable());
    if (!chip) return chip.error();
    // Direction 1 alone means output, and any level but 0 becomes 1: direction 1 with level 7
    // requests an output that starts high.
    const bool output = direction == 1;
    const int initial = level != 0 ? 1 : 0;
    const LineRequest request {std::string(kConsumer), biasOfPull(pull), output, initial};
    // The BCM number serves directly as the line's offset on the chip, so the choice of chip
    // decides which physical pin is reached.
    auto line = chips->requestLine(chip.value(), static_cast<uint32_t>(bcm), request);
    if (!line) {
        return errorf(
            "request %s line %d: %w (need gpio group / udev?)", chip.value(), bcm, line.error());
    }
    // An input's Pin also keeps the initial level, so level() on it is no reading; isHigh gives
    // that.
    return std::make_shared<Pin>(bcm, output, initial, std::move(line).value());
}

} // namespace orvek::pi
