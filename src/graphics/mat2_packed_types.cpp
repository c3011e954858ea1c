// The language types Mat2i1 and Mat2i4: the members of the element-typed matrices over the bit
// and nibble matrices. A store tests, in this order, the count and types of its indexes, the
// value's type, a nibble's range, the receiver and the index range; nothing is written before
// all of them pass.
#include "graphics/graphics_types.h"
#include "graphics/mat2i1.h"
#include "graphics/mat2i4.h"
#include "graphics/mat_proto.h"
#include "graphics/member_support.h"
#include "kernel/arg_checks.h"
#include "kernel/run_loop.h"
#include "kernel/store_room.h"
#include "types/builtin_creators.h"

namespace orvek::graphics {

namespace {

int32_t intOf(const Value& v) {
    if (!v.isInt()) raiseTypeMismatch("Int", v);
    return v.asInt();
}

// A nibble must lie in 0..15 before the receiver is looked at; a bit takes any Int.
template <class M> int32_t checkedValue(const Value& v) {
    const int32_t n = intOf(v);
    if constexpr (std::is_same_v<M, Mat2i4>) requireI4(n);
    return n;
}

template <class M> void requireTwoPackedIndexes(std::span<const Value> idx, std::string_view op) {
    if (idx.size() != 2)
        raisef("%s %s: need 2 indexes, got %d", M::kTypeName, op, static_cast<int>(idx.size()));
}

template <class M> Value getPackedByOrdinal(const Value& recv, const Value& i, int32_t) {
    const int32_t k = intOf(i);
    return Value::ofInt(recordOf<M>(recv).atFlat(k));
}

template <class M>
void setPackedByOrdinal(const Value& recv, const Value& i, const Value& v, int32_t) {
    const int32_t k = intOf(i);
    const int32_t n = checkedValue<M>(v);
    recordOf<M>(recv).putFlat(k, n);
}

template <class M> Value getPackedByRowCol(const Value& recv, std::span<const Value> idx, int32_t) {
    requireTwoPackedIndexes<M>(idx, "@[]");
    const int32_t r = intOf(idx[0]);
    const int32_t c = intOf(idx[1]);
    return Value::ofInt(recordOf<M>(recv).at(r, c));
}

template <class M>
void setPackedByRowCol(const Value& recv, const Value& v, std::span<const Value> idx, int32_t) {
    requireTwoPackedIndexes<M>(idx, "![]");
    const int32_t r = intOf(idx[0]);
    const int32_t c = intOf(idx[1]);
    const int32_t n = checkedValue<M>(v);
    recordOf<M>(recv).put(r, c, n);
}

template <class M>
constexpr ItemRow kPackedItemRows[]
    = {getByOrdinalRow(getPackedByOrdinal<M>), setByOrdinalRow(setPackedByOrdinal<M>),
        getByIndicesRow(getPackedByRowCol<M>, 2), setByIndicesRow(setPackedByRowCol<M>, 2)};

template <class M> void packedNew(RunFrame& f, const TypeObjPair&, int32_t) {
    static const std::string who = std::string(M::kTypeName) + ".new";
    ValueStack& ds = f.rp->dataStack;
    const int32_t cols = popIntArg(ds, who);
    const int32_t rows = popIntArg(ds, who);
    ds.push(Value::of(askWithRoom([&] { return M::make(rows, cols); })));
}

template <class M>
constexpr MemberRow kPackedNewRow[] = {
    classMethodRow("new", packedNew<M>),
};

// Mat2i1 lists `new` after the shared methods, Mat2i4 before them.
template <class M> Ref<Type> packedMatType(std::string_view name, bool newFirst) {
    auto t = makeRef<Type>(
        std::string(name), &zeroNull, makePointerTypeCheckCoerce<M>(std::string(name)));
    registerMembers(*t, matShapeProperties());
    registerItems(*t, "Int", kPackedItemRows<M>);
    if (newFirst) registerMembers(*t, kPackedNewRow<M>);
    registerMembers(*t, matShapeMethods());
    if (!newFirst) registerMembers(*t, kPackedNewRow<M>);
    setProtoMatParent(*t);
    return t;
}

} // namespace

Ref<Type> createMat2i1Type(std::string_view name) {
    return packedMatType<Mat2i1>(name, false);
}

Ref<Type> createMat2i4Type(std::string_view name) {
    return packedMatType<Mat2i4>(name, true);
}

} // namespace orvek::graphics
