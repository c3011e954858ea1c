// The operating system's pin-mux labels: the kernel's pin-control debug files, read afresh at
// every question, turned into one short label per BCM number ("uart", "i2c", "spi0", or empty
// when no kernel function holds the pin).
#pragma once

#include "kernel/error.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::pi {

// One label per BCM number 0 to 27.
inline constexpr int32_t kOsPinMapLen = 28;
using OsPinLabels = std::array<std::string, kOsPinMapLen>;

// The "pinmux-pins" file of the pin-control directory wanted for the support level.
Outcome<std::string> findPinmuxPinsPath(const std::string& pinctrlDir, int32_t supportLevel);
// The same under the paths and level in force.
Outcome<std::string> findPinmuxPinsPath();

// Both kernel files read and merged; a file that cannot be read leaves its labels empty.
OsPinLabels readOsPinLabels();

void parsePinmuxPins(std::string_view bytes, OsPinLabels& labels);
std::string pinmuxLabelFromRest(std::string_view rest);
std::string pickPinmuxLabel(std::string_view device, std::string_view function);
std::string friendlyDeviceLabel(std::string_view device);
void mergeAltFunctionLabels(std::string_view bytes, OsPinLabels& labels);
std::string labelFromBCMAlt(int32_t bcm, std::string_view function);
bool labelMatchesPeriph(std::string_view periphName, std::string_view label);

} // namespace orvek::pi
