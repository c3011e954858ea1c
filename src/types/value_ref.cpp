// Property, method and data-slot references: reading, writing and invoking through them.
#include "types/value_ref.h"

#include "kernel/builtin_catalog.h"
#include "kernel/task.h"
#include "types/host_adapter.h"
#include "types/type_registrar.h"

#include <typeinfo>

namespace orvek {

Type* DTSlotRef::orvekType() const {
    return builtinType(BuiltinType::DTSlotRef);
}

void DTSlotRef::store(const Value& v) {
    if (readonly) raise("DTRef: store not allowed");
    dt->store(dtIdx, v);
}

Type* PropertyRef::orvekType() const {
    return builtinType(BuiltinType::PropertyRef);
}

Type* MethodRef::orvekType() const {
    return builtinType(BuiltinType::MethodRef);
}

Value PropertyRef::fetch() {
    if (!property || !parent.typ) raise("PropertyRef.Fetch: nil ref");
    return propertyGetValue(property.get(), parent.obj);
}

void PropertyRef::store(const Value& v) {
    if (!property || !parent.typ) raise("PropertyRef.Store: nil ref");
    propertySetValue(property.get(), parent.obj, v);
}

MethodRef::MethodRef(TypeObjPair receiver, Ref<MethodMetadata> meta)
    : MethodRef(std::move(receiver), std::move(meta), makerMask()) { }

void MethodRef::invoke(RunFrame* frame) const {
    if (!method || !parent.typ) raise("MethodRef.Invoke: nil ref");
    Task* task = frame ? frame->task : nullptr;
    const uint32_t extra = task ? madeMask & ~task->restrict.load() : 0;
    if (extra == 0) {
        methodInvokeCall(method.get(), frame, parent);
        return;
    }
    // The bits are held for the whole call, so a method written in the language runs now, as
    // a nested run, instead of after this call returns.
    MaskHold hold(*task, extra);
    RunFrame now = *frame;
    now.forceOp = nullptr;
    methodInvokeCall(method.get(), &now, parent);
}

Ref<MethodRef> newMethodRef(const Value& obj, std::string_view methodName) {
    if (obj.isNull()) raise("NewMethodRef: obj is nil");
    if (methodName.empty()) raise("NewMethodRef: methodName is empty");
    TypeObjPair pair = newTypeObjPair(obj);
    MethodMetadata* mm = pair.typ->getMethodMetadata(methodName);
    if (!mm) raisef("NewMethodRef: type %s has no #%s", pair.typ->name(), methodName);
    return makeRef<MethodRef>(std::move(pair), Ref<MethodMetadata>(mm));
}

// Both classes are final, so comparing the dynamic type is exact and cheaper than a cast.
bool isMemberRef(const Value& v) noexcept {
    Object* o = v.asObject();
    // Member references are value references; most values are not, and say so at once.
    if (!o || !o->asValueRef()) return false;
    const std::type_info& ti = typeid(*o);
    return ti == typeid(PropertyRef) || ti == typeid(MethodRef);
}

} // namespace orvek
