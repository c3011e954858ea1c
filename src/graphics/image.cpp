// Reading a picture's pixels in every colour model, and the conversion to straight colours.
#include "graphics/image.h"

#include "kernel/builtin_catalog.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace orvek::graphics {

namespace {

uint32_t wide(uint8_t b) noexcept {
    return uint32_t {b} * 0x101u;
}

uint32_t big16(const uint8_t* p) noexcept {
    return (uint32_t {p[0]} << 8) | p[1];
}

// Straight 16-bit components times alpha, as the straight models read.
Rgba16 premultiply16(uint32_t r, uint32_t g, uint32_t b, uint32_t a) noexcept {
    return {r * a / 0xffffu, g * a / 0xffffu, b * a / 0xffffu, a};
}

} // namespace

std::string_view modelName(ColorModel m) noexcept {
    constexpr std::string_view names[]
        = {"RGBA", "NRGBA", "YCbCr", "Gray", "Gray16", "Palette", "RGBA16", "NRGBA16"};
    return names[static_cast<size_t>(m)];
}

int32_t bytesPerPixel(ColorModel m) noexcept {
    constexpr int32_t sizes[] = {4, 4, 3, 1, 2, 1, 8, 8};
    return sizes[static_cast<size_t>(m)];
}

namespace {

// The bytes of a picture's pixels, measured in 64 bits first: in a 32-bit process the product
// could wrap into a small one.
size_t pixelBytes(ColorModel m, ImageRect b) {
    const uint64_t pixels
        = static_cast<uint64_t>(b.max.x - b.min.x) * static_cast<uint64_t>(b.max.y - b.min.y);
    requireAllocatable(pixels, static_cast<uint64_t>(bytesPerPixel(m)));
    return static_cast<size_t>(pixels) * static_cast<size_t>(bytesPerPixel(m));
}

} // namespace

Image::Image(ColorModel m, ImageRect b)
    : model(m)
    , bounds(b)
    , pix(pixelBytes(m, b)) { }

Rgba16 Image::at16(int32_t x, int32_t y) const noexcept {
    return pixel16(model,
        row(y) + static_cast<size_t>(x - bounds.min.x) * static_cast<size_t>(bytesPerPixel(model)),
        palette);
}

Rgba16 pixel16(ColorModel m, const uint8_t* p, const std::vector<ColorFields>& palette) noexcept {
    switch (m) {
    case ColorModel::RGBA:
        return {wide(p[0]), wide(p[1]), wide(p[2]), wide(p[3])};
    case ColorModel::NRGBA:
        return premultiply16(wide(p[0]), wide(p[1]), wide(p[2]), wide(p[3]));
    case ColorModel::YCbCr:
        return {wide(p[0]), wide(p[1]), wide(p[2]), 0xffffu};
    case ColorModel::Gray:
        return {wide(p[0]), wide(p[0]), wide(p[0]), 0xffffu};
    case ColorModel::Gray16:
        return {big16(p), big16(p), big16(p), 0xffffu};
    case ColorModel::Palette: {
        if (p[0] >= palette.size()) return {0, 0, 0, 0xffffu};
        const ColorFields& c = palette[p[0]];
        return premultiply16(wide(c.r), wide(c.g), wide(c.b), wide(c.a));
    }
    case ColorModel::RGBA16:
        return {big16(p), big16(p + 2), big16(p + 4), big16(p + 6)};
    case ColorModel::NRGBA16:
        return premultiply16(big16(p), big16(p + 2), big16(p + 4), big16(p + 6));
    }
    return {};
}

ColorFields straightFrom16(const Rgba16& c) noexcept {
    auto narrow = [&](uint32_t v) {
        if (c.a == 0xffffu) return static_cast<int32_t>(v >> 8);
        if (c.a == 0) return 0;
        return static_cast<int32_t>((v * 0xffffu / c.a) >> 8);
    };
    return newColorInternal(static_cast<uint8_t>(narrow(c.r)), static_cast<uint8_t>(narrow(c.g)),
        static_cast<uint8_t>(narrow(c.b)), static_cast<uint8_t>(c.a >> 8));
}

namespace {

// The straight component and its premultiplied form (low byte, high byte) of every translucent
// alpha and 8-bit straight component, as the 16-bit round trip of straightFrom16 gives them:
// the round trip loses a step for a few hundred pairs, so the table keeps its exact result.
// Made on first use and read-only after.
using StraightTable = std::array<std::array<uint16_t, 256>, 256>;

const StraightTable& straightTable() {
    static const auto table = [] {
        auto t = std::make_unique<StraightTable>();
        for (uint32_t a = 0; a < 256; a++) {
            for (uint32_t c = 0; c < 256; c++) {
                const ColorFields f = straightFrom16(premultiply16(
                    wide(static_cast<uint8_t>(c)), 0, 0, wide(static_cast<uint8_t>(a))));
                (*t)[a][c] = static_cast<uint16_t>(f.r | (f.rp << 8));
            }
        }
        return t;
    }();
    return *table;
}

} // namespace

// In pieces of 16 pixels copied out before their colours are written, so a row read into the
// back half of its own colours is never overwritten before it is read.
void colorsOfStraightRow(const uint8_t* px, ColorFields* out, size_t n) noexcept {
    const StraightTable& table = straightTable();
    constexpr size_t kPiece = 16;
    uint8_t piece[kPiece * 4];
    for (size_t i = 0; i < n; i += kPiece) {
        const size_t k = std::min(kPiece, n - i);
        std::memcpy(piece, px + 4 * i, 4 * k);
        for (size_t j = 0; j < k; j++) {
            const uint8_t* p = piece + 4 * j;
            const uint8_t a = p[3];
            ColorFields& c = out[i + j];
            if (a == 255) {
                c = {p[0], p[1], p[2], 255, p[0], p[1], p[2], 255};
                continue;
            }
            const auto& row = table[a];
            const uint16_t r = row[p[0]], g = row[p[1]], b = row[p[2]];
            c = {static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b), a,
                static_cast<uint8_t>(r >> 8), static_cast<uint8_t>(g >> 8),
                static_cast<uint8_t>(b >> 8), a};
        }
    }
}

Type* Image::orvekType() const {
    return builtinType(BuiltinType::Image);
}

} // namespace orvek::graphics
