// Typed objects: instances of record types that a program defines at run time. Each holds a
// reference to its type and one value per property of the type's own property table (the
// declared fields, then `base` when the type has a base type); every write by name, key or
// ordinal passes the declared type's check-and-coerce.
#pragma once

#include "kernel/iterator.h"
#include "types/type.h"
#include "types/value_row.h"

#include <vector>

namespace orvek {

class DictionaryContext;
class DynamicObject;
class RunFrame;

class TypedObject final : public Object, public Iterable {
public:
    TypedObject(Ref<Type> typ, std::vector<Value> fields)
        : typ_(std::move(typ))
        , fields_(std::move(fields)) {
        markHoldsValues();
    }

    Type* type() const noexcept { return typ_.get(); }
    int32_t len() const noexcept { return fields_.len(); }
    // By ordinal, unchecked against the declared type; outside the fields an index fault.
    Value getFieldByOrdinal(int32_t i) const;
    void setFieldByOrdinal(int32_t i, Value v);
    // Through the named property of the type (parents included): its getter, or its setter,
    // which coerces; "TypedObject @{}: unknown name %q" or "TypedObject !{}: unknown name %q".
    Value getFieldByName(std::string_view name) const;
    void setFieldByName(std::string_view name, const Value& v);
    // The type's own property names, in order, as Strings.
    std::vector<Value> propertyNames() const;

    Value getIter() override;
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "TypedObject"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return typ_.get(); }
    // The fields only: the type is no container.
    void visitHeld(HeldVisitor& v) const override { fields_.visitHeld(v); }
    void dropHeld() override { fields_.dropHeld(); }

private:
    Ref<Type> typ_;
    ValueRow fields_;
};

// Walks the live object: each step reads the object again, so writes during a loop are seen.
class TypedObjectIterator final : public Object, public Iterator {
public:
    explicit TypedObjectIterator(Ref<TypedObject> obj)
        : obj_(std::move(obj)) { }
    bool getNext() override;
    Value current() override;
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "TypedObjectIterator"; }

private:
    Ref<TypedObject> obj_;
    int32_t index_ = -1;
};

// One value per own property of the type, each the zero of its declared type.
Ref<TypedObject> makeNewTypedObject(Type* t);
// Runs the base type's delegate protocol when the object's type has a base type, and stores
// the base instance it gives in `base`.
void finishNewTypedObject(RunFrame* frame, TypedObject& obj);

// A new definition record: name "", fields and constants empty records, no baseType.
Ref<DynamicObject> newTypeDef();
// Defines, registers and publishes the type that the definition describes, in the context.
Type* createTypeFromDef(DictionaryContext* dc, DynamicObject& def);

// The object of a value, or a type fault naming `who`.
TypedObject& typedObjectOf(const Value& v, std::string_view who);

} // namespace orvek
