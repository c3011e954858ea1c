// The nibble matrix: packing, addressing, its value check and its iterator.
#include "graphics/mat2i4.h"

#include "kernel/builtin_catalog.h"
#include "kernel/error.h"

namespace orvek::graphics {

namespace {

// Starts one place before the first cell, so getNext() has to answer true once before current()
// may be read; atFlat(-1) raises. The Ref keeps the matrix alive as long as the iterator.
class Mat2i4Iter final : public Object, public Iterator {
public:
    explicit Mat2i4Iter(Ref<Mat2i4> m) noexcept
        : mat_(std::move(m)) { }
    bool getNext() override {
        // Testing before moving leaves i_ on the last cell at the end, so further calls keep
        // answering false.
        if (i_ + 1 >= mat_->len()) return false;
        i_++;
        return true;
    }
    Value current() override { return Value::ofInt(mat_->atFlat(i_)); }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "Mat2i4Iter"; }

private:
    Ref<Mat2i4> mat_;
    int32_t i_ = -1;
};

} // namespace

void requireI4(int32_t v) {
    if (v < 0 || v > 15) raisef("Mat2i4: value %d out of range 0..15", v);
}

// The word count rounds up: 3×3 cells need (9 + 7) / 8 = 2 words.
Mat2i4::Mat2i4(RowCol s, Type* t)
    : MatBase(s, t)
    , words_((static_cast<size_t>(s.rows) * static_cast<size_t>(s.cols) + 7) / 8, 0u) { }

Ref<Mat2i4> Mat2i4::make(int32_t rows, int32_t cols) {
    // Must come before the constructor, which sizes its storage from the shape unchecked.
    requireMatShape("Mat2i4.new", rows, cols, 4);
    return Ref<Mat2i4>(new Mat2i4(RowCol {rows, cols}, builtinType(BuiltinType::Mat2i4)));
}

Mat2i4::NibbleIndex Mat2i4::cellNibbleIndex(int32_t r, int32_t c) const {
    // Both axes are checked because a flat check alone would let (0,3) of a 2×3 matrix reach row
    // 1.
    if (!shape.contains(r, c)) raiseCellOutOfRange("Mat2i4", r, c, shape);
    return indexFlat(r * shape.cols + c);
}

Mat2i4::NibbleIndex Mat2i4::indexFlat(int32_t k) const {
    // As unsigned, a negative k becomes huge and fails the same comparison.
    if (static_cast<uint32_t>(k) >= static_cast<uint32_t>(len()))
        raisef("Mat2i4: index (%d) out of range [0,%d))", k, len());
    // Flat index 13 gives word 1, shift 20.
    return {k / 8, (k % 8) * 4};
}

void Mat2i4::put(int32_t r, int32_t c, int32_t v) {
    // setNibble does not mask v, so a 16 would spill into the next cell.
    requireI4(v);
    setNibble(cellNibbleIndex(r, c), v);
}

void Mat2i4::putFlat(int32_t k, int32_t v) {
    requireI4(v);
    setNibble(indexFlat(k), v);
}

void Mat2i4::setNibble(NibbleIndex n, int32_t v) {
    uint32_t& w = words_[static_cast<size_t>(n.word)];
    const ShareHold held(storeLock());
    // Clears the four bits, then sets them: v = 9 at shift 4 clears 0xF0 and ors in 0x90.
    w = (w & ~(15u << n.shift)) | (static_cast<uint32_t>(v) << n.shift);
}

Value Mat2i4::getIter() {
    return Value::of(makeRef<Mat2i4Iter>(Ref<Mat2i4>(this)));
}

} // namespace orvek::graphics
