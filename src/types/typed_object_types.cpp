// The language types ProtoTypedObject (whose class method new makes an instance of the type
// it is invoked on) and TypedObject (newTypeDef and makeType, inherited by every defined type).
#include "kernel/frame_stacks.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/builtin_creators.h"
#include "types/dynamic_object.h"
#include "types/member_table.h"
#include "types/type_registrar.h"
#include "types/typed_object.h"

namespace orvek {

namespace {

[[noreturn]] Value zeroProtoTypedObject() {
    raise("ProtoTypedObject: no zero value");
}

Value coerceProtoTypedObject(const Value& v) {
    if (v.as<Type>()) return v;
    raisef("ProtoTypedObject.checkCoerceType: expected *Type, got %T", v);
}


// The receiver is the type the method was invoked on: MakeNewTypedObject, then
// FinishNewTypedObject, then the object is pushed.
void protoTypedObjectNew(RunFrame& f, const TypeObjPair& p, int32_t) {
    Type* t = p.obj.as<Type>();
    if (!t) raisef("ProtoTypedObject.new: receiver is %T, want Type", p.obj);
    Ref<TypedObject> obj = makeNewTypedObject(t);
    finishNewTypedObject(&f, *obj);
    ds(f).push(Value::of(obj));
}

void typedObjectNewTypeDef(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::of(newTypeDef()));
}

void typedObjectMakeType(RunFrame& f, const TypeObjPair&, int32_t) {
    Value def = ds(f).pop();
    DynamicObject& record = plainRecordOf(def, "TypedObject.makeType");
    createTypeFromDef(f.task ? f.task->dc : nullptr, record);
}

constexpr MemberRow kProtoTypedObjectMembers[] = {
    classMethodRow("new", protoTypedObjectNew),
};

constexpr MemberRow kTypedObjectMembers[] = {
    classMethodRow("newTypeDef", typedObjectNewTypeDef),
    classMethodRow("makeType", typedObjectMakeType),
};

} // namespace

Ref<Type> createProtoTypedObjectType(std::string_view name) {
    auto t = makeRef<Type>(std::string(name), &zeroProtoTypedObject, &coerceProtoTypedObject);
    registerMembers(*t, kProtoTypedObjectMembers);
    addClassResolution(t.get(), "ProtoMap");
    return t;
}

Ref<Type> createTypedObjectType(std::string_view name) {
    auto t = pointerRecordType<TypedObject>(name);
    registerMembers(*t, kTypedObjectMembers);
    setParent(t.get(), getTypeRegistrar().get("ProtoTypedObject"));
    return t;
}

} // namespace orvek
