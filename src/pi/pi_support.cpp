// Detecting the board: the device tree names the model, and an environment variable overrides
// it on systems whose device tree does not say.
#include "pi/pi_support.h"

#include "pi/hw_paths.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

namespace orvek::pi {

namespace {

// Written once by initPiSupport and read through piSupport(). The release store pairs with the
// acquire load, so a thread that sees the new level also sees what was written before it.
std::atomic<int32_t> gPiSupport {kPiSupportNone};

bool isSpace(char c) noexcept {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// A device tree string ends in a NUL byte that is read as part of the file. isSpace does not count
// NUL as white space, so trimSpace alone would stop at it.
std::string_view trimTrailingNuls(std::string_view s) noexcept {
    while (!s.empty() && s.back() == '\0')
        s.remove_suffix(1);
    return s;
}

} // namespace

// The result is a view into the caller's text and must not outlive it. Text of white space alone
// gives an empty view.
std::string_view trimSpace(std::string_view s) noexcept {
    while (!s.empty() && isSpace(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isSpace(s.back()))
        s.remove_suffix(1);
    return s;
}

std::optional<int32_t> parsePiSupportOverride(std::string_view text) {
    std::string word(trimSpace(text));
    // Only ASCII letters are folded, whatever the locale: " Pi5 " is trimmed to "Pi5" and then
    // compared as "pi5".
    std::transform(word.begin(), word.end(), word.begin(),
        [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (word == "pi5") return kPiSupportPi5;
    if (word == "pi2z") return kPiSupportPiZ2;
    // "none" is an answer of its own: it yields level 0 and so overrules a model that would match,
    // while nullopt hands the decision to the model.
    if (word == "none") return kPiSupportNone;
    return std::nullopt;
}

// The Pi 5 is tested first.
int32_t mapDeviceTreeModel(std::string_view model) {
    const std::string_view m = trimSpace(trimTrailingNuls(model));
    // A substring match, so text after the name is ignored: "Raspberry Pi 5 Model B" maps to level
    // 2.
    if (m.find("Raspberry Pi 5") != std::string_view::npos) return kPiSupportPi5;
    if (m.find("Raspberry Pi Zero 2") != std::string_view::npos) return kPiSupportPiZ2;
    return kPiSupportNone;
}

int32_t detectPiSupport(std::string_view model, std::string_view override) {
    if (std::optional<int32_t> level = parsePiSupportOverride(override)) return *level;
    return mapDeviceTreeModel(model);
}

std::string readDeviceTreeModel() {
    for (const std::string& path : hwPaths()->modelFiles) {
        Outcome<std::string> text = readHwFile(path);
        // The first readable file settles the answer, even if nothing is left after trimming;
        // later files serve only when earlier ones fail to read.
        if (text) return std::string(trimTrailingNuls(text.value()));
    }
    return {};
}

// 1. The model files are read even when the override is set.
void initPiSupport() {
    const std::string model = readDeviceTreeModel();
    const char* env = std::getenv("ORVEK_PI_SUPPORT");
    // getenv gives null for an unset variable, and a string_view must not be built from null.
    gPiSupport.store(detectPiSupport(model, env ? env : ""), std::memory_order_release);
}

int32_t piSupport() noexcept {
    return gPiSupport.load(std::memory_order_acquire);
}

} // namespace orvek::pi
