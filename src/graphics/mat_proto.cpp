// The matrix prototype's shared members and the fold of a row and a column into a shape.
#include "graphics/mat_proto.h"

#include "graphics/mat_shape.h"
#include "kernel/builtin_catalog.h"
#include "kernel/run_loop.h"
#include "types/type.h"

namespace orvek::graphics {

namespace {

// The reference borrows from v, so v must outlive its use. A value whose object is not a matrix
// raises the type mismatch.
const MatBase& matOf(const Value& v) {
    const auto* m = dynamic_cast<const MatBase*>(v.asObject());
    if (!m) raiseTypeMismatch("matrix", v);
    return *m;
}

int32_t popIndex(ValueStack& ds) {
    // The operand is off the stack before its type is checked, so a mismatch does not leave it
    // there.
    Value v = ds.pop();
    if (!v.isInt()) raiseTypeMismatch("Int", v);
    return v.asInt();
}

// The remainder with the sign of v (truncating division), moved into 0..n-1; in 64 bits, so
// no pair of Ints overflows.
int32_t fold(int32_t v, int32_t n) {
    // Tested first because % by zero is undefined in C++.
    if (n == 0) raise("divide by zero");
    // For n = 5, v = 7 gives 2, while v = -1 leaves -1, which the next line lifts to 4.
    int64_t m = static_cast<int64_t>(v) % n;
    if (m < 0) m += n;
    return static_cast<int32_t>(m);
}

// These values index the array in shapeProperty, so both must keep the same order.
enum ShapeProperty : int32_t { ShapeRows, ShapeCols, ShapeLen };

Value shapeProperty(const Value& recv, int32_t which) {
    const MatBase& m = matOf(recv);
    // Listed in the order of ShapeProperty; which is used unchecked, so a new property needs an
    // entry here as well as in the enum.
    const int32_t v[] = {m.shape.rows, m.shape.cols, m.len()};
    return Value::ofInt(v[which]);
}

void rowIter(RunFrame& f, const TypeObjPair& p, int32_t) {
    f.rp->dataStack.push(matOf(p.obj).shape.getRowIter());
}

void colIter(RunFrame& f, const TypeObjPair& p, int32_t) {
    f.rp->dataStack.push(matOf(p.obj).shape.getColIter());
}

void matWrap(RunFrame& f, const TypeObjPair& p, int32_t) {
    // The matrix is the receiver and not an operand, so the stack holds just the row and the
    // column that wrapMat2dOnFrame pops.
    const RowCol s = matOf(p.obj).shape;
    wrapMat2dOnFrame(f, s.rows, s.cols);
}

constexpr MemberRow kShapeProperties[] = {
    propertyRow("rows", "Int", shapeProperty, nullptr, ShapeRows),
    propertyRow("cols", "Int", shapeProperty, nullptr, ShapeCols),
    propertyRow("len", "Int", shapeProperty, nullptr, ShapeLen),
};

constexpr MemberRow kShapeMethods[] = {
    methodRow("getRowIter", rowIter),
    methodRow("getColIter", colIter),
    methodRow("wrap", matWrap),
};

} // namespace

void wrapMat2dOnFrame(RunFrame& f, int32_t rows, int32_t cols) {
    ValueStack& ds = f.rp->dataStack;
    // The column lies on top, so it is popped first. Both operands are gone before fold can raise.
    // In a 3×4 shape, row 3 and column -1 come back as row 0 and column 3.
    const int32_t c = popIndex(ds);
    const int32_t r = popIndex(ds);
    const int32_t r2 = fold(r, rows);
    const int32_t c2 = fold(c, cols);
    // Pushing the row first restores the operand order, so the result can be consumed just as the
    // input was.
    ds.push(Value::ofInt(r2));
    ds.push(Value::ofInt(c2));
}

std::span<const MemberRow> matShapeProperties() {
    // The span views a constant array with static lifetime, so callers may keep it.
    return kShapeProperties;
}

std::span<const MemberRow> matShapeMethods() {
    return kShapeMethods;
}

void setProtoMatParent(Type& t) {
    setParent(&t, builtinType(BuiltinType::ProtoMat));
}

} // namespace orvek::graphics
