// What every matrix of the library shares: its shape (RowCol), fixed when it is made, the
// language type that made it, and the faults of its addressing.
#pragma once

#include "graphics/share_lock.h"
#include "kernel/matrix_cells.h"
#include "kernel/value.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace orvek::graphics {

// The shape of a matrix: at least one row and one column. Cell (r, c) is flat index
// r × cols + c (row-major).
struct RowCol {
    int32_t rows = 0;
    int32_t cols = 0;
    int32_t Rows() const noexcept { return rows; }
    int32_t Cols() const noexcept { return cols; }
    // New Ranges 0..rows-1 and 0..cols-1.
    Value getRowIter() const;
    Value getColIter() const;
    bool contains(int32_t r, int32_t c) const noexcept {
        return static_cast<uint32_t>(r) < static_cast<uint32_t>(rows)
            && static_cast<uint32_t>(c) < static_cast<uint32_t>(cols);
    }
};

// The base of the matrix records: the shape and the language type the matrix answers with. The
// matrices whose cells the run loop may take at once say so by answering its calls
// (kernel/matrix_cells.h).
class MatBase : public MatrixCells {
public:
    MatBase(RowCol s, Type* t) noexcept
        : shape(s)
        , typ(t) { }
    const RowCol shape;
    // The cell count; the shape was checked to keep it within an Int.
    int32_t len() const noexcept { return shape.rows * shape.cols; }
    // Set once by the maker, before the matrix is shared.
    Type* typ = nullptr;

    bool isTyped() const override { return typ != nullptr; }
    Type* orvekType() const override { return typ; }
    std::string hostTypeName() const override;
    // The lock of the cells (share_lock.h): each read and write of a cell holds it, and so does
    // a member that works on many, such as a blit or a mini painter's shape.
    ShareLock& storeLock() const noexcept { return storeLock_; }

private:
    mutable ShareLock storeLock_;
};

// Faults "%s: rows and cols must be > 0, got %d×%d" unless both are positive, then refuses a
// shape of more cells than an Int counts with "%s: %d×%d is too large"; who names the maker.
// Storage of cellBits a cell that the machine could never give throws std::bad_alloc.
void requireMatShape(std::string_view who, int32_t rows, int32_t cols, uint32_t cellBits);
// An item index: an Int, else the type mismatch naming "Int".
int32_t itemIndexOf(const Value& v);
// "%s: index (%d,%d) out of range [0,%d)×[0,%d)".
[[noreturn]] void raiseCellOutOfRange(std::string_view who, int32_t r, int32_t c, RowCol s);

} // namespace orvek::graphics
