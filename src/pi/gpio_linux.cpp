// The GPIO backend over libgpiod 1.6: chips are opened by their device node under the device
// directory, a requested line keeps its chip open until it is released. The listing is ours, so
// that a chip which cannot be opened is only skipped where a label is looked for.
#include "pi/gpio_chips.h"
#include "pi/hw_paths.h"

#include <gpiod.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <dirent.h>
#include <mutex>

namespace orvek::pi {

namespace {

// Reads errno, so it must run straight after the failing call, before another call can overwrite
// it.
Error lastError() {
    return makeError(std::strerror(errno));
}

// Disabled leaves the switch for the final return, so a line without a pull asks for its bias to
// be switched off rather than left as it was.
int biasFlags(LineBias bias) {
    switch (bias) {
    case LineBias::PullDown:
        return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_DOWN;
    case LineBias::PullUp:
        return GPIOD_LINE_REQUEST_FLAG_BIAS_PULL_UP;
    case LineBias::Disabled:
        break;
    }
    return GPIOD_LINE_REQUEST_FLAG_BIAS_DISABLE;
}

// Owns both handles from construction until release(). A null line_ marks a released line, and the
// operations then answer EBADF instead of passing null to the library.
class LinuxLine final : public GpioLine {
public:
    LinuxLine(gpiod_chip* chip, gpiod_line* line)
        : chip_(chip)
        , line_(line) { }
    ~LinuxLine() override { release(); }

    Error setValue(int level) override {
        if (!line_) return makeError(std::strerror(EBADF));
        return gpiod_line_set_value(line_, level) < 0 ? lastError() : nullptr;
    }
    Outcome<int> value() override {
        if (!line_) return makeError(std::strerror(EBADF));
        const int v = gpiod_line_get_value(line_);
        if (v < 0) return lastError();
        return v;
    }
    // Changes the line in place, without giving up the request. The closing 0 is an output level
    // and has no effect on an input.
    Error reconfigureAsInput(LineBias bias) override {
        if (!line_) return makeError(std::strerror(EBADF));
        const int rc
            = gpiod_line_set_config(line_, GPIOD_LINE_REQUEST_DIRECTION_INPUT, biasFlags(bias), 0);
        return rc < 0 ? lastError() : nullptr;
    }
    // The line goes before the chip, because closing a chip frees its line objects. Clearing both
    // pointers makes a second call do nothing, which the destructor relies on after an explicit
    // release.
    Error release() override {
        if (line_) gpiod_line_release(line_);
        if (chip_) gpiod_chip_close(chip_);
        line_ = nullptr;
        chip_ = nullptr;
        return nullptr;
    }

private:
    gpiod_chip* chip_;
    gpiod_line* line_;
};

// "gpiochip<n>" sorts by n, so gpiochip10 comes after gpiochip2; other names follow by name.
bool chipBefore(const std::string& a, const std::string& b) {
    // Skips the 8 characters of "gpiochip"; list() passes only longer names, so the start is
    // within the string. The rest must be digits to the end and fit 32 bits: "gpiochip10" gives
    // 10, "gpiochip2x" gives -1.
    auto number = [](const std::string& s) {
        uint32_t n = 0;
        const char* first = s.data() + 8;
        const char* last = s.data() + s.size();
        auto [end, ec] = std::from_chars(first, last, n);
        return ec == std::errc() && end == last && first != last ? static_cast<int64_t>(n) : -1;
    };
    // Equal numbers, as in gpiochip1 and gpiochip01, and two names without a number fall through
    // to the text comparison, which keeps the order strict as std::sort requires.
    const int64_t na = number(a);
    const int64_t nb = number(b);
    if ((na < 0) != (nb < 0)) return na >= 0;
    if (na != nb) return na < nb;
    return a < b;
}

class LinuxGpioChips final : public GpioChips {
public:
    // A directory that cannot be opened gives an empty list, not an error. The sort is needed
    // because readdir promises no order.
    std::vector<std::string> list() override {
        std::vector<std::string> names;
        const std::string dir = hwPaths()->devDir;
        DIR* d = ::opendir(dir.c_str());
        if (!d) return names;
        while (const dirent* e = ::readdir(d)) {
            // The view points into the entry, which the next readdir may overwrite; emplace_back
            // makes the copy that is kept.
            const std::string_view name = e->d_name;
            if (name.size() > 8 && name.substr(0, 8) == "gpiochip") names.emplace_back(name);
        }
        ::closedir(d);
        std::sort(names.begin(), names.end(), chipBefore);
        return names;
    }

    // The text is copied before the chip is closed, since the label's memory belongs to the chip.
    Outcome<std::string> label(const std::string& chip) override {
        gpiod_chip* c = open(chip);
        if (!c) return lastError();
        std::string text = gpiod_chip_label(c);
        gpiod_chip_close(c);
        return text;
    }

    // On success the open chip passes to the LinuxLine, which closes it on release; on failure it
    // is closed here.
    Outcome<std::unique_ptr<GpioLine>> requestLine(
        const std::string& chip, uint32_t offset, const LineRequest& request) override {
        gpiod_chip* c = open(chip);
        if (!c) return lastError();
        gpiod_line* line = gpiod_chip_get_line(c, offset);
        const gpiod_line_request_config config {request.consumer.c_str(),
            request.output ? GPIOD_LINE_REQUEST_DIRECTION_OUTPUT
                           : GPIOD_LINE_REQUEST_DIRECTION_INPUT,
            biasFlags(request.bias)};
        if (!line || gpiod_line_request(line, &config, request.level) < 0) {
            // The error is taken before the chip is closed, as closing may change errno.
            Error e = lastError();
            gpiod_chip_close(c);
            return e;
        }
        return std::unique_ptr<GpioLine>(std::make_unique<LinuxLine>(c, line));
    }

private:
    static gpiod_chip* open(const std::string& chip) {
        return gpiod_chip_open((hwPaths()->devDir + "/" + chip).c_str());
    }
};

std::mutex gChipsMu;
std::shared_ptr<GpioChips> gChips;

} // namespace

std::shared_ptr<GpioChips> newLinuxGpioChips() {
    return std::make_shared<LinuxGpioChips>();
}

// Callers get a shared reference, so a backend replaced by setGpioChips lives on until its last
// user lets go.
std::shared_ptr<GpioChips> gpioChips() {
    std::lock_guard lock(gChipsMu);
    if (!gChips) gChips = newLinuxGpioChips();
    return gChips;
}

// Setting null makes the next gpioChips() build the Linux backend anew. Lines already requested
// are unaffected, as each holds its own chip handle.
void setGpioChips(std::shared_ptr<GpioChips> chips) {
    std::lock_guard lock(gChipsMu);
    gChips = std::move(chips);
}

} // namespace orvek::pi
