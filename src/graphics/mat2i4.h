// The nibble matrix: four bits per cell, 0 to 15, packed eight cells to a word, cell k at bits
// (k mod 8) × 4 up of word k / 8. It iterates its cells in flat order.
#pragma once

#include "graphics/mat_shape.h"
#include "kernel/iterator.h"

#include <span>
#include <vector>

namespace orvek::graphics {

class Mat2i4 final : public MatBase, public Iterable {
public:
    struct NibbleIndex {
        int32_t word;
        int32_t shift;
    };

    // NewMat2i4: a matrix of zero cells; "Mat2i4.new: ..." for an empty or oversized shape.
    static Ref<Mat2i4> make(int32_t rows, int32_t cols);
    static constexpr std::string_view kTypeName = "Mat2i4";

    // cellNibbleIndex and indexFlat: where a cell's four bits are, after the range check.
    NibbleIndex cellNibbleIndex(int32_t r, int32_t c) const;
    NibbleIndex indexFlat(int32_t k) const;
    int32_t at(int32_t r, int32_t c) const { return nibbleAt(cellNibbleIndex(r, c)); }
    int32_t atFlat(int32_t k) const { return nibbleAt(indexFlat(k)); }
    // The value must lie in 0..15 (requireI4); the word's other cells keep theirs.
    void put(int32_t r, int32_t c, int32_t v);
    void putFlat(int32_t k, int32_t v);
    // The packed words, for a member that holds the store lock.
    std::span<const uint32_t> words() const noexcept { return words_; }

    Value getIter() override;
    Iterable* asIterable() override { return this; }

private:
    Mat2i4(RowCol s, Type* t);
    // Each reads or writes its word under the store lock: a write changes the word's other
    // seven cells too, which a write of a neighbour from another pip would otherwise undo.
    int32_t nibbleAt(NibbleIndex n) const {
        const uint32_t& w = words_[static_cast<size_t>(n.word)];
        if (!threadsMayShare()) return static_cast<int32_t>((w >> n.shift) & 15u);
        const ShareHold held(storeLock());
        return static_cast<int32_t>((w >> n.shift) & 15u);
    }
    void setNibble(NibbleIndex n, int32_t v);
    std::vector<uint32_t> words_;
};

// requireI4: "Mat2i4: value %d out of range 0..15" unless v lies in 0..15.
void requireI4(int32_t v);

} // namespace orvek::graphics
