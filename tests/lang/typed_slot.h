// A test-only host type for the language tests: Slot, a cell that holds a value of one
// language type and passes what is written through that type's check-and-coerce, as a typed
// field of a record would. `Int Slot.of^` makes one; `.value` reads and writes it.
#pragma once

#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

namespace orvek::lang {

class SlotObj final : public Object {
public:
    SlotObj(Type* own, Type* accepts)
        : type(own)
        , want(accepts) { }
    Type* type;
    Type* want;
    Value value;

    std::string hostTypeName() const override { return "Slot"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return type; }
};

inline SlotObj& slotOf(const Value& v) {
    auto* s = v.as<SlotObj>();
    if (!s) raisef("Slot: receiver is %T, want Slot", v);
    return *s;
}

inline void slotNew(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value want = f.rp->dataStack.pop();
    if (!want.as<Type>()) raisef("Slot.of: want a Type, got %T", want);
    f.rp->dataStack.push(Value::ofObject(new SlotObj(p.obj.as<Type>(), want.as<Type>())));
}

inline Value slotGet(const Value& recv, int32_t) {
    return slotOf(recv).value;
}

inline void slotSet(const Value& recv, const Value& v, int32_t) {
    SlotObj& s = slotOf(recv);
    s.value = s.want->checkCoerceType(v);
}

inline constexpr MemberRow kSlotMembers[] = {
    classMethodRow("of", slotNew),
    propertyRow("value", "Any", slotGet, slotSet),
};

// Files Slot in the registrar and resolves it.
inline Type* registerSlotType(TypeRegistrar& tr) {
    auto t = makeRef<Type>("Slot", &zeroNull, makePointerTypeCheckCoerce<SlotObj>("Slot"));
    t->setRegistrar(&tr);
    registerMembers(*t, kSlotMembers);
    tr.registerCurrentType(t);
    tr.resolveRegistrations();
    return t.get();
}

} // namespace orvek::lang
