// The palettes' entries and the two made palettes: the web colours and the 3-3-2 cube.
#include "graphics/palette.h"

#include "kernel/builtin_catalog.h"
#include "kernel/error.h"

namespace orvek::graphics {

namespace {

// Supplies the range check and type lookup shared by the palettes, and fills two ready-made ones
// entry by entry through newColor and put. The level tables turn the bit fields of an index into
// colour channels.
constexpr uint8_t kRedGreenLevels[8] = {0, 36, 73, 109, 146, 182, 219, 255};
constexpr uint8_t kBlueLevels[4] = {0, 85, 170, 255};

template <int32_t Len> constexpr BuiltinType builtinOf() {
    if constexpr (Len == 2) return BuiltinType::Palette1;
    if constexpr (Len == 16) return BuiltinType::Palette4;
    return BuiltinType::Palette8;
}

} // namespace

template <int32_t Len> size_t Palette<Len>::checked(int32_t i) const {
    if (i < 0 || i >= Len) raisef("%s: index %d out of range [0,%d)", kTypeName, i, Len);
    return static_cast<size_t>(i);
}

template <int32_t Len> Type* Palette<Len>::orvekType() const {
    return builtinType(builtinOf<Len>());
}

// The member definitions above are visible only in this source, so another length needs its own
// line here to link.
template class Palette<2>;
template class Palette<16>;
template class Palette<256>;

Ref<Palette4> newPalette4FromSlice(std::span<const ColorFields> colors, int32_t alpha) {
    auto p = makeRef<Palette4>();
    const size_t n = std::min(colors.size(), size_t {16});
    // Extra colours are ignored, and with fewer than sixteen the remaining entries stay
    // transparent. An empty span never tests alpha.
    for (size_t i = 0; i < n; i++) {
        const ColorFields& c = colors[i];
        p->put(static_cast<int32_t>(i), newColor(c.r, c.g, c.b, alpha));
    }
    return p;
}

Ref<Palette8> new332Palette8(int32_t alpha) {
    auto p = makeRef<Palette8>();
    for (int32_t i = 0; i < 256; i++) {
        // The bits are rrrgggbb. Index 185 is 101 110 01, giving levels 5, 6 and 1: red 182, green
        // 219, blue 85.
        p->put(i,
            newColor(
                kRedGreenLevels[i >> 5], kRedGreenLevels[(i >> 2) & 7], kBlueLevels[i & 3], alpha));
    }
    return p;
}

} // namespace orvek::graphics
