// The board support level: which Raspberry Pi the layer runs on, decided once at start from the
// device tree's model text or the ORVEK_PI_SUPPORT override, and only read afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvek::pi {

inline constexpr int32_t kPiSupportNone = 0;
inline constexpr int32_t kPiSupportPiZ2 = 1;
inline constexpr int32_t kPiSupportPi5 = 2;

// Runs the detection and stores the level; the start-up calls it once.
void initPiSupport();
// The stored level (0 until initPiSupport ran).
int32_t piSupport() noexcept;

// The override when it parses, else the level the model text maps to.
int32_t detectPiSupport(std::string_view model, std::string_view override);
// "pi5", "pi2z" or "none", in any case and with white space around; anything else is no override.
std::optional<int32_t> parsePiSupportOverride(std::string_view text);
int32_t mapDeviceTreeModel(std::string_view model);
// The first model file that can be read whole, without its trailing NUL bytes; empty when none.
std::string readDeviceTreeModel();

// The text without white space around it.
std::string_view trimSpace(std::string_view s) noexcept;

} // namespace orvek::pi
