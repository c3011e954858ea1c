// Reading the kernel's pin-control debug files into pin-mux labels. Only the line shapes the
// four expressions match are relied on; every other line is skipped.
#include "pi/pinmux.h"

#include "pi/hw_paths.h"
#include "pi/pi_support.h"

#include <re2/re2.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <memory>

namespace orvek::pi {

namespace {

using Piece = re2::StringPiece;

struct PinmuxPatterns {
    re2::RE2 pinmuxLine;
    re2::RE2 functionWord;
    re2::RE2 deviceWord;
    re2::RE2 pinsLine;
};

re2::RE2::Options quietOptions() {
    re2::RE2::Options options;
    options.set_log_errors(false);
    return options;
}

const PinmuxPatterns& patterns() {
    static const auto* p = new PinmuxPatterns {
        {R"(^pin\s+(\d+)\s+\(gpio\d+\):\s*(.*)$)", quietOptions()},
        {R"(\bfunction\s+(\S+))", quietOptions()},
        {R"(\bdevice\s+(\S+))", quietOptions()},
        {R"(^pin\s+(\d+)\s+\(gpio\d+\)\s+.*\bfunction\s+(\S+))", quietOptions()},
    };
    return *p;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

Piece piece(std::string_view s) {
    return Piece(s.data(), s.size());
}

// "alt" followed only by one or more digits.
bool isAltFunction(std::string_view f) {
    if (!startsWith(f, "alt") || f.size() == 3) return false;
    return std::all_of(f.begin() + 3, f.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isGpioFunction(std::string_view f) {
    return f == "gpio" || startsWith(f, "gpio_");
}

// The pin number when it parses and lies in 0 to 27.
std::optional<size_t> pinIndex(std::string_view digits) {
    int32_t n = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
    if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    if (n < 0 || n >= kOsPinMapLen) return std::nullopt;
    return static_cast<size_t>(n);
}

// Calls fn with every line, trimmed of surrounding white space.
template <class F> void forEachLine(std::string_view bytes, F&& fn) {
    while (!bytes.empty()) {
        const size_t nl = bytes.find('\n');
        fn(trimSpace(bytes.substr(0, nl)));
        if (nl == std::string_view::npos) break;
        bytes.remove_prefix(nl + 1);
    }
}

std::string capture(const re2::RE2& re, std::string_view text) {
    std::string out;
    return re2::RE2::PartialMatch(piece(text), re, &out) ? out : std::string();
}

std::vector<std::string_view> wantedPinctrlNames(int32_t supportLevel) {
    if (supportLevel == kPiSupportPiZ2) return {"pinctrl-bcm2835"};
    if (supportLevel == kPiSupportPi5) return {"pinctrl-rp1"};
    return {"pinctrl-rp1", "pinctrl-bcm2835"};
}

} // namespace

// 1. The listing, 2. the names wanted for the level, 3. the first directory in name order whose
// name holds a wanted name and which holds a "pinmux-pins" that is no directory.
Outcome<std::string> findPinmuxPinsPath(const std::string& pinctrlDir, int32_t supportLevel) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> entries;
    for (fs::directory_iterator it(pinctrlDir, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    if (ec) return errorf("open %s: %s", pinctrlDir, ec.message());
    std::sort(entries.begin(), entries.end());
    const std::vector<std::string_view> wanted = wantedPinctrlNames(supportLevel);
    for (const fs::path& entry : entries) {
        if (!fs::is_directory(entry, ec)) continue;
        const std::string name = entry.filename().string();
        for (std::string_view w : wanted) {
            const fs::path file = entry / "pinmux-pins";
            if (name.find(w) != std::string::npos && fs::exists(file, ec)
                && !fs::is_directory(file, ec))
                return file.string();
        }
    }
    std::string names;
    for (std::string_view w : wanted)
        names += (names.empty() ? "" : " ") + std::string(w);
    return errorf("pinmux-pins not found under %s for [%s]", pinctrlDir, names);
}

Outcome<std::string> findPinmuxPinsPath() {
    return findPinmuxPinsPath(hwPaths()->pinctrlDir, piSupport());
}

// 3. The pin-mux file fills labels; 4. the pin-control file fills those still empty. A reader's
// error only leaves its labels empty.
OsPinLabels readOsPinLabels() {
    OsPinLabels labels;
    Outcome<std::string> path = findPinmuxPinsPath();
    if (!path) return labels;
    if (Outcome<std::string> bytes = readHwFile(path.value()))
        parsePinmuxPins(bytes.value(), labels);
    const std::string pins = std::filesystem::path(path.value()).parent_path() / "pins";
    if (Outcome<std::string> bytes = readHwFile(pins))
        mergeAltFunctionLabels(bytes.value(), labels);
    return labels;
}

// A later line for the same pin overwrites an earlier one.
void parsePinmuxPins(std::string_view bytes, OsPinLabels& labels) {
    forEachLine(bytes, [&](std::string_view line) {
        std::string number, rest;
        if (!re2::RE2::PartialMatch(piece(line), patterns().pinmuxLine, &number, &rest)) return;
        if (std::optional<size_t> i = pinIndex(number)) labels[*i] = pinmuxLabelFromRest(rest);
    });
}

// 1. Unclaimed pins and pins held as plain GPIO have no label. 2. The device, 3. the function,
// 4. the label chosen from them.
std::string pinmuxLabelFromRest(std::string_view rest) {
    const std::string_view r = trimSpace(rest);
    if (r.empty() || r == "UNCLAIMED" || startsWith(r, "(MUX UNCLAIMED)") || startsWith(r, "GPIO ")
        || startsWith(r, "gpio "))
        return {};
    std::string device = capture(patterns().deviceWord, r);
    if (device.empty()) {
        const std::string_view first = r.substr(0, r.find_first_of(" \t"));
        if (first.find('.') != std::string_view::npos && !startsWith(first, "("))
            device = std::string(first);
    }
    return pickPinmuxLabel(device, capture(patterns().functionWord, r));
}

// 1. A meaningful function, 2. the device's friendly name, 3. a bare alternate function,
// 4. nothing.
std::string pickPinmuxLabel(std::string_view device, std::string_view function) {
    if (!function.empty() && !isAltFunction(function) && !isGpioFunction(function))
        return std::string(function);
    if (!device.empty()) return friendlyDeviceLabel(device);
    if (!function.empty() && !isGpioFunction(function)) return std::string(function);
    return {};
}

std::string friendlyDeviceLabel(std::string_view device) {
    std::string_view name = device;
    if (const size_t dot = device.rfind('.');
        dot != std::string_view::npos && dot + 1 < device.size())
        name = device.substr(dot + 1);
    return name == "serial" ? "uart" : std::string(name);
}

void mergeAltFunctionLabels(std::string_view bytes, OsPinLabels& labels) {
    forEachLine(bytes, [&](std::string_view line) {
        std::string number, function;
        if (!re2::RE2::PartialMatch(piece(line), patterns().pinsLine, &number, &function)) return;
        const std::optional<size_t> i = pinIndex(number);
        if (!i || !labels[*i].empty()) return;
        if (std::string label = labelFromBCMAlt(static_cast<int32_t>(*i), function); !label.empty())
            labels[*i] = std::move(label);
    });
}

// Only the alternate functions that put a UART on BCM 14 to 17.
std::string labelFromBCMAlt(int32_t bcm, std::string_view function) {
    if (!isAltFunction(function)) return {};
    if ((bcm == 14 || bcm == 15) && (function == "alt0" || function == "alt5")) return "uart";
    if ((bcm == 16 || bcm == 17) && (function == "alt3" || function == "alt5")) return "uart";
    return {};
}

bool labelMatchesPeriph(std::string_view periphName, std::string_view label) {
    if (label.empty()) return false;
    if (label == periphName) return true;
    for (std::string_view family : {"pwm", "i2c", "spi"}) {
        if (startsWith(periphName, family)) return startsWith(label, family);
    }
    if (startsWith(periphName, "uart")) return label == "serial" || startsWith(label, "uart");
    if (periphName == "i2s") return label.find("i2s") != std::string_view::npos;
    return false;
}

} // namespace orvek::pi
