// The sixteen list types: ProtoList, List, StringList, the two atomic lists, the eight integral
// and two real lists, and StringKeyValueList, each with its parent, adapter, words and the
// class methods new, newWithCapacity and newWithLen.
#include "collections/list_makers.h"
#include "collections/list_words.h"
#include "kernel/run_loop.h"
#include "kernel/store_room.h"
#include "types/builtin_creators.h"
#include "types/creator_support.h"
#include "types/member_table.h"
#include "types/type_registrar.h"

#include <array>
#include <atomic>

namespace orvek {

namespace {

// The names a list type's class methods bind and fault with.
struct ListFamily {
    std::string_view typeName;
    std::string_view capacityWho;
    std::string_view lenWho;
};

enum Family : int32_t { AnyFamily, StringFamily, AtomicAnyFamily, AtomicStringFamily, SkvFamily };

constexpr ListFamily kNamedFamilies[] = {
    {"List", "List.NewAnyListWithCapacity", "List.NewAnyListWithLen"},
    {"StringList", "StringList.NewStringListWithCapacity", "StringList.NewStringListWithLen"},
    {"AtomicList", "AtomicList.NewAtomicAnyListWithCapacity", "AtomicList.NewAtomicAnyListWithLen"},
    {"AtomicStringList", "AtomicStringList.NewAtomicStringListWithCapacity",
        "AtomicStringList.NewAtomicStringListWithLen"},
    {"StringKeyValueList", "StringKeyValueList.NewStringKeyValueListWithCapacity",
        "StringKeyValueList.NewStringKeyValueListWithLen"},
};

// The numeric lists fault with their own type name, after the named families.
constexpr std::string_view kNumericNames[] = {"Int8List", "Int16List", "Int32List", "IntList",
    "ByteList", "Uint16List", "Uint32List", "UintList", "Float32List", "FloatList"};
constexpr int32_t kNumericBase = static_cast<int32_t>(std::size(kNamedFamilies));

ListFamily familyOf(int32_t code) {
    if (code < kNumericBase) return kNamedFamilies[code];
    const std::string_view name = kNumericNames[code - kNumericBase];
    return {name, name, name};
}

// The built-in list types are made once and never go away, so each family's is looked up by
// name once.
Type* familyType(int32_t code, const ListFamily& fam) {
    static std::array<std::atomic<Type*>, std::size(kNamedFamilies) + std::size(kNumericNames)>
        types {};
    std::atomic<Type*>& slot = types[static_cast<size_t>(code)];
    Type* t = slot.load(std::memory_order_acquire);
    if (!t) {
        t = listTypeNamed(fam.typeName);
        if (t) slot.store(t, std::memory_order_release);
    }
    return t;
}

int32_t numericFamily(std::string_view name) {
    for (int32_t i = 0; i < static_cast<int32_t>(std::size(kNumericNames)); i++) {
        if (kNumericNames[i] == name) return kNumericBase + i;
    }
    raisef("list types: %s is no numeric list", name);
}

int32_t popCount(ValueStack& ds) {
    Value n = ds.pop();
    if (!n.isInt()) raiseTypeMismatch("Int", n);
    return n.asInt();
}

template <class L> void classNew(RunFrame& f, const TypeObjPair&, int32_t code) {
    const ListFamily fam = familyOf(code);
    f.rp->dataStack.push(
        Value::of(L::withCapacity(familyType(code, fam), 0, fam.capacityWho)));
}

// The bytes of n items, which the words make in a StoreRoom (kernel/store_room.h), holding no
// lock: garbage cycles may hold the memory they need.
template <class L> uint64_t itemBytes(int32_t n) {
    return static_cast<uint64_t>(std::max(n, 0)) * sizeof(typename L::Item);
}

template <class L> void classNewWithCapacity(RunFrame& f, const TypeObjPair&, int32_t code) {
    const int32_t n = popCount(f.rp->dataStack);
    const ListFamily fam = familyOf(code);
    const StoreRoom room(itemBytes<L>(n));
    f.rp->dataStack.push(
        Value::of(L::withCapacity(familyType(code, fam), n, fam.capacityWho)));
}

template <class L> void classNewWithLen(RunFrame& f, const TypeObjPair&, int32_t code) {
    const int32_t n = popCount(f.rp->dataStack);
    const ListFamily fam = familyOf(code);
    const StoreRoom room(itemBytes<L>(n));
    f.rp->dataStack.push(Value::of(L::withLen(familyType(code, fam), n, fam.lenWho)));
}

template <class L> void registerClassMethods(Type& t, int32_t family) {
    const std::array<MemberRow, 3> rows = {
        classMethodRow("new", classNew<L>, family),
        classMethodRow("newWithCapacity", classNewWithCapacity<L>, family),
        classMethodRow("newWithLen", classNewWithLen<L>, family),
    };
    registerMembers(t, rows);
}

// A new list at every read: one list shared by every reader would carry what one program
// appends into every other that reads it.
Value emptyList(const Value&, int32_t) {
    return Value::of(newAnyListWithCapacity(0));
}

constexpr MemberRow kListClassRows[] = {
    classPropertyRow("empty", "List", emptyList),
};

// Nothing names ProtoList as a declared type; null and lists of every kind pass its check.
CheckCoerceFn protoListCoerce(std::string_view typeName) {
    return [name = std::string(typeName)](const Value& v) -> Value {
        if (v.isNull() || (v.asObject() && isListObject(v.asObject()))) return v;
        raisef("%s.checkCoerceType: expected %s or nil, got %T", name, name, v);
    };
}

void setParentNamed(Type& t, std::string_view parent) {
    setParent(&t, getTypeRegistrar().get(parent));
}

template <class L>
Ref<Type> orderedListType(std::string_view name, std::string_view itemType, int32_t family) {
    Ref<Type> t = pointerRecordType<L>(name);
    setParentNamed(*t, "ProtoList");
    registerListMembers<L>(*t, itemType);
    registerOrderedListSort<L>(*t);
    registerClassMethods<L>(*t, family);
    return t;
}

template <class L> Ref<Type> integralListType(std::string_view name) {
    return orderedListType<L>(name, "Int", numericFamily(name));
}

} // namespace

// The one method of ProtoList, sort, is declared without a body: it is what a list type that
// has no sort of its own finds, and calling it faults with "nil call".
Ref<Type> createProtoListType(std::string_view name) {
    auto t = makeRef<Type>(std::string(name), &zeroInt, protoListCoerce(name));
    auto sort = makeRef<MethodMetadata>();
    sort->name = "sort";
    t->addMethod("sort", std::move(sort));
    return t;
}

Ref<Type> createListType(std::string_view name) {
    Ref<Type> t = pointerRecordType<AnyList>(name);
    registerListMembers<AnyList>(*t, "Any");
    registerMembers(*t, kListClassRows);
    registerClassMethods<AnyList>(*t, AnyFamily);
    addClassResolution(t.get(), "ProtoList");
    return t;
}

Ref<Type> createStringListType(std::string_view name) {
    return orderedListType<StringList>(name, "String", StringFamily);
}

Ref<Type> createAtomicListType(std::string_view name) {
    Ref<Type> t = pointerRecordType<AtomicAnyList>(name);
    setParentNamed(*t, "List");
    registerListMembers<AtomicAnyList>(*t, "Any");
    registerClassMethods<AtomicAnyList>(*t, AtomicAnyFamily);
    return t;
}

Ref<Type> createAtomicStringListType(std::string_view name) {
    Ref<Type> t = pointerRecordType<AtomicStringList>(name);
    setParentNamed(*t, "StringList");
    registerListMembers<AtomicStringList>(*t, "String");
    registerOrderedListSort<AtomicStringList>(*t);
    registerClassMethods<AtomicStringList>(*t, AtomicStringFamily);
    return t;
}

Ref<Type> createInt8ListType(std::string_view name) {
    return integralListType<Int8List>(name);
}
Ref<Type> createInt16ListType(std::string_view name) {
    return integralListType<Int16List>(name);
}
Ref<Type> createInt32ListType(std::string_view name) {
    return integralListType<Int32List>(name);
}
Ref<Type> createIntListType(std::string_view name) {
    return integralListType<IntList>(name);
}
Ref<Type> createByteListType(std::string_view name) {
    Ref<Type> t = integralListType<ByteList>(name);
    registerByteListAsString(*t);
    return t;
}
Ref<Type> createUint16ListType(std::string_view name) {
    return integralListType<Uint16List>(name);
}
Ref<Type> createUint32ListType(std::string_view name) {
    return integralListType<Uint32List>(name);
}
Ref<Type> createUintListType(std::string_view name) {
    return integralListType<UintList>(name);
}

// Float32List and FloatList hold one host kind, so each admits the other's lists.
Ref<Type> createRealListType(std::string_view name) {
    return orderedListType<Float32List>(name, "Float", numericFamily(name));
}

Ref<Type> createStringKeyValueListType(std::string_view name) {
    Ref<Type> t = pointerRecordType<StringKeyValueList>(name);
    setParentNamed(*t, "ProtoList");
    registerStringKeyValueListMembers(*t);
    registerClassMethods<StringKeyValueList>(*t, SkvFamily);
    return t;
}

} // namespace orvek
