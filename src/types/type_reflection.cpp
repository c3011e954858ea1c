// Types and their member records as language values: a type answers for its name, its own
// member tables, look-ups with inheritance, its parent and the records documentation uses;
// the records answer for their fields and carry a writable documentation text.
#include "kernel/core_hooks.h"
#include "kernel/frame_stacks.h"
#include "kernel/iterator.h"
#include "kernel/key_value.h"
#include "kernel/run_loop.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

namespace orvek {

namespace {

// Yields one KeyValue per entry of a copy of a member table, in registration order.
class MemberTableIterator final : public Object, public Iterator {
public:
    explicit MemberTableIterator(std::vector<Value> items)
        : items_(std::move(items)) { }
    bool getNext() override {
        // The index starts at -1 and stops on the last item. With two items the calls give true,
        // true, false and leave it at 1; with none, the first call gives false and it stays at -1.
        if (index_ + 1 >= static_cast<int32_t>(items_.size())) return false;
        index_++;
        return true;
    }
    Value current() override {
        // Faults only while no item has been reached. After the end, current() still returns the
        // last item.
        if (index_ < 0) raise("MemberTable.Current: no current member");
        return items_[static_cast<size_t>(index_)];
    }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "MemberTableIterator"; }

private:
    std::vector<Value> items_;
    int32_t index_ = -1;
};

// One of a type's own member tables as a value that foreach can walk and nothing else; it
// keeps its type alive, since the table belongs to it.
template <class M> class MemberTableValue final : public Object, public Iterable {
public:
    // The table is held by plain pointer, valid only while the type lives, which owner_ ensures.
    // The const is cast away because the reference is to a non-const Type.
    MemberTableValue(const Type* owner, const NamedTable<Ref<M>>* table)
        : owner_(const_cast<Type*>(owner))
        , table_(table) { }
    Value getIter() override {
        // The entries are copied when iteration starts, so a member added during a walk does not
        // disturb it and shows up only in the next one. The records themselves are shared, not
        // copied.
        std::vector<Value> items;
        table_->forEach([&items](const auto& item) {
            items.push_back(
                Value::of(makeRef<KeyValue>(Value::ofStr(item.name), Value::of(item.value))));
        });
        return Value::of(makeRef<MemberTableIterator>(std::move(items)));
    }
    Iterable* asIterable() override { return this; }
    std::string hostTypeName() const override { return "MemberTable"; }

private:
    Ref<Type> owner_;
    const NamedTable<Ref<M>>* table_;
};

const Type& typeOf(const Value& v) {
    const auto* t = v.as<Type>();
    if (!t) raisef("Type: receiver is %T, want Type", v);
    return *t;
}

// Pushes the record and true, or false alone.
template <class R> void pushFound(RunFrame& f, R* record) {
    // The number of values pushed depends on the outcome: two on success, one on failure. The flag
    // is on top in both cases, so the caller must read it before it knows whether a record lies
    // beneath.
    if (!record) {
        ds(f).push(Value::ofBool(false));
        return;
    }
    ds(f).push(Value::ofObject(record));
    ds(f).push(Value::ofBool(true));
}

Value typeName(const Value& recv, int32_t) {
    return Value::ofStr(typeOf(recv).name());
}

// Selectors that the rows of kTypeMembers hand to typeTryGetTable and typeGetMember. Both switches
// treat any value other than the first three as class methods, so a new selector needs its own
// case in each.
enum OwnTable : int32_t { kProperties, kMethods, kClassProperties, kClassMethods };

template <class M> void pushOwnTable(RunFrame& f, const Type& t, const NamedTable<Ref<M>>* table) {
    // A missing table and an empty one look the same to the caller: a lone 0. Otherwise the count
    // lies on top of the table, so three properties leave the table and then 3.
    if (!table || table->len() == 0) {
        ds(f).push(Value::ofInt(0));
        return;
    }
    ds(f).push(Value::of(makeRef<MemberTableValue<M>>(&t, table)));
    ds(f).push(Value::ofInt(table->len()));
}

// Reports the type's own tables only, while typeGetMember also searches ancestors. A member found
// by getProperty may therefore be absent from this table.
void typeTryGetTable(RunFrame& f, const TypeObjPair& p, int32_t which) {
    const Type& t = typeOf(p.obj);
    switch (which) {
    case kProperties:
        return pushOwnTable(f, t, t.properties());
    case kMethods:
        return pushOwnTable(f, t, t.methods());
    case kClassProperties:
        return pushOwnTable(f, t, t.classProperties());
    default:
        return pushOwnTable(f, t, t.classMethods());
    }
}

void typeTryGetItems(RunFrame& f, const TypeObjPair& p, int32_t) {
    // Gives only the record set on this type. An inherited one, which item access would use, is
    // reported as false.
    pushFound(f, typeOf(p.obj).ownItems());
}

// Look-ups with inheritance, one per member kind.
void typeGetMember(RunFrame& f, const TypeObjPair& p, int32_t which) {
    const Type& t = typeOf(p.obj);
    // Popped after the receiver check, so a wrong receiver faults with the name still on the
    // stack.
    const std::string name = popString(ds(f));
    switch (which) {
    case kProperties:
        return pushFound(f, t.getPropertyMetadata(name));
    case kMethods:
        return pushFound(f, t.getMethodMetadata(name));
    case kClassProperties:
        return pushFound(f, t.getClassPropertyMetadata(name));
    default:
        return pushFound(f, t.getClassMethodMetadata(name));
    }
}

// A new List of the mixins in the order they were applied, and true; or false alone.
void typeTryGetMixinTypes(RunFrame& f, const TypeObjPair& p, int32_t) {
    const std::vector<Type*> mixins = typeOf(p.obj).getMixinTypes();
    if (mixins.empty()) {
        ds(f).push(Value::ofBool(false));
        return;
    }
    std::vector<Value> items;
    items.reserve(mixins.size());
    for (Type* m : mixins)
        items.push_back(Value::ofObject(m));
    ds(f).push(coreHooks().newListOf(std::move(items)));
    ds(f).push(Value::ofBool(true));
}

void typeGetParentType(RunFrame& f, const TypeObjPair& p, int32_t) {
    // A type with no parent answers with false alone.
    pushFound(f, typeOf(p.obj).getParent());
}

// A null table and an absent name both give null. The result is widened to Object so that property
// and method records can go through the same chain of look-ups.
template <class M> Object* ownRecord(const NamedTable<Ref<M>>* table, std::string_view name) {
    const auto* item = table ? table->get(name) : nullptr;
    return item ? item->value.get() : nullptr;
}

// Only the type's own tables count, in the order properties, methods, class properties,
// class methods; "__items" names the own items record.
void typeGetMemberForDoc(RunFrame& f, const TypeObjPair& p, int32_t) {
    const Type& t = typeOf(p.obj);
    const std::string name = popString(ds(f));
    // Tested before the tables, so this name always means the items record here, even if a member
    // bears it.
    if (name == "__items") return pushFound(f, t.ownItems());
    // The first hit wins. If a property and a class property share a name, which addClassProperty
    // permits, the property's record is returned.
    Object* found = ownRecord(t.properties(), name);
    if (!found) found = ownRecord(t.methods(), name);
    if (!found) found = ownRecord(t.classProperties(), name);
    if (!found) found = ownRecord(t.classMethods(), name);
    pushFound(f, found);
}

void typeGetClearLastComment(RunFrame& f, const TypeObjPair&, int32_t) {
    // The receiver plays no part: the text belongs to the run that the frame points to, not to a
    // type.
    ds(f).push(Value::ofStr(coreHooks().takeLastComment(*f.rp)));
}

// The last argument of a row reaches its handler as the selector, which is how two handlers serve
// eight of these rows. A row with the wrong selector would still compile and would answer from
// another table.
constexpr MemberRow kTypeMembers[] = {
    propertyRow("name", "String", typeName),
    methodRow("tryGetPropertyMetadata", typeTryGetTable, kProperties),
    methodRow("tryGetMethodMetadata", typeTryGetTable, kMethods),
    methodRow("tryGetClassPropertyMetadata", typeTryGetTable, kClassProperties),
    methodRow("tryGetClassMethodMetadata", typeTryGetTable, kClassMethods),
    methodRow("tryGetItemsMetadata", typeTryGetItems),
    methodRow("getProperty", typeGetMember, kProperties),
    methodRow("getMethod", typeGetMember, kMethods),
    methodRow("getClassProperty", typeGetMember, kClassProperties),
    methodRow("getClassMethod", typeGetMember, kClassMethods),
    methodRow("tryGetMixinTypes", typeTryGetMixinTypes),
    methodRow("getParentType", typeGetParentType),
    methodRow("getMemberForDoc", typeGetMemberForDoc),
    methodRow("getClearLastComment", typeGetClearLastComment),
};

template <class R> R& metadataOf(const Value& v) {
    auto* r = v.as<R>();
    // A default record is built only on this failing path, to obtain the expected type's name for
    // the message.
    if (!r) raiseTypeMismatch(R {}.hostTypeName(), v);
    return *r;
}

// Null stands for a type that is not set, such as that of a property whose type name has not been
// resolved yet.
Value typeOrNull(const Type* t) {
    return t ? Value::ofObject(const_cast<Type*>(t)) : Value();
}

// Shared by property and method records, each of which uses only some of the fields. Both readers
// answer with the documentation text for any field they do not test, so a mismatched row would not
// fault.
enum RecordField : int32_t { kName, kType, kHasGet, kHasSet, kDoc, kIsOrvekMethod };

Value propertyField(const Value& recv, int32_t field) {
    const auto& pm = metadataOf<PropertyMetadata>(recv);
    switch (field) {
    case kName:
        return Value::ofStr(pm.name);
    case kType:
        // The acquire load pairs with the release store in addResolvedProperty, so the type is
        // seen fully built.
        return typeOrNull(pm.type.load(std::memory_order_acquire));
    case kHasGet:
        return Value::ofBool(pm.hasGet());
    case kHasSet:
        return Value::ofBool(pm.hasSet());
    default:
        return Value::ofStr(pm.doc.get());
    }
}

// The documentation setter of every record; the property type has made the value a String.
template <class R> void setDoc(const Value& recv, const Value& v, int32_t) {
    // The text is written to the record itself, so every value that refers to the record sees the
    // change. It is copied into a string of its own and does not depend on v afterwards.
    metadataOf<R>(recv).doc.set(std::string(v.asStr()));
}

template <class R> void mixinTypeOf(RunFrame& f, const TypeObjPair& p, int32_t) {
    // A record has a mixin only if it was added while applyMixin was running; for others the
    // answer is false alone.
    pushFound(f, metadataOf<R>(p.obj).mixinType);
}

// A nullptr in the setter place leaves the property read-only; doc is the one that passes a
// setter.
constexpr MemberRow kPropertyMetadataMembers[] = {
    propertyRow("name", "String", propertyField, nullptr, kName),
    propertyRow("type", "Type", propertyField, nullptr, kType),
    propertyRow("hasGet", "Bool", propertyField, nullptr, kHasGet),
    propertyRow("hasSet", "Bool", propertyField, nullptr, kHasSet),
    propertyRow("doc", "String", propertyField, setDoc<PropertyMetadata>, kDoc),
    methodRow("tryGetMixinType", mixinTypeOf<PropertyMetadata>),
};

Value methodField(const Value& recv, int32_t field) {
    const auto& mm = metadataOf<MethodMetadata>(recv);
    if (field == kName) return Value::ofStr(mm.name);
    if (field == kIsOrvekMethod) return Value::ofBool(mm.isOrvekMethod);
    return Value::ofStr(mm.doc.get());
}

constexpr MemberRow kMethodMetadataMembers[] = {
    propertyRow("name", "String", methodField, nullptr, kName),
    propertyRow("isOrvekMethod", "Bool", methodField, nullptr, kIsOrvekMethod),
    propertyRow("doc", "String", methodField, setDoc<MethodMetadata>, kDoc),
    methodRow("tryGetMixinType", mixinTypeOf<MethodMetadata>),
};

// Numbered separately from RecordField, and the two must not be mixed: kDoc is 4 there, and 4 here
// is kHasSetByKey, so the wrong constant would return a Bool where a text is expected.
enum ItemsField : int32_t {
    kItemType,
    kHasGetByOrdinal,
    kHasSetByOrdinal,
    kHasGetByKey,
    kHasSetByKey,
    kHasByKey,
    kHasGetByIndices,
    kHasSetByIndices,
    kMultiIndexArity,
    kItemsDoc,
};

Value itemsField(const Value& recv, int32_t field) {
    const auto& im = metadataOf<ItemsMetadata>(recv);
    switch (field) {
    case kItemType:
        return typeOrNull(im.itemType.load(std::memory_order_acquire));
    case kHasGetByOrdinal:
        // The has-fields report whether an accessor is set, without calling it. They describe this
        // record alone.
        return Value::ofBool(static_cast<bool>(im.getByOrdinal));
    case kHasSetByOrdinal:
        return Value::ofBool(static_cast<bool>(im.setByOrdinal));
    case kHasGetByKey:
        return Value::ofBool(static_cast<bool>(im.getByKey));
    case kHasSetByKey:
        return Value::ofBool(static_cast<bool>(im.setByKey));
    case kHasByKey:
        return Value::ofBool(static_cast<bool>(im.hasByKey));
    case kHasGetByIndices:
        return Value::ofBool(static_cast<bool>(im.getByMultiIndex));
    case kHasSetByIndices:
        return Value::ofBool(static_cast<bool>(im.setByMultiIndex));
    case kMultiIndexArity:
        // Returned as stored. Multi-index access also needs this to be at least 1, so
        // hasGetByIndices alone does not show that `@[]` will work.
        return Value::ofInt(im.multiIndexArity);
    default:
        return Value::ofStr(im.doc.get());
    }
}

constexpr MemberRow kItemsMetadataMembers[] = {
    propertyRow("itemType", "Type", itemsField, nullptr, kItemType),
    propertyRow("hasGetByOrdinal", "Bool", itemsField, nullptr, kHasGetByOrdinal),
    propertyRow("hasSetByOrdinal", "Bool", itemsField, nullptr, kHasSetByOrdinal),
    propertyRow("hasGetByKey", "Bool", itemsField, nullptr, kHasGetByKey),
    propertyRow("hasSetByKey", "Bool", itemsField, nullptr, kHasSetByKey),
    propertyRow("hasByKey", "Bool", itemsField, nullptr, kHasByKey),
    propertyRow("hasGetByIndices", "Bool", itemsField, nullptr, kHasGetByIndices),
    propertyRow("hasSetByIndices", "Bool", itemsField, nullptr, kHasSetByIndices),
    propertyRow("multiIndexArity", "Int", itemsField, nullptr, kMultiIndexArity),
    propertyRow("doc", "String", itemsField, setDoc<ItemsMetadata>, kItemsDoc),
};

// Converts nothing: a type passes through unchanged, and a value that is not one faults.
Value coerceTypeOnly(const Value& v) {
    if (!v.as<Type>()) raisef("Type.checkCoerceType: expected *Type, got %T", v);
    return v;
}

} // namespace

// Names the zero and coercion functions itself, whereas the three record types below get theirs
// from pointerRecordType. In all four, the members come from the constant row tables above.
Ref<Type> createTypeType(std::string_view name) {
    return withMembers(makeRef<Type>(std::string(name), &zeroNull, &coerceTypeOnly), kTypeMembers);
}

Ref<Type> createPropertyMetadataType(std::string_view name) {
    return withMembers(pointerRecordType<PropertyMetadata>(name), kPropertyMetadataMembers);
}

Ref<Type> createItemsMetadataType(std::string_view name) {
    return withMembers(pointerRecordType<ItemsMetadata>(name), kItemsMetadataMembers);
}

Ref<Type> createMethodMetadataType(std::string_view name) {
    return withMembers(pointerRecordType<MethodMetadata>(name), kMethodMetadataMembers);
}

} // namespace orvek
