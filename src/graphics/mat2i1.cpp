// The bit matrix: packing, addressing and its faults.
#include "graphics/mat2i1.h"

#include "kernel/builtin_catalog.h"
#include "kernel/error.h"

namespace orvek::graphics {

// Rounds up to whole words: 33 cells take (33 + 31) / 32 = 2.
Mat2i1::Mat2i1(RowCol s, Type* t)
    : MatBase(s, t)
    , words_((static_cast<size_t>(s.rows) * static_cast<size_t>(s.cols) + 31) / 32, 0u) { }

Ref<Mat2i1> Mat2i1::make(int32_t rows, int32_t cols) {
    // The last argument is the bits per cell, where Mat2 passes sizeof(Cell) * 8.
    requireMatShape("Mat2i1.new", rows, cols, 1);
    return Ref<Mat2i1>(new Mat2i1(RowCol {rows, cols}, builtinType(BuiltinType::Mat2i1)));
}

Mat2i1::BitIndex Mat2i1::cellBitIndex(int32_t r, int32_t c) const {
    if (!shape.contains(r, c)) raiseCellOutOfRange("Mat2i1", r, c, shape);
    // With 10 columns, cell (3, 5) is k = 35, which is bit 3 of word 1.
    const int32_t k = r * shape.cols + c;
    return {k / 32, k % 32};
}

Mat2i1::BitIndex Mat2i1::indexFlat(int32_t k) const {
    // As unsigned, a negative k exceeds any length, so one comparison refuses both ends.
    if (static_cast<uint32_t>(k) >= static_cast<uint32_t>(len()))
        raisef("Mat2i1: index (%d) out of range [0,%d))", k, len());
    return {k / 32, k % 32};
}

void Mat2i1::setBit(BitIndex b, bool on) {
    const uint32_t mask = 1u << b.bit;
    uint32_t& w = words_[static_cast<size_t>(b.word)];
    // Taken before the word is read, since the read and the store must be one step.
    const ShareHold held(storeLock());
    w = on ? (w | mask) : (w & ~mask);
}

} // namespace orvek::graphics
