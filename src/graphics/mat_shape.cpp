// Matrix shapes: their row and column ranges, the checks of a new shape and the faults of
// addressing.
#include "graphics/mat_shape.h"

#include "collections/range.h"
#include "graphics/graphics_memory.h"
#include "graphics/mat2.h"
#include "kernel/error.h"
#include "types/type.h"

namespace orvek::graphics {

Value RowCol::getRowIter() const {
    return Value::of(makeRef<Range>(0, rows - 1));
}

Value RowCol::getColIter() const {
    return Value::of(makeRef<Range>(0, cols - 1));
}

std::string MatBase::hostTypeName() const {
    return typ ? typ->name() : "Mat2";
}

void requireMatShape(std::string_view who, int32_t rows, int32_t cols, uint32_t cellBits) {
    if (rows <= 0 || cols <= 0) raisef("%s: rows and cols must be > 0, got %d×%d", who, rows, cols);
    requireCellCount(who, rows, cols);
    // Below 2^31 cells the storage in bits cannot pass 64 bits.
    const uint64_t cells = static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols);
    requireAllocatable((cells * cellBits + 7) / 8, 1);
}

int32_t itemIndexOf(const Value& v) {
    if (!v.isInt()) raiseTypeMismatch("Int", v);
    return v.asInt();
}

void raiseCellOutOfRange(std::string_view who, int32_t r, int32_t c, RowCol s) {
    raisef("%s: index (%d,%d) out of range [0,%d)×[0,%d)", who, r, c, s.rows, s.cols);
}

void raiseFlatOutOfRange(int32_t i, int32_t len) {
    raisef("Mat2: index %d out of range for len %d", i, len);
}

} // namespace orvek::graphics
