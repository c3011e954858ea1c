// The palettes that map the indexes of bit, nibble and byte matrices to colours when they are
// blitted: fixed lengths 2, 16 and 256, so every index a matrix can hold has an entry.
#pragma once

#include "graphics/color.h"
#include "kernel/value.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvek::graphics {

// The entries shared by the three palettes; each holds copies of the colours it was given.
template <int32_t Len> class Palette final : public Object {
public:
    static constexpr int32_t kLen = Len;
    static constexpr std::string_view kTypeName = Len == 2 ? "Palette1"
        : Len == 16                                        ? "Palette4"
                                                           : "Palette8";

    int32_t len() const noexcept { return Len; }
    const ColorFields& at(int32_t i) const { return colors_[checked(i)]; }
    void put(int32_t i, const ColorFields& c) { colors_[checked(i)] = c; }
    std::span<const ColorFields, Len> colors() const noexcept { return colors_; }

    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    size_t checked(int32_t i) const;
    // All transparent until set.
    std::array<ColorFields, Len> colors_ {};
};

using Palette1 = Palette<2>;
using Palette4 = Palette<16>;
using Palette8 = Palette<256>;

// NewPalette4FromSlice: the first sixteen colours' R, G and B with the given alpha, through
// newColor, so an alpha outside 0..255 faults on entry 0.
Ref<Palette4> newPalette4FromSlice(std::span<const ColorFields> colors, int32_t alpha);
// New332Palette8: entry i is the 3-3-2 cube's colour with the given alpha.
Ref<Palette8> new332Palette8(int32_t alpha);

} // namespace orvek::graphics
