// The collections as a linked library of the core: the creators of the built-in types they
// implement (one line each, in catalog order), the range words, the set words, and the lists
// that the type system hands out.
#include "collections/list_makers.h"
#include "collections/range.h"
#include "collections/set_words.h"
#include "kernel/core_hooks.h"
#include "kernel/linked_library.h"
#include "types/builtin_creators.h"

namespace orvek {

namespace {

// Some creators serve two rows: Float32List and FloatList share createRealListType, and ProtoMap
// and ProtoSet share createBareIntZeroType, so a change to either creator reaches both of its
// types.
constexpr TypeCreatorRow kTypeCreators[] = {
    {BuiltinType::Range, createRangeType},
    {BuiltinType::RangeBy, createRangeByType},
    {BuiltinType::ProtoList, createProtoListType},
    {BuiltinType::List, createListType},
    {BuiltinType::StringList, createStringListType},
    {BuiltinType::AtomicList, createAtomicListType},
    {BuiltinType::AtomicStringList, createAtomicStringListType},
    {BuiltinType::Int8List, createInt8ListType},
    {BuiltinType::Int16List, createInt16ListType},
    {BuiltinType::Int32List, createInt32ListType},
    {BuiltinType::IntList, createIntListType},
    {BuiltinType::ByteList, createByteListType},
    {BuiltinType::Uint16List, createUint16ListType},
    {BuiltinType::Uint32List, createUint32ListType},
    {BuiltinType::UintList, createUintListType},
    {BuiltinType::Float32List, createRealListType},
    {BuiltinType::FloatList, createRealListType},
    {BuiltinType::StringKeyValueList, createStringKeyValueListType},
    {BuiltinType::KeyValue, createKeyValueType},
    {BuiltinType::Map, createMapType},
    {BuiltinType::StringMap, createStringMapType},
    {BuiltinType::ProtoMap, createBareIntZeroType},
    {BuiltinType::ProtoSet, createBareIntZeroType},
    {BuiltinType::Set, createSetType},
    {BuiltinType::StringSet, createStringSetType},
    {BuiltinType::Table, createTableType},
};

// newRange is handed the data stack itself and finishes before the push begins, so the result
// lands on whatever it leaves there.
void opRange(RunCtx& c) {
    c.ds().push(newRange(c.ds()));
}

void opRangeBy(RunCtx& c) {
    c.ds().push(newRangeBy(c.ds()));
}

constexpr OpHandlerRow kOps[] = {
    {Op::Range, opRange},
    {Op::RangeBy, opRangeBy},
};

// The four set words share Op::SetOp and differ only by the number in the second field, so 2
// selects the difference; renumbering a row changes which operation that number runs.
constexpr SubOpHandlerRow kSubOps[] = {
    {Op::SetOp, 0, onDataStack<runSetUnion>},
    {Op::SetOp, 1, onDataStack<runSetIntersect>},
    {Op::SetOp, 2, onDataStack<runSetDifference>},
    {Op::SetOp, 3, onDataStack<runSetSymmetricDifference>},
};

// Fills two core hooks, through which code that knows only the hooks can obtain lists made here.
void installCollections() {
    coreHooks().newListOf = [](std::vector<Value> items) {
        Ref<AnyList> list = newAnyListWithCapacity(static_cast<int32_t>(items.size()));
        // The vector came by value, so its items can be moved out. They are appended in order to a
        // list given capacity only: three items give length 3.
        for (Value& v : items)
            list->append(std::move(v));
        return Value::of(list);
    };
    coreHooks().newByteListOf
        = [](std::string_view bytes) { return Value::of(newByteListFromString(bytes)); };
}

// The fields are positional. The installer is passed as a function and is not called here.
constexpr LinkedLibrary kCollectionsLibrary {
    "collections", Library::Core, kTypeCreators, kOps, kSubOps, installCollections};

} // namespace

// The library object is local to this file, so the macro has to name it here.
ORVEK_LINKED_LIBRARY(kCollectionsLibrary)

} // namespace orvek
