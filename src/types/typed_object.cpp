// The typed object's field access, its live walk, making an instance, and the delegate
// protocol through which a base type fills in an instance's `base`.
#include "types/typed_object.h"

#include "kernel/key_value.h"
#include "kernel/run_provider.h"
#include "kernel/task.h"
#include "types/host_adapter.h"

#include <typeinfo>

namespace orvek {

namespace {

std::string_view nameOfOwnProperty(const Type* t, int32_t i) {
    const auto* item = t->properties()->at(i);
    return item ? std::string_view(item->name) : std::string_view();
}

} // namespace

TypedObject& typedObjectOf(const Value& v, std::string_view who) {
    Object* o = v.asObject();
    if (!o || typeid(*o) != typeid(TypedObject))
        raisef("%s: receiver is %T, want TypedObject", who, v);
    return *static_cast<TypedObject*>(o);
}

Value TypedObject::getFieldByOrdinal(int32_t i) const {
    if (i < 0 || i >= len()) raisef("TypedObject: field %d out of range [0,%d)", i, len());
    return fields_.at(i);
}

void TypedObject::setFieldByOrdinal(int32_t i, Value v) {
    if (i < 0 || i >= len()) raisef("TypedObject: field %d out of range [0,%d)", i, len());
    fields_.setAt(i, std::move(v));
}

Value TypedObject::getFieldByName(std::string_view name) const {
    const PropertyMetadata* pm = typ_->getPropertyMetadata(name);
    if (!pm || !pm->hasGet()) raisef("TypedObject @{}: unknown name %q", name);
    return propertyGetValue(pm, Value::ofObject(const_cast<TypedObject*>(this)));
}

void TypedObject::setFieldByName(std::string_view name, const Value& v) {
    const PropertyMetadata* pm = typ_->getPropertyMetadata(name);
    if (!pm || !pm->hasSet()) raisef("TypedObject !{}: unknown name %q", name);
    propertySetValue(pm, Value::ofObject(this), v);
}

std::vector<Value> TypedObject::propertyNames() const {
    std::vector<Value> names;
    for (const std::string& n : typ_->getPropertyNames())
        names.push_back(Value::ofStr(n));
    return names;
}

Value TypedObject::getIter() {
    return Value::of(makeRef<TypedObjectIterator>(Ref<TypedObject>(this)));
}

bool TypedObjectIterator::getNext() {
    if (index_ + 1 >= obj_->len()) return false;
    index_++;
    return true;
}

Value TypedObjectIterator::current() {
    if (index_ < 0) return Value();
    const Value name = Value::ofStr(nameOfOwnProperty(obj_->type(), index_));
    return Value::of(makeRef<KeyValue>(name, obj_->getFieldByOrdinal(index_)));
}

Ref<TypedObject> makeNewTypedObject(Type* t) {
    if (!t) raise("MakeNewTypedObject: nil type");
    std::vector<Value> fields;
    if (const PropertyTable* props = t->properties()) {
        fields.reserve(static_cast<size_t>(props->len()));
        props->forEach([&](const PropertyTable::Item& item) {
            const Type* declared
                = item.value ? item.value->type.load(std::memory_order_acquire) : nullptr;
            fields.push_back(declared ? declared->zero() : Value());
        });
    }
    return makeRef<TypedObject>(Ref<Type>(t), std::move(fields));
}

// The base type's class method takes the new object from the top of the data stack and
// leaves the base instance in its place; the instance is stored through `base`.
void finishNewTypedObject(RunFrame* frame, TypedObject& obj) {
    Type* t = obj.type();
    Type* base = t->baseType();
    if (!base) return;
    if (!frame || !frame->rp) raise("FinishNewTypedObject: nil RunFrame for based TypedObject");
    MethodMetadata* mm = base->getClassMethodMetadata("_newWithDelegate");
    if (!mm) {
        raisef("FinishNewTypedObject(%s): base type %q has no _newWithDelegate", t->name(),
            base->name());
    }
    ValueStack& ds = frame->rp->dataStack;
    ds.push(Value::ofObject(&obj));
    // A body written in the language runs to its end before the call returns.
    RunFrame now = *frame;
    now.forceOp = nullptr;
    methodInvokeCall(mm, &now, newTypeObjPair(Value::ofObject(base)));
    Value instance = ds.pop();
    propertySetValue(t->getPropertyMetadata("base"), Value::ofObject(&obj), instance);
}

} // namespace orvek
