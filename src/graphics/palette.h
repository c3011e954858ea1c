// The palettes that map the indexes of bit, nibble and byte matrices to colours when they are
// blitted: fixed lengths 2, 16 and 256, so every index a matrix can hold has an entry.
#pragma once

#include "graphics/color.h"
#include "kernel/spin_lock.h"
#include "kernel/thread_sharing.h"
#include "kernel/value.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace orvek::graphics {

// The entries shared by the three palettes; each holds copies of the colours it was given. The
// entries are read and written under the palette's lock once threads may share values, so an
// entry is never read half written.
template <int32_t Len> class Palette final : public Object {
public:
    static constexpr int32_t kLen = Len;
    static constexpr std::string_view kTypeName = Len == 2 ? "Palette1"
        : Len == 16                                        ? "Palette4"
                                                           : "Palette8";

    int32_t len() const noexcept { return Len; }
    ColorFields at(int32_t i) const {
        const size_t k = checked(i);
        ShareGuard g(mu_);
        return colors_[k];
    }
    void put(int32_t i, const ColorFields& c) {
        const size_t k = checked(i);
        ShareGuard g(mu_);
        colors_[k] = c;
    }
    // Calls read with every entry at one moment, under the lock; read takes no other lock.
    template <class Read> void readColors(Read read) const {
        ShareGuard g(mu_);
        read(std::span<const ColorFields, Len>(colors_));
    }

    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    size_t checked(int32_t i) const;
    // All transparent until set.
    std::array<ColorFields, Len> colors_ {};
    mutable SpinLock mu_;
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
