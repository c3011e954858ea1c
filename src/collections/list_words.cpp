// The list words. Each body pops its operands first, then tests its receiver (operands popped
// before a failed test stay popped), runs one list operation and pushes its result. The same
// bodies serve the atomic lists, whose operations take the lock: enqueue converts its value
// before the operation and dequeue, pop and peek convert the item after it, so those
// conversions run outside the lock.
#include "collections/list_words.h"

#include "collections/list_makers.h"
#include "kernel/frame_stacks.h"
#include "kernel/run_loop.h"
#include "kernel/store_room.h"
#include "types/member_table.h"

namespace orvek {

int32_t popDSInt(ValueStack& ds) {
    Value v = ds.pop();
    if (!v.isInt()) raisef("List: expected Int index, got %T", v);
    return v.asInt();
}

namespace {

// The receiver test: a list of exactly the host kind the words were registered for.
template <class L> L& receiverOf(const Value& v) {
    Object* o = v.asObject();
    if (!o || o->kind() != L::kObjectKind) raiseTypeMismatch(L::kHostName, v);
    return *static_cast<L*>(o);
}

int32_t ordinalOf(const Value& i) {
    if (!i.isInt()) raiseTypeMismatch("Int", i);
    return i.asInt();
}

// The words that grow a list hold its guard inside the step, so that a refused step has let
// it go when it is asked for again after a collection (kernel/store_room.h).
template <class L> void wordAppend(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value v = ds(f).pop();
    L& l = receiverOf<L>(p.obj);
    askWithRoom([&] { l.appendFromAny(v); });
}

template <class L> void wordInsertAt(RunFrame& f, const TypeObjPair& p, int32_t) {
    const int32_t i = popDSInt(ds(f));
    Value v = ds(f).pop();
    L& l = receiverOf<L>(p.obj);
    askWithRoom([&] { l.insertAtFromAny(i, v); });
}

template <class L> void wordHasItem(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value v = ds(f).pop();
    const bool found = receiverOf<L>(p.obj).hasItem(v);
    ds(f).push(Value::ofBool(found));
}

template <class L> void wordDeleteItem(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value v = ds(f).pop();
    const bool removed = receiverOf<L>(p.obj).deleteItemFromAny(v);
    ds(f).push(Value::ofBool(removed));
}

template <class L> void wordDeleteAt(RunFrame& f, const TypeObjPair& p, int32_t) {
    const int32_t i = popDSInt(ds(f));
    receiverOf<L>(p.obj).deleteAt(i);
}

template <class L> void wordClear(RunFrame&, const TypeObjPair& p, int32_t) {
    receiverOf<L>(p.obj).clear();
}

template <class L> void wordEnqueue(RunFrame& f, const TypeObjPair& p, int32_t) {
    Value v = ds(f).pop();
    L& l = receiverOf<L>(p.obj);
    auto item = L::Traits::set(v);
    askWithRoom([&] { l.enqueue(item); });
}

// dequeue and pop both take the last item.
template <class L> void wordDequeue(RunFrame& f, const TypeObjPair& p, int32_t) {
    L& l = receiverOf<L>(p.obj);
    ds(f).push(L::Traits::get(l.dequeue()));
}

template <class L> void wordPeek(RunFrame& f, const TypeObjPair& p, int32_t) {
    L& l = receiverOf<L>(p.obj);
    ds(f).push(L::Traits::get(l.peek()));
}

template <class L> void wordDepth(RunFrame& f, const TypeObjPair& p, int32_t) {
    const int32_t n = receiverOf<L>(p.obj).len();
    ds(f).push(Value::ofInt(n));
}

template <class L> Value propertyLen(const Value& recv, int32_t) {
    return Value::ofInt(receiverOf<L>(recv).len());
}

template <class L> void wordShuffle(RunFrame&, const TypeObjPair& p, int32_t) {
    receiverOf<L>(p.obj).shuffle();
}

template <class L> void wordSort(RunFrame&, const TypeObjPair& p, int32_t) {
    receiverOf<L>(p.obj).sort();
}

template <class L>
constexpr MemberRow kListWordRows[] = {
    methodRow("append", wordAppend<L>),
    methodRow("insertAt", wordInsertAt<L>),
    methodRow("hasItem", wordHasItem<L>),
    methodRow("deleteItem", wordDeleteItem<L>),
    methodRow("deleteAt", wordDeleteAt<L>),
    methodRow("clear", wordClear<L>),
    methodRow("enqueue", wordEnqueue<L>),
    methodRow("dequeue", wordDequeue<L>),
    methodRow("push", wordAppend<L>),
    methodRow("pop", wordDequeue<L>),
    methodRow("peek", wordPeek<L>),
    methodRow("depth", wordDepth<L>),
    propertyRow("len", "Int", propertyLen<L>),
    methodRow("shuffle", wordShuffle<L>),
};

template <class L>
constexpr MemberRow kSortRows[] = {
    methodRow("sort", wordSort<L>),
};

void byteListAsString(RunFrame& f, const TypeObjPair& p, int32_t) {
    const ByteList& l = receiverOf<ByteList>(p.obj);
    Value text = askWithRoom([&] {
        return l.withItems([](const std::vector<uint8_t>& bytes) {
            return Value::ofStr(
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        });
    });
    ds(f).push(std::move(text));
}

constexpr MemberRow kByteListRows[] = {
    methodRow("asString", byteListAsString),
};

// add ( value name -- ): refused before anything is popped when either is missing.
void skvAdd(RunFrame& f, const TypeObjPair& p, int32_t) {
    if (ds(f).len() < 2) raise("StringKeyValueList.add: need value and name on DS");
    Value name = ds(f).pop();
    Value v = ds(f).pop();
    StringKeyValueList& l = receiverOf<StringKeyValueList>(p.obj);
    askWithRoom([&] { skvAddFromAny(l, name, v); });
}

constexpr MemberRow kStringKeyValueListRows[] = {
    methodRow("add", skvAdd),
};

template <class L>
constexpr ItemRow kListItemRows[] = {
    getByOrdinalRow([](const Value& r, const Value& i, int32_t) {
        return receiverOf<L>(r).atAsAny(ordinalOf(i));
    }),
    setByOrdinalRow([](const Value& r, const Value& i, const Value& v, int32_t) {
        receiverOf<L>(r).putFromAny(ordinalOf(i), v);
    }),
};

constexpr ItemRow kStringKeyValueListItems[] = {
    getByKeyRow([](const Value& r, const Value& k, int32_t) {
        return skvGet(receiverOf<StringKeyValueList>(r), k);
    }),
    setByKeyRow([](const Value& r, const Value& k, const Value& v, int32_t) {
        StringKeyValueList& l = receiverOf<StringKeyValueList>(r);
        askWithRoom([&] { skvPut(l, k, v); });
    }),
    hasByKeyRow([](const Value& r, const Value& k, int32_t) {
        return skvHas(receiverOf<StringKeyValueList>(r), k);
    }),
};

} // namespace

template <class L> void registerListMembers(Type& t, std::string_view itemTypeName) {
    registerItems(t, itemTypeName, kListItemRows<L>);
    registerMembers(t, kListWordRows<L>);
}

template <class L> void registerOrderedListSort(Type& t) {
    registerMembers(t, kSortRows<L>);
}

void registerByteListAsString(Type& t) {
    registerMembers(t, kByteListRows);
}

void registerStringKeyValueListMembers(Type& t) {
    registerItems(t, "String", kStringKeyValueListItems);
    registerMembers(t, kStringKeyValueListRows);
}

#define ORVEK_LIST_WORDS(L) template void registerListMembers<L>(Type&, std::string_view);
#define ORVEK_ORDERED_LIST_WORDS(L)                                                                \
    ORVEK_LIST_WORDS(L)                                                                            \
    template void registerOrderedListSort<L>(Type&);
ORVEK_LIST_WORDS(AnyList)
ORVEK_LIST_WORDS(AtomicAnyList)
ORVEK_ORDERED_LIST_WORDS(StringList)
ORVEK_ORDERED_LIST_WORDS(AtomicStringList)
ORVEK_ORDERED_LIST_WORDS(Int8List)
ORVEK_ORDERED_LIST_WORDS(Int16List)
ORVEK_ORDERED_LIST_WORDS(Int32List)
ORVEK_ORDERED_LIST_WORDS(IntList)
ORVEK_ORDERED_LIST_WORDS(ByteList)
ORVEK_ORDERED_LIST_WORDS(Uint16List)
ORVEK_ORDERED_LIST_WORDS(Uint32List)
ORVEK_ORDERED_LIST_WORDS(UintList)
ORVEK_ORDERED_LIST_WORDS(Float32List)
#undef ORVEK_ORDERED_LIST_WORDS
#undef ORVEK_LIST_WORDS

} // namespace orvek
