// ProtoType, the root of every parent chain, and the three value-reference types.
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/builtin_creators.h"
#include "types/host_adapter.h"
#include "types/member_table.h"
#include "types/value_ref.h"

namespace orvek {

namespace {

Value coerceProtoTypeOnly(const Value& v) {
    if (!v.as<Type>()) raisef("ProtoType.checkCoerceType: expected *Type, got %T", v);
    return v;
}

Value coercePassThrough(const Value& v) {
    return v;
}

[[noreturn]] Value zeroProtoType() {
    raise("ProtoType: no zero value");
}

[[noreturn]] Value zeroPropertyRef() {
    raise("PropertyRef: no zero value");
}

[[noreturn]] Value zeroMethodRef() {
    raise("MethodRef: no zero value");
}

// The foreach prologue asks a value for an iterator through this member when the value is
// no host iterable; types that can give one register their own.
void protoTryGetIter(RunFrame& frame, const TypeObjPair&, int32_t) {
    frame.rp->dataStack.push(Value::ofBool(false));
}

constexpr MemberRow kProtoTypeMembers[] = {
    methodRow("_tryGetIter", protoTryGetIter),
};

} // namespace

Ref<Type> createPropertyRefType(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroPropertyRef, &coercePassThrough);
}

Ref<Type> createMethodRefType(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroMethodRef, &coercePassThrough);
}

Ref<Type> createDTSlotRefType(std::string_view name) {
    return makeRef<Type>(std::string(name), &zeroNull, &coercePassThrough);
}

Ref<Type> createProtoType(std::string_view name) {
    auto t = makeRef<Type>(std::string(name), &zeroProtoType, &coerceProtoTypeOnly);
    registerMembers(*t, kProtoTypeMembers);
    makeRootType(*t);
    return t;
}

} // namespace orvek
