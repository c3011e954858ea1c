// Colour names and the reduction of colours to a terminal's palette.
#include "tui/style.h"

#include <array>
#include <charconv>
#include <limits>

namespace orvek::tui {

namespace {

// Turns colour names and hex strings into colours, and colours into entry numbers a terminal can
// show. Both reductions work through RGB: an entry number is expanded to its components, and a
// search over the permitted entries picks the closest.
struct Rgb {
    int r, g, b;
};

constexpr std::array<Rgb, 16> kStandard = {{{0, 0, 0}, {128, 0, 0}, {0, 128, 0}, {128, 128, 0},
    {0, 0, 128}, {128, 0, 128}, {0, 128, 128}, {192, 192, 192}, {128, 128, 128}, {255, 0, 0},
    {0, 255, 0}, {255, 255, 0}, {0, 0, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}}};

// The position is the palette index, so the order must match kStandard.
constexpr std::array<std::string_view, 16> kNames
    = {"black", "maroon", "green", "olive", "navy", "purple", "teal", "silver", "gray", "red",
        "lime", "yellow", "blue", "fuchsia", "aqua", "white"};

// The colour of an entry of the 256-colour palette: the sixteen standard ones, a 6x6x6 cube,
// then 24 greys.
Rgb paletteRgb(int n) {
    if (n < 16) return kStandard[static_cast<size_t>(n)];
    if (n < 232) {
        static constexpr int kLevels[] = {0, 95, 135, 175, 215, 255};
        // Entry 208 gives i = 192, so levels 5, 2 and 0: the colour 255, 135, 0.
        const int i = n - 16;
        return {kLevels[i / 36], kLevels[(i / 6) % 6], kLevels[i % 6]};
    }
    const int v = 8 + 10 * (n - 232);
    return {v, v, v};
}

int nearestEntry(uint32_t rrggbb, int entries) {
    const Rgb want {static_cast<int>(rrggbb >> 16), static_cast<int>((rrggbb >> 8) & 0xFF),
        static_cast<int>(rrggbb & 0xFF)};
    int best = 0;
    int bestDist = std::numeric_limits<int>::max();
    for (int n = 0; n < entries; n++) {
        const Rgb c = paletteRgb(n);
        const int dist = (c.r - want.r) * (c.r - want.r) + (c.g - want.g) * (c.g - want.g)
            + (c.b - want.b) * (c.b - want.b);
        // The strict comparison keeps the lowest entry on a tie: 0xFF0000 gives 9, not the equal
        // cube entry 196.
        if (dist < bestDist) {
            bestDist = dist;
            best = n;
        }
    }
    return best;
}

} // namespace

std::optional<Color> colorByName(std::string_view name) {
    for (size_t i = 0; i < kNames.size(); i++)
        if (kNames[i] == name) return Color::palette(static_cast<uint8_t>(i));
    if (name.size() == 7 && name[0] == '#') {
        uint32_t v = 0;
        const auto [end, ec] = std::from_chars(name.data() + 1, name.data() + 7, v, 16);
        // The end check refuses a partial parse such as "#12G456", where reading stops at the G.
        if (ec == std::errc() && end == name.data() + 7) return Color::rgb(v);
    }
    return std::nullopt;
}

int terminalColor(Color c, int colorCount) {
    if (c.kind == Color::Kind::Default || colorCount < 8) return -1;
    const int entries = colorCount >= 256 ? 256 : 16;
    int n = c.kind == Color::Kind::Rgb ? nearestEntry(c.value, entries) : static_cast<int>(c.value);
    // Only a palette index can be too large here, when the terminal has fewer than 256 colours.
    // Entry 208 becomes 255, 135, 0, whose nearest standard colour is 11, and with eight colours
    // that folds to 3.
    if (n >= entries) {
        const Rgb v = paletteRgb(n);
        n = nearestEntry(static_cast<uint32_t>(v.r << 16 | v.g << 8 | v.b), 16);
    }
    if (colorCount < 16 && n >= 8) n -= 8;
    return n;
}

} // namespace orvek::tui
