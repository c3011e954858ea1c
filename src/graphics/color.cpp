// Colours: premultiplication, the checked constructors, the hexadecimal forms and the colours
// made once for the whole process.
#include "graphics/color.h"

#include "kernel/error.h"

#include <cmath>

namespace orvek::graphics {

namespace {

// Turns integers, fractions or hex digits into the eight bytes of a colour, and keeps seventeen
// shared colour records. The constructors all end in newColorInternal, where the premultiplied
// bytes are computed by integer division that drops the fraction: 200 at alpha 128 gives 25600 /
// 255 = 100. Hex input becomes a 32-bit number first and is then cut into bytes. makeProcessColors
// must run before a web or transparent colour is asked for; until then those getters fault.
uint8_t premultiplied(uint8_t c, uint8_t a) noexcept {
    if (a == 0) return 0;
    if (a == 255) return c;
    return static_cast<uint8_t>(static_cast<uint32_t>(c) * a / 255);
}

bool inByteRange(int32_t v) noexcept {
    return v >= 0 && v <= 255;
}

// A NaN fails both comparisons, so it is refused with the numbers out of range.
bool inUnitRange(double v) noexcept {
    return v >= 0.0 && v <= 1.0;
}

// The fraction is cut, not rounded: 0.5 gives 127.5 and so 127, and only 1.0 reaches 255. The
// caller must have checked the range, as a larger product would not fit the byte.
uint8_t unitToByte(double v) noexcept {
    return static_cast<uint8_t>(std::trunc(v * 255.0));
}

// Bits above the lowest 24 are ignored: 0x11FF8000 gives r 255, g 128, b 0.
ColorFields fromRRGGBB(uint32_t v) {
    return newColor(static_cast<int32_t>((v >> 16) & 255), static_cast<int32_t>((v >> 8) & 255),
        static_cast<int32_t>(v & 255), 255);
}

// The shift by 24 needs no mask, as v is unsigned and only eight bits remain. 0xFF000080 gives r
// 255 and a 128.
ColorFields fromRRGGBBAA(uint32_t v) {
    return newColor(static_cast<int32_t>(v >> 24), static_cast<int32_t>((v >> 16) & 255),
        static_cast<int32_t>((v >> 8) & 255), static_cast<int32_t>(v & 255));
}

int32_t hexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 1. An Int gives its bits (only an Int: a Uint is refused); 2. a text its hex digits; 3.
// anything else faults.
uint32_t popHexBits(ValueStack& ds, int32_t digits, std::string_view who) {
    Value v = ds.pop();
    // The conversion keeps the bit pattern, so a negative Int is accepted: -1 becomes 0xFFFFFFFF.
    // The digit count applies to text only.
    if (v.isInt()) return static_cast<uint32_t>(v.asInt());
    if (v.isStr()) return parseHexColorDigits(v.asStr(), digits, who);
    raise("expected Int or String");
}

constexpr uint8_t kWebRGB[kWebColorCount][3] = {
    {0, 0, 0}, // black
    {192, 192, 192}, // silver
    {128, 128, 128}, // gray
    {255, 255, 255}, // white
    {128, 0, 0}, // maroon
    {255, 0, 0}, // red
    {128, 0, 128}, // purple
    {255, 0, 255}, // fuchsia
    {0, 128, 0}, // green
    {0, 255, 0}, // lime
    {128, 128, 0}, // olive
    {255, 255, 0}, // yellow
    {0, 0, 128}, // navy
    {0, 0, 255}, // blue
    {0, 128, 128}, // teal
    {0, 255, 255}, // aqua
};

// Written once, at installation, before any type or run exists; read-only afterwards.
Color* gWebColors[kWebColorCount] = {};
// Also the mark that the process colours are made, since makeProcessColors sets it last.
Color* gTransparent = nullptr;

Color* immortalColor(const ColorFields& f) {
    auto* c = new Color(f);
    c->makeImmortal();
    return c;
}

} // namespace

ColorFields newColorInternal(uint8_t r, uint8_t g, uint8_t b, uint8_t a) noexcept {
    return {r, g, b, a, premultiplied(r, a), premultiplied(g, a), premultiplied(b, a), a};
}

ColorFields newColor(int32_t r, int32_t g, int32_t b, int32_t a) {
    // All four are tested before the casts below, which would otherwise wrap 256 to 0.
    if (!inByteRange(r) || !inByteRange(g) || !inByteRange(b) || !inByteRange(a)) {
        raisef(
            "NewColor: color values must be between 0 and 255: r=%d, g=%d, b=%d, a=%d", r, g, b, a);
    }
    return newColorInternal(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
        static_cast<uint8_t>(b), static_cast<uint8_t>(a));
}

ColorFields newColorFromFloat(double r, double g, double b, double a) {
    if (!inUnitRange(r) || !inUnitRange(g) || !inUnitRange(b) || !inUnitRange(a)) {
        raisef("NewColorFromFloat: color values must be between 0.0 and 1.0: r=%f, g=%f, b=%f, "
               "a=%f",
            r, g, b, a);
    }
    return newColorInternal(unitToByte(r), unitToByte(g), unitToByte(b), unitToByte(a));
}

Rgba16 colorRGBA(const ColorFields& c) noexcept {
    // 255 × 257 is 65535, the full 16-bit value. The u makes each product unsigned; a signed one
    // would be a narrowing conversion inside the braces.
    return {c.rp * 257u, c.gp * 257u, c.bp * 257u, c.ap * 257u};
}

uint32_t parseHexColorDigits(std::string_view text, int32_t digits, std::string_view who) {
    if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
        text.remove_prefix(2);
    // Tested after the prefix is gone, so "0x" alone counts as no digits. An exact length also
    // means that short forms are not widened.
    if (text.size() != static_cast<size_t>(digits))
        raisef("%s: need %d hex digits, got %q", who, digits, text);
    uint32_t n = 0;
    for (char c : text) {
        const int32_t d = hexDigit(c);
        // The byte is quoted as a character ('g'), the text as a string.
        if (d < 0)
            raisef("%s: invalid hex digit %q in %q", who, static_cast<int>(static_cast<uint8_t>(c)),
                text);
        // "1A" goes 1, then 1 × 16 + 10 = 26. Eight digits fill the 32 bits exactly, so neither
        // caller in this file can overflow n.
        n = n * 16 + static_cast<uint32_t>(d);
    }
    return n;
}

ColorFields colorFromHex(ValueStack& ds) {
    return fromRRGGBB(popHexBits(ds, 6, "Color.hex"));
}

ColorFields colorFromHexA(ValueStack& ds) {
    return fromRRGGBBAA(popHexBits(ds, 8, "Color.hexa"));
}

Value colorValue(const ColorFields& c) {
    return Value::of(makeRef<Color>(c));
}

void makeProcessColors() {
    // A second call does nothing, so records already handed out stay the ones in use.
    if (gTransparent) return;
    for (int32_t i = 0; i < kWebColorCount; i++) {
        const uint8_t* rgb = kWebRGB[i];
        gWebColors[i] = immortalColor(newColor(rgb[0], rgb[1], rgb[2], 255));
    }
    gTransparent = immortalColor(newColor(0, 0, 0, 0));
}

Value webColorValue(int32_t index) {
    // The null test catches a call made before makeProcessColors has filled the slot.
    if (index < 0 || index >= kWebColorCount || !gWebColors[index])
        raisef("webColors: no colour at index %d", index);
    return Value::ofObject(gWebColors[index]);
}

const ColorFields& webColorFields(int32_t index) {
    if (index < 0 || index >= kWebColorCount || !gWebColors[index])
        raisef("webColors: no colour at index %d", index);
    // The reference stays good because the record is immortal and its fields are const.
    return gWebColors[index]->fields;
}

Value transparentColorValue() {
    if (!gTransparent) raise("webColors: the process colours are not made");
    return Value::ofObject(gTransparent);
}

} // namespace orvek::graphics
