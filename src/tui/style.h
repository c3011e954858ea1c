// Colours and styles of the cells the widgets draw, and how a colour is brought down to what a
// terminal can show: an RGB value to the nearest palette entry, and bright entries folded onto
// the eight base colours where the terminal has fewer than sixteen.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace orvek::tui {

// The terminal's default colour, an entry of its palette (0 to 255), or an RGB value.
struct Color {
    enum class Kind : uint8_t { Default, Palette, Rgb };
    Kind kind = Kind::Default;
    uint32_t value = 0; // the palette index, or 0xRRGGBB

    static constexpr Color none() { return {}; }
    static constexpr Color palette(uint8_t n) { return {Kind::Palette, n}; }
    static constexpr Color rgb(uint32_t rrggbb) { return {Kind::Rgb, rrggbb & 0xFFFFFFu}; }
    friend constexpr bool operator==(Color, Color) = default;
};

// The sixteen standard colours by the names the colour tags use.
namespace colors {
inline constexpr Color kBlack = Color::palette(0);
inline constexpr Color kMaroon = Color::palette(1);
inline constexpr Color kGreen = Color::palette(2);
inline constexpr Color kOlive = Color::palette(3);
inline constexpr Color kNavy = Color::palette(4);
inline constexpr Color kPurple = Color::palette(5);
inline constexpr Color kTeal = Color::palette(6);
inline constexpr Color kSilver = Color::palette(7);
inline constexpr Color kGray = Color::palette(8);
inline constexpr Color kRed = Color::palette(9);
inline constexpr Color kLime = Color::palette(10);
inline constexpr Color kYellow = Color::palette(11);
inline constexpr Color kBlue = Color::palette(12);
inline constexpr Color kFuchsia = Color::palette(13);
inline constexpr Color kAqua = Color::palette(14);
inline constexpr Color kWhite = Color::palette(15);
} // namespace colors

enum Attr : uint8_t { kAttrNone = 0, kAttrBold = 1, kAttrUnderline = 2, kAttrReverse = 4 };

struct Style {
    Color fg;
    Color bg;
    uint8_t attrs = kAttrNone;

    constexpr Style withFg(Color c) const { return {c, bg, attrs}; }
    constexpr Style withBg(Color c) const { return {fg, c, attrs}; }
    friend constexpr bool operator==(const Style&, const Style&) = default;
};

// A colour by its tag name ("red", "yellow", "white", ...) or as "#rrggbb"; none for others.
std::optional<Color> colorByName(std::string_view name);

// The palette entry that shows the colour on a terminal of the given number of colours, or -1
// for the terminal's default. RGB values go to the nearest entry of the 256-colour palette, or
// of the sixteen standard colours when there are fewer; under sixteen colours an entry n of 8
// or more folds to n - 8.
int terminalColor(Color c, int colorCount);

} // namespace orvek::tui
