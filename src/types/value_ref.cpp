// Property, method and data-slot references.
#include "types/value_ref.h"

#include "types/type_pair.h"
#include "types/type_registrar.h"

namespace orvek {

Type* DTSlotRef::orvekType() const {
    return getTypeRegistrar().get("DTSlotRef");
}
Type* PropertyRef::orvekType() const {
    return getTypeRegistrar().get("PropertyRef");
}
Type* MethodRef::orvekType() const {
    return getTypeRegistrar().get("MethodRef");
}

Value PropertyRef::fetch() {
    if (!PM || !Parent.typ) raise("PropertyRef.Fetch: nil ref");
    return PM->getValue(Parent.obj);
}

void PropertyRef::store(const Value& v) {
    if (!PM || !Parent.typ) raise("PropertyRef.Store: nil ref");
    PM->setValue(Parent.obj, v);
}

void MethodRef::invoke(RunFrame* frame) {
    if (!MM || !Parent.typ) raise("MethodRef.Invoke: nil ref");
    MM->invokeCall(frame, Parent);
}

Ref<MethodRef> newMethodRef(const Value& obj, std::string_view methodName) {
    if (obj.isNull()) raise("NewMethodRef: obj is nil");
    if (methodName.empty()) raise("NewMethodRef: methodName is empty");
    TypeObjPair pair = newTypeObjPair(obj);
    MethodMetadata* mm = pair.typ->getMethodMetadata(methodName);
    if (!mm) raisef("NewMethodRef: type %s has no #%s", pair.typ->name(), methodName);
    return makeRef<MethodRef>(std::move(pair), Ref<MethodMetadata>(mm));
}

} // namespace orvek
