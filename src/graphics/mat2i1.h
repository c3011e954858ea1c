// The bit matrix: one bit per cell, 0 or 1, packed 32 cells to a word, cell k at bit k mod 32
// of word k / 32. It offers no iterator.
#pragma once

#include "graphics/mat_shape.h"

#include <span>
#include <vector>

namespace orvek::graphics {

class Mat2i1 final : public MatBase {
public:
    struct BitIndex {
        int32_t word;
        int32_t bit;
    };

    // NewMat2i1: a matrix of zero bits; "Mat2i1.new: ..." for an empty or oversized shape.
    static Ref<Mat2i1> make(int32_t rows, int32_t cols);
    static constexpr std::string_view kTypeName = "Mat2i1";

    // cellBitIndex and indexFlat: where a cell's bit is, after the range check.
    BitIndex cellBitIndex(int32_t r, int32_t c) const;
    BitIndex indexFlat(int32_t k) const;
    int32_t at(int32_t r, int32_t c) const { return bitAt(cellBitIndex(r, c)); }
    int32_t atFlat(int32_t k) const { return bitAt(indexFlat(k)); }
    // A non-zero v sets the cell's bit, zero clears it.
    void put(int32_t r, int32_t c, int32_t v) { setBit(cellBitIndex(r, c), v != 0); }
    void putFlat(int32_t k, int32_t v) { setBit(indexFlat(k), v != 0); }
    // The packed words, for a member that holds the store lock.
    std::span<const uint32_t> words() const noexcept { return words_; }

private:
    Mat2i1(RowCol s, Type* t);
    // Each reads or writes its word under the store lock: a write changes the word's other 31
    // cells too, which a write of a neighbour from another pip would otherwise undo.
    int32_t bitAt(BitIndex b) const {
        const uint32_t& w = words_[static_cast<size_t>(b.word)];
        if (!threadsMayShare()) return static_cast<int32_t>((w >> b.bit) & 1u);
        const ShareHold held(storeLock());
        return static_cast<int32_t>((w >> b.bit) & 1u);
    }
    void setBit(BitIndex b, bool on);
    std::vector<uint32_t> words_;
};

} // namespace orvek::graphics
