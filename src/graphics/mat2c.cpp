// Making and cropping colour matrices.
#include "graphics/mat2c.h"

#include "kernel/arg_checks.h"
#include "kernel/builtin_catalog.h"
#include "kernel/error.h"
#include "kernel/run_loop.h"

#include <algorithm>

namespace orvek::graphics {

namespace {

// crop ( row0 col0 rows cols -- mat ).
void crop(RunFrame& f, const TypeObjPair& self, int32_t) {
    constexpr std::string_view who = "Mat2c.crop";
    ValueStack& ds = f.rp->dataStack;
    // The top of the stack is the last argument, so the pops run in the reverse of the order the
    // caller pushed.
    const int32_t cols = popIntArg(ds, who);
    const int32_t rows = popIntArg(ds, who);
    const int32_t col0 = popIntArg(ds, who);
    const int32_t row0 = popIntArg(ds, who);
    ds.push(Value::of(cropMat2C(self.obj.as<Mat2C>(), row0, col0, rows, cols)));
}

constexpr MemberRow kOwnMembers[] = {
    methodRow("crop", crop),
};

} // namespace

Ref<Mat2C> newMat2C(int32_t rows, int32_t cols) {
    Ref<Mat2C> m = Mat2C::make(rows, cols);
    // Until typ is set, fastGetAt and fastSetAt answer false for every cell.
    m->typ = builtinType(BuiltinType::Mat2c);
    return m;
}

// The sums are taken in 64 bits, so no rectangle wraps into one that seems to fit.
Ref<Mat2C> cropMat2C(const Mat2C* src, int32_t row0, int32_t col0, int32_t rows, int32_t cols) {
    if (!src) raise("Mat2c.crop: mat is nil");
    if (row0 < 0 || col0 < 0 || rows < 1 || cols < 1)
        raisef("Mat2c.crop: bad rect row0=%d col0=%d rows=%d cols=%d", row0, col0, rows, cols);
    const RowCol s = src->shape;
    // A rectangle may end flush with the edge: of 4 rows, row0=1 with rows=3 passes, while row0=2
    // gives 5 and raises.
    if (int64_t {row0} + rows > s.rows || int64_t {col0} + cols > s.cols)
        raisef(
            "Mat2c.crop: rect [%d,%d)+%dx%d outside %dx%d", row0, col0, rows, cols, s.rows, s.cols);
    Ref<Mat2C> m = newMat2C(rows, cols);
    // cells() takes no lock itself, so the source's is held across the whole copy; the new matrix
    // has no other holder yet and needs none.
    const ShareHold held(src->storeLock());
    auto from = src->cells();
    auto to = m->cells();
    for (int32_t i = 0; i < rows; i++) {
        // With 5 source columns, row0=1 and col0=2, row 0 of a 3-column crop starts at source cell
        // 7 and row 1 at 12, landing at 0 and 3.
        const auto start = from.begin() + (static_cast<ptrdiff_t>(row0 + i) * s.cols + col0);
        std::copy(start, start + cols, to.begin() + static_cast<ptrdiff_t>(i) * cols);
    }
    return m;
}

std::span<const MemberRow> mat2cOwnMembers() {
    return kOwnMembers;
}

} // namespace orvek::graphics
