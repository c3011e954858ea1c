// The language types Range and RangeBy: the class method `new` and read-only properties.
#include "collections/range.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

namespace {

// Faults on a receiver of another type before anything is read from it. The reference points into
// the object held by v, so it must not outlive that.
template <class R> const R& rangeOf(const Value& v, const char* want) {
    const auto* r = v.as<R>();
    if (!r) raisef("%s: receiver is %T, want %s", want, v, want);
    return *r;
}

void rangeNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    // newRange pops both operands before the push runs, so the range takes their place; on a fault
    // nothing is pushed.
    ds.push(newRange(ds));
}

// One getter serves both properties; the number at the end of each row below selects the bound.
Value rangeBound(const Value& recv, int32_t isEnd) {
    const Range& r = rangeOf<Range>(recv, "Range");
    return Value::ofInt(isEnd ? r.end : r.beg);
}

constexpr MemberRow kRangeMembers[] = {
    classMethodRow("new", rangeNew),
    propertyRow("beg", "Int", rangeBound, nullptr, 0),
    propertyRow("end", "Int", rangeBound, nullptr, 1),
};

void rangeByNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    ds.push(newRangeBy(ds));
}

Value rangeByPart(const Value& recv, int32_t part) {
    const RangeBy& r = rangeOf<RangeBy>(recv, "RangeBy");
    // Any part other than 0 or 1 gives the step, so these numbers must match the rows below.
    return part == 0 ? r.beg : part == 1 ? r.end : r.by;
}

// The parts are declared Any because they may be Ints, Uints or Floats.
constexpr MemberRow kRangeByMembers[] = {
    classMethodRow("new", rangeByNew),
    propertyRow("beg", "Any", rangeByPart, nullptr, 0),
    propertyRow("end", "Any", rangeByPart, nullptr, 1),
    propertyRow("by", "Any", rangeByPart, nullptr, 2),
};

} // namespace

Ref<Type> createRangeType(std::string_view name) {
    return withMembers(pointerRecordType<Range>(name), kRangeMembers);
}

Ref<Type> createRangeByType(std::string_view name) {
    return withMembers(pointerRecordType<RangeBy>(name), kRangeByMembers);
}

} // namespace orvek
