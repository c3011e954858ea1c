// The generic two-dimensional matrix: a fixed shape and rows × cols cells of one element type,
// unboxed and row-major in one array, shared by every value that holds it. The mini painter,
// blitting and the colour matrix address cells through index() and cells(), holding the
// matrix's store lock while they do.
#pragma once

#include "graphics/graphics_memory.h"
#include "graphics/mat2_elements.h"
#include "graphics/mat_shape.h"
#include "kernel/iterator.h"
#include "kernel/plain_iterator.h"

#include <span>
#include <utility>
#include <vector>

namespace orvek::graphics {

// "Mat2: index %d out of range for len %d", the fault of a flat index.
[[noreturn]] void raiseFlatOutOfRange(int32_t i, int32_t len);

template <MatElem K> class Mat2 final : public MatBase, public Iterable {
public:
    using Traits = MatElemTraits<K>;
    using Cell = typename Traits::Cell;

    // NewMat2: a matrix of zero cells, refused ("Mat2: ...") when the shape is empty or holds
    // more cells than an Int counts; the caller sets typ.
    static Ref<Mat2> make(int32_t rows, int32_t cols) {
        requireMatShape("Mat2", rows, cols, sizeof(Cell) * 8);
        return Ref<Mat2>(new Mat2(RowCol {rows, cols}));
    }

    // The flat index of cell (r, c), after the range check.
    int32_t index(int32_t r, int32_t c) const {
        if (!shape.contains(r, c)) raiseCellOutOfRange("Mat2", r, c, shape);
        return r * shape.cols + c;
    }
    int32_t flatIndex(int32_t i) const {
        if (static_cast<uint32_t>(i) >= static_cast<uint32_t>(len())) raiseFlatOutOfRange(i, len());
        return i;
    }
    Cell at(int32_t r, int32_t c) const { return read(index(r, c)); }
    void put(int32_t r, int32_t c, Cell v) { write(index(r, c), std::move(v)); }
    Cell atFlat(int32_t i) const { return read(flatIndex(i)); }
    void putFlat(int32_t i, Cell v) { write(flatIndex(i), std::move(v)); }
    std::span<Cell> cells() noexcept { return cells_; }
    std::span<const Cell> cells() const noexcept { return cells_; }
    // The short forms of the type's two-index accessors: a cell in range, and for a store a
    // value the cell takes as it is. Every language type a matrix can answer with (its maker's)
    // reads and writes its cells this way, so the run loop may call these on any matrix; one
    // that answers no type yet has no accessors to stand in for.
    bool fastGetAt(int32_t r, int32_t c, Value& out) const override {
        if (!typ || !shape.contains(r, c)) return false;
        out = Traits::get(read(r * shape.cols + c));
        return true;
    }
    bool fastSetAt(int32_t r, int32_t c, const Value& v) override {
        Cell cell;
        if (!typ || !shape.contains(r, c) || !Traits::cellOf(v, cell)) return false;
        write(r * shape.cols + c, std::move(cell));
        return true;
    }

    Value getIter() override;
    Iterable* asIterable() override { return this; }

private:
    // A matrix is meant for one thread at a time, but two pips that change one at once must not
    // corrupt the host's memory (the generic one holds counted values) nor race on its cells:
    // each cell is read and written under the matrix's lock once threads may share values
    // (share_lock.h), and a value a write replaces is released after it. A program with one
    // thread pays one test of a flag for a cell: the locked forms are calls of their own, so
    // the plain path saves no registers for them.
    Cell read(int32_t i) const {
        if (threadsMayShare()) [[unlikely]]
            return readShared(i);
        return cells_[static_cast<size_t>(i)];
    }
    void write(int32_t i, Cell v) {
        if (threadsMayShare()) [[unlikely]]
            return writeShared(i, std::move(v));
        std::swap(cells_[static_cast<size_t>(i)], v);
    }
    [[gnu::noinline]] Cell readShared(int32_t i) const {
        const ShareHold held(storeLock());
        return cells_[static_cast<size_t>(i)];
    }
    [[gnu::noinline]] void writeShared(int32_t i, Cell v) {
        const ShareHold held(storeLock());
        std::swap(cells_[static_cast<size_t>(i)], v);
    }

    explicit Mat2(RowCol s)
        : MatBase(s, nullptr)
        , cells_(static_cast<size_t>(s.rows) * static_cast<size_t>(s.cols), Cell {}) { }
    // Sized once; never resized, so cells never move.
    std::vector<Cell, LargeBlockAllocator<Cell>> cells_;
};

// Walks a matrix in flat order: row by row, each from column 0.
template <MatElem K> class Mat2Iter final : public PlainIterator {
public:
    explicit Mat2Iter(Ref<Mat2<K>> m) noexcept
        : mat_(std::move(m)) { }
    bool getNext() override {
        if (i_ + 1 >= mat_->len()) return false;
        i_++;
        return true;
    }
    Value current() override { return Mat2<K>::Traits::get(mat_->atFlat(i_)); }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "Mat2Iter"; }

private:
    Ref<Mat2<K>> mat_;
    int32_t i_ = -1;
};

template <MatElem K> Value Mat2<K>::getIter() {
    return Value::of(makeRef<Mat2Iter<K>>(Ref<Mat2<K>>(this)));
}

} // namespace orvek::graphics
