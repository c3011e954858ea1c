// The language types DynamicObject and AtomicDynamicObject: every name that is not a method
// answers as a property, items by position (plain records only) and by name, clone, newStatic
// and the class method new.
#include "kernel/frame_stacks.h"
#include "types/builtin_creators.h"
#include "types/dynamic_object.h"
#include "types/field_properties.h"
#include "types/member_table.h"
#include "types/static_object.h"
#include "types/type_registrar.h"

#include "kernel/run_provider.h"
#include "kernel/task.h"

namespace orvek {

namespace {

// The result is a view, not a copy, so it may be used only while the key's text lives. A key that
// is not a String faults, null included.
std::string_view dynamicKeyOf(const Value& key) {
    if (!key.isStr()) raisef("DynamicObject: key is %T, want String", key);
    return key.asStr();
}

// Checks the kind alone: a negative or too large position passes through unchanged to itemAt or
// setAt.
int32_t dynamicOrdinalOf(const Value& ordinal) {
    if (!ordinal.isInt()) raisef("DynamicObject: index is %T, want Int", ordinal);
    return ordinal.asInt();
}

void dynamicObjectClone(RunFrame& f, const TypeObjPair& p, int32_t) {
    ds(f).push(Value::of(plainRecordOf(p.obj, "DynamicObject.clone").clone()));
}

// The new static object is built on a counted reference to the receiver itself, not on a clone of
// it.
void dynamicObjectNewStatic(RunFrame& f, const TypeObjPair& p, int32_t) {
    DynamicObject& proto = plainRecordOf(p.obj, "DynamicObject.newStatic");
    ds(f).push(Value::of(newStaticObject(Ref<DynamicObject>(&proto))));
}

void dynamicObjectNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::of(newDynamicObject()));
}

// The atomic type needs its own `new`: its parent is DynamicObject, whose `new` makes a plain
// record.
void atomicDynamicObjectNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ds(f).push(Value::of(newAtomicDynamicObject()));
}

constexpr MemberRow kDynamicObjectMembers[] = {
    methodRow("clone", dynamicObjectClone),
    methodRow("newStatic", dynamicObjectNewStatic),
    classMethodRow("new", dynamicObjectNew),
};

constexpr MemberRow kAtomicDynamicObjectMembers[] = {
    classMethodRow("new", atomicDynamicObjectNew),
};

// The record of a member, of exactly the type's own host kind.
template <bool Atomic> DynamicObject& dynamicRecordOf(const Value& v) {
    if constexpr (Atomic) {
        return atomicRecordOf(v, "AtomicDynamicObject");
    } else {
        return plainRecordOf(v, "DynamicObject");
    }
}

// Runs once per kind, at type creation. The resolver it returns holds a FieldProperties that is
// never freed, so a call per look-up would leak one each time.
template <bool Atomic> PropertyMetadataOverrideFn recordFieldResolver() {
    return fieldPropertyResolver(
        [](const PropertyMetadata& pm, const Value& r) {
            // One pm serves this name for all records of the kind, so lastPos is shared between
            // them and is not tied to r.
            return dynamicRecordOf<Atomic>(r).get(pm.name, pm.lastPos);
        },
        [](const PropertyMetadata& pm, const Value& r, const Value& v) {
            dynamicRecordOf<Atomic>(r).set(pm.name, v);
        });
}

// Items by key for both kinds; by position only on plain records (the atomic type has no
// ordinal accessors, so @() and !() fault there).
template <bool Atomic>
constexpr ItemRow kKeyItemRows[] = {
    getByKeyRow([](const Value& r, const Value& k, int32_t) {
        return dynamicRecordOf<Atomic>(r).get(dynamicKeyOf(k));
    }),
    setByKeyRow([](const Value& r, const Value& k, const Value& v, int32_t) {
        dynamicRecordOf<Atomic>(r).set(dynamicKeyOf(k), v);
    }),
    hasByKeyRow([](const Value& r, const Value& k, int32_t) {
        // A key that is not a String faults here too; it does not answer false.
        return dynamicRecordOf<Atomic>(r).hasField(dynamicKeyOf(k));
    }),
};

// The plain type registers this one array, so the key rows are copied in by index. A row added to
// kKeyItemRows reaches the atomic type by itself but must also be listed here.
constexpr ItemRow kOrdinalItemRows[] = {
    getByOrdinalRow([](const Value& r, const Value& o, int32_t) {
        return dynamicRecordOf<false>(r).itemAt(dynamicOrdinalOf(o)).value;
    }),
    setByOrdinalRow([](const Value& r, const Value& o, const Value& v, int32_t) {
        dynamicRecordOf<false>(r).setAt(dynamicOrdinalOf(o), v);
    }),
    kKeyItemRows<false>[0],
    kKeyItemRows<false>[1],
    kKeyItemRows<false>[2],
};

template <bool Atomic> void registerRecordItems(Type& t) {
    if constexpr (Atomic) {
        registerItems(t, "Any", kKeyItemRows<true>);
    } else {
        registerItems(t, "Any", kOrdinalItemRows);
    }
}

} // namespace

// typeOfValue asks a typed object for its type through this and faults on null, so the catalog
// entry must be filed before a record is paired with its type.
Type* DynamicObject::orvekType() const {
    return builtinType(BuiltinType::DynamicObject);
}

Type* AtomicDynamicObject::orvekType() const {
    return builtinType(BuiltinType::AtomicDynamicObject);
}

// The adapter names the type "DynamicType" in its messages, as the record's host kind.
Ref<Type> createDynamicObjectType(std::string_view name) {
    // The check compares the exact class, so an atomic record is refused here even though its type
    // is a child of this one.
    auto t = makeRef<Type>(
        std::string(name), &zeroNull, makePointerTypeCheckCoerce<DynamicObject>("DynamicType"));
    registerMembers(*t, kDynamicObjectMembers);
    registerRecordItems<false>(*t);
    // The override turns down method names when a name is looked up: `clone` stays a method, while
    // a field called `clone` is reached by key.
    t->setPropertyMetadataOverride(recordFieldResolver<false>());
    addClassResolution(t.get(), "ProtoMap");
    return t;
}

Ref<Type> createAtomicDynamicObjectType(std::string_view name) {
    auto t = makeRef<Type>(std::string(name), &zeroNull,
        makePointerTypeCheckCoerce<AtomicDynamicObject>(std::string(name)));
    registerMembers(*t, kAtomicDynamicObjectMembers);
    registerRecordItems<true>(*t);
    t->setPropertyMetadataOverride(recordFieldResolver<true>());
    // The parent is read from the catalog now, so DynamicObject has to be created and filed first.
    // Method names found through the parent, such as `newStatic`, are then no field properties on
    // atomic records either.
    setParent(t.get(), builtinType(BuiltinType::DynamicObject));
    return t;
}

} // namespace orvek
