// The language types ProtoSet, Set and StringSet (has by key, put, has, len and the class
// method new) and the set words of opcode 191, which combine two sets into a new one.
#include "collections/set.h"
#include "collections/set_words.h"

#include "kernel/frame_stacks.h"
#include "kernel/ops.h"
#include "kernel/run_loop.h"
#include "kernel/store_room.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <typeinfo>

namespace orvek {

namespace {

const char* setTypeName(Set::ElemKind kind) {
    return kind == Set::ElemKind::Text ? "StringSet" : "Set";
}

// A set of exactly this kind, or none.
const Set* setOfKind(const Value& v, Set::ElemKind kind) {
    const Object* o = v.asObject();
    if (!o || typeid(*o) != typeid(Set)) return nullptr;
    const auto* s = static_cast<const Set*>(o);
    return s->elemKind() == kind ? s : nullptr;
}

Set& setOf(const Value& v) {
    Object* o = v.asObject();
    if (!o || typeid(*o) != typeid(Set)) raisef("Set: receiver is %T, want Set", v);
    return *static_cast<Set*>(o);
}

CheckCoerceFn setCoerce(Set::ElemKind kind) {
    return [kind](const Value& v) -> Value {
        if (v.isNull() || setOfKind(v, kind)) return v;
        raisef("%s.checkCoerceType: expected %s or nil, got %T", setTypeName(kind),
            setTypeName(kind), v);
    };
}

// The table may grow; the put takes the set's lock inside, so that it is let go before a
// refused put is asked again after a collection.
void setPut(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value v = ds(f).pop();
    Set& s = setOf(p.obj);
    askWithRoom([&] { s.put(v); });
}

void setHas(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value v = ds(f).pop();
    ds(f).push(Value::ofBool(setOf(p.obj).has(v)));
}

Value setLen(const Value& recv, int32_t) {
    return Value::ofInt(setOf(recv).len());
}

template <Set::ElemKind K> void setNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::of(K == Set::ElemKind::Text ? newStringSet() : newAnySet()));
}

template <Set::ElemKind K>
constexpr MemberRow kSetMembers[] = {
    methodRow("put", setPut),
    methodRow("has", setHas),
    propertyRow("len", "Int", setLen),
    classMethodRow("new", setNew<K>),
};

constexpr ItemRow kSetItems[] = {
    hasByKeyRow([](const Value& r, const Value& v, int32_t) { return setOf(r).has(v); }),
};

template <Set::ElemKind K> Ref<Type> createSetKind(std::string_view name) {
    auto t = makeRef<Type>(std::string(name), &zeroNull, setCoerce(K));
    registerItems(*t, K == Set::ElemKind::Text ? "String" : "Any", kSetItems);
    registerMembers(*t, kSetMembers<K>);
    addClassResolution(t.get(), "ProtoSet");
    return t;
}

using SetAlgebra = Ref<Set> (*)(const Set&, const Set&);

// Pops b, then a; both must be sets of one kind. The word's name heads every message.
void runSetDyadic(ValueStack& s, const char* name, SetAlgebra fn) {
    Value b = s.pop();
    Value a = s.pop();
    for (Set::ElemKind kind : {Set::ElemKind::Text, Set::ElemKind::Any}) {
        const Set* sa = setOfKind(a, kind);
        if (!sa) continue;
        const Set* sb = setOfKind(b, kind);
        if (!sb)
            raisef("%s: both operands must be %s, got %T and %T", name, setTypeName(kind), a, b);
        s.push(Value::of(fn(*sa, *sb)));
        return;
    }
    raisef("%s: want Set or StringSet, got %T", name, a);
}

} // namespace

void runSetUnion(ValueStack& s) {
    runSetDyadic(s, "set::union", setUnion);
}

void runSetIntersect(ValueStack& s) {
    runSetDyadic(s, "set::intersect", setIntersect);
}

void runSetDifference(ValueStack& s) {
    runSetDyadic(s, "set::difference", setDifference);
}

void runSetSymmetricDifference(ValueStack& s) {
    runSetDyadic(s, "set::symmetricDifference", setSymmetricDifference);
}

Type* setType(Set::ElemKind kind) noexcept {
    return builtinType(kind == Set::ElemKind::Text ? BuiltinType::StringSet : BuiltinType::Set);
}

Ref<Type> createSetType(std::string_view name) {
    return createSetKind<Set::ElemKind::Any>(name);
}

Ref<Type> createStringSetType(std::string_view name) {
    return createSetKind<Set::ElemKind::Text>(name);
}

} // namespace orvek
