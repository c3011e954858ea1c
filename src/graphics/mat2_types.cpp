// The eleven element-typed matrix types, Mat2u8 to Mat, made by one generic registration over
// the generic matrix: the shape properties, items by flat index and by row and column, `new`,
// and the row and column ranges and `wrap` that every matrix type shares.
#include "graphics/graphics_types.h"
#include "graphics/mat2.h"
#include "graphics/mat2c.h"
#include "graphics/mat_proto.h"
#include "kernel/arg_checks.h"
#include "kernel/store_room.h"
#include "types/builtin_creators.h"

namespace orvek::graphics {

namespace {

constexpr MatElem elemOf(BuiltinType b) {
    switch (b) {
    case BuiltinType::Mat2u8:
        return MatElem::U8;
    case BuiltinType::Mat2u16:
        return MatElem::U16;
    case BuiltinType::Mat2u32:
        return MatElem::U32;
    case BuiltinType::Mat2u:
        return MatElem::U;
    case BuiltinType::Mat2i8:
        return MatElem::I8;
    case BuiltinType::Mat2i16:
        return MatElem::I16;
    case BuiltinType::Mat2i32:
        return MatElem::I32;
    case BuiltinType::Mat2i:
        return MatElem::I;
    case BuiltinType::Mat2f32:
    case BuiltinType::Mat2f:
        return MatElem::F32;
    case BuiltinType::Mat2c:
        return MatElem::Color;
    case BuiltinType::Mat:
    default:
        return MatElem::Any;
    }
}

template <BuiltinType B> using MatOf = Mat2<elemOf(B)>;

template <BuiltinType B> std::string_view nameOf() {
    return builtinTypeRow(B).name;
}

// The receiver test: a matrix of the type's host type (Mat2f32 and Mat2f share one).
template <BuiltinType B> MatOf<B>& receiverOf(const Value& v) {
    auto* m = v.as<MatOf<B>>();
    if (!m) raiseTypeMismatch(nameOf<B>(), v);
    return *m;
}

// The item accessors. A store converts the value first and tests the receiver and the index
// after, so a store that faults writes nothing.
template <BuiltinType B> Value getByOrdinal(const Value& recv, const Value& i, int32_t) {
    const int32_t k = itemIndexOf(i);
    return MatOf<B>::Traits::get(receiverOf<B>(recv).atFlat(k));
}

template <BuiltinType B>
void setByOrdinal(const Value& recv, const Value& i, const Value& v, int32_t) {
    const int32_t k = itemIndexOf(i);
    auto cell = MatOf<B>::Traits::set(v);
    receiverOf<B>(recv).putFlat(k, std::move(cell));
}

template <BuiltinType B> void requireTwoIndexes(std::span<const Value> idx, std::string_view op) {
    if (idx.size() != 2)
        raisef("%s %s: need 2 indexes, got %d", nameOf<B>(), op, static_cast<int>(idx.size()));
}

template <BuiltinType B> Value getByRowCol(const Value& recv, std::span<const Value> idx, int32_t) {
    requireTwoIndexes<B>(idx, "@[]");
    const int32_t r = itemIndexOf(idx[0]);
    const int32_t c = itemIndexOf(idx[1]);
    return MatOf<B>::Traits::get(receiverOf<B>(recv).at(r, c));
}

template <BuiltinType B>
void setByRowCol(const Value& recv, const Value& v, std::span<const Value> idx, int32_t) {
    requireTwoIndexes<B>(idx, "![]");
    const int32_t r = itemIndexOf(idx[0]);
    const int32_t c = itemIndexOf(idx[1]);
    auto cell = MatOf<B>::Traits::set(v);
    receiverOf<B>(recv).put(r, c, std::move(cell));
}

// The short forms of the two accessors above: a cell in range of a matrix of the type's own
// host type, and for a store a value the cell takes as it is; anything else is left to them.
template <BuiltinType B>
bool getAtInts(const Value& recv, int32_t r, int32_t c, Value& out, int32_t) {
    const auto* m = recv.as<MatOf<B>>();
    return m && m->fastGetAt(r, c, out);
}

template <BuiltinType B>
bool setAtInts(const Value& recv, int32_t r, int32_t c, const Value& v, int32_t) {
    auto* m = recv.as<MatOf<B>>();
    return m && m->fastSetAt(r, c, v);
}

template <BuiltinType B>
constexpr ItemRow kItemRows[] = {getByOrdinalRow(getByOrdinal<B>), setByOrdinalRow(setByOrdinal<B>),
    getByIndicesRow(getByRowCol<B>, getAtInts<B>), setByIndicesRow(setByRowCol<B>, setAtInts<B>)};

// new ( rows cols -- m ): the matrix answers the type whose `new` made it.
template <BuiltinType B> void classNew(RunFrame& f, const TypeObjPair&, int32_t) {
    static const std::string who = std::string(nameOf<B>()) + ".new";
    ValueStack& ds = f.rp->dataStack;
    const int32_t cols = popIntArg(ds, who);
    const int32_t rows = popIntArg(ds, who);
    Ref<MatOf<B>> m = makeStore(shapeBytes(rows, cols, sizeof(typename MatOf<B>::Cell)),
        [&] { return MatOf<B>::make(rows, cols); });
    m->typ = builtinType(B);
    ds.push(Value::of(m));
}

template <BuiltinType B>
constexpr MemberRow kNewRow[] = {
    classMethodRow("new", classNew<B>),
};

} // namespace

template <BuiltinType B> Ref<Type> createMat2Type(std::string_view name) {
    using M = MatOf<B>;
    auto t = makeRef<Type>(
        std::string(name), &zeroNull, makePointerTypeCheckCoerce<M>(std::string(name)));
    registerMembers(*t, matShapeProperties());
    registerItems(*t, M::Traits::kItemType, kItemRows<B>);
    registerMembers(*t, kNewRow<B>);
    if constexpr (B == BuiltinType::Mat2c) {
        registerMembers(*t, mat2cFileMembers());
        registerMembers(*t, mat2cOwnMembers());
    }
    registerMembers(*t, matShapeMethods());
    if constexpr (B == BuiltinType::Mat2c) applyImageMixin(*t);
    setProtoMatParent(*t);
    return t;
}

#define ORVEK_MAT2_TYPE(B) template Ref<Type> createMat2Type<BuiltinType::B>(std::string_view);
ORVEK_MAT2_TYPE(Mat2u8)
ORVEK_MAT2_TYPE(Mat2u16)
ORVEK_MAT2_TYPE(Mat2u32)
ORVEK_MAT2_TYPE(Mat2u)
ORVEK_MAT2_TYPE(Mat2i8)
ORVEK_MAT2_TYPE(Mat2i16)
ORVEK_MAT2_TYPE(Mat2i32)
ORVEK_MAT2_TYPE(Mat2i)
ORVEK_MAT2_TYPE(Mat2f32)
ORVEK_MAT2_TYPE(Mat2f)
ORVEK_MAT2_TYPE(Mat)
ORVEK_MAT2_TYPE(Mat2c)
#undef ORVEK_MAT2_TYPE

} // namespace orvek::graphics
