// The colour value of the graphics library: the four components as given (straight alpha) and
// the same colour premultiplied, computed once when the colour is made. A colour never changes.
#pragma once

#include "kernel/stack.h"
#include "kernel/value.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace orvek::graphics {

// The eight bytes of a colour, as colour matrices and pixmaps store them: r, g, b, a as given
// and rp, gp, bp, ap premultiplied by alpha (ap always equals a). All zero is transparent.
struct ColorFields {
    uint8_t r = 0, g = 0, b = 0, a = 0;
    uint8_t rp = 0, gp = 0, bp = 0, ap = 0;
    friend bool operator==(const ColorFields&, const ColorFields&) = default;
};

// The colour as a language value: an immutable record.
class Color final : public Object {
public:
    explicit Color(ColorFields f) noexcept
        : fields(f) { }
    const ColorFields fields;

    static constexpr std::string_view kTypeName = "Color";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// The premultiplied components widened to 16 bits by repeating the byte (0xAB gives 0xABAB),
// the form the image library's colour operations take.
struct Rgba16 {
    uint32_t r, g, b, a;
};

// newColorInternal: the straight components kept as given, the premultiplied ones computed.
ColorFields newColorInternal(uint8_t r, uint8_t g, uint8_t b, uint8_t a) noexcept;
// NewColor: each component must lie in 0..255.
ColorFields newColor(int32_t r, int32_t g, int32_t b, int32_t a);
// NewColorFromFloat: each component must lie in 0..1 (a NaN does not); each becomes the whole
// part of x × 255.
ColorFields newColorFromFloat(double r, double g, double b, double a);
Rgba16 colorRGBA(const ColorFields& c) noexcept;

// parseHexColorDigits: the text, without a leading "0x" or "0X", must be exactly `digits` hex
// digits; `who` names the member in the faults.
uint32_t parseHexColorDigits(std::string_view text, int32_t digits, std::string_view who);
// colorFromHex and colorFromHexA: pop an Int or a hex text and make the colour of `hex` (RRGGBB,
// opaque) or `hexa` (RRGGBBAA).
ColorFields colorFromHex(ValueStack& ds);
ColorFields colorFromHexA(ValueStack& ds);

// The colour as a language value.
Value colorValue(const ColorFields& c);
// The fields of a Color value; anything else faults with the type mismatch naming "Color".
const ColorFields& colorFieldsOf(const Value& v);

// The sixteen web colours, index 0 black to 15 aqua, and the transparent colour: records made
// once at installation (makeProcessColors), never freed or changed, and shared by every value
// that names them. An index outside 0..15 is an internal error.
inline constexpr int32_t kWebColorCount = 16;
void makeProcessColors();
Value webColorValue(int32_t index);
const ColorFields& webColorFields(int32_t index);
Value transparentColorValue();

} // namespace orvek::graphics
