// The named host constructors of the list types and the key look-ups of the string key-value
// list.
#include "collections/list_makers.h"

#include "types/type_registrar.h"

namespace orvek {

Type* listTypeNamed(std::string_view name) {
    return getTypeRegistrar().get(name);
}

Ref<AnyList> newAnyListWithCapacity(int32_t n) {
    return AnyList::withCapacity(listTypeNamed("List"), n, "List.NewAnyListWithCapacity");
}

Ref<AnyList> newAnyListWithLen(int32_t n) {
    return AnyList::withLen(listTypeNamed("List"), n, "List.NewAnyListWithLen");
}

Ref<StringList> newStringList() {
    return newStringListWithCapacity(0);
}

Ref<StringList> newStringListWithCapacity(int32_t n) {
    return StringList::withCapacity(
        listTypeNamed("StringList"), n, "StringList.NewStringListWithCapacity");
}

Ref<StringList> newStringListWithLen(int32_t n) {
    return StringList::withLen(listTypeNamed("StringList"), n, "StringList.NewStringListWithLen");
}

Ref<StringList> initNewStringList(std::vector<Value> texts) {
    checkItemCount(texts.size(), "StringList");
    auto l = makeRef<StringList>(listTypeNamed("StringList"));
    l->items() = std::move(texts);
    return l;
}

// The bytes are there already, so only the bound of a length applies, not the bound of what a
// constructor may ask for up front.
Ref<ByteList> newByteListFromString(std::string_view text) {
    checkItemCount(text.size(), "ByteList");
    Ref<ByteList> l = newNumericList<ElemKind::Byte>("ByteList", 0);
    l->items().assign(text.begin(), text.end());
    return l;
}

Ref<ByteList> newByteListOf(std::vector<uint8_t> bytes) {
    checkItemCount(bytes.size(), "ByteList");
    Ref<ByteList> l = newNumericList<ElemKind::Byte>("ByteList", 0);
    l->items() = std::move(bytes);
    return l;
}

Ref<AtomicAnyList> newAtomicAnyListWithCapacity(int32_t n) {
    return AtomicAnyList::withCapacity(
        listTypeNamed("AtomicList"), n, "AtomicList.NewAtomicAnyListWithCapacity");
}

Ref<AtomicAnyList> newAtomicAnyListWithLen(int32_t n) {
    return AtomicAnyList::withLen(
        listTypeNamed("AtomicList"), n, "AtomicList.NewAtomicAnyListWithLen");
}

Ref<AtomicStringList> newAtomicStringListWithCapacity(int32_t n) {
    return AtomicStringList::withCapacity(
        listTypeNamed("AtomicStringList"), n, "AtomicStringList.NewAtomicStringListWithCapacity");
}

Ref<AtomicStringList> newAtomicStringListWithLen(int32_t n) {
    return AtomicStringList::withLen(
        listTypeNamed("AtomicStringList"), n, "AtomicStringList.NewAtomicStringListWithLen");
}

Ref<StringKeyValueList> newStringKeyValueListWithCapacity(int32_t n) {
    return StringKeyValueList::withCapacity(listTypeNamed("StringKeyValueList"), n,
        "StringKeyValueList.NewStringKeyValueListWithCapacity");
}

Ref<StringKeyValueList> newStringKeyValueListWithLen(int32_t n) {
    return StringKeyValueList::withLen(
        listTypeNamed("StringKeyValueList"), n, "StringKeyValueList.NewStringKeyValueListWithLen");
}

Value coerceStringForSKV(const Value& v) {
    if (!v.isStr()) raisef("StringKeyValueList: expected String, got %T", v);
    return v;
}

namespace {

// The first pair with the key among the items, const or not as they are; the caller holds
// the list's guard.
template <class V> auto* findPair(V& items, std::string_view key) {
    for (auto& p : items) {
        if (p.key.asStr() == key) return &p;
    }
    return static_cast<decltype(&items.front())>(nullptr);
}

} // namespace

Value skvGet(const StringKeyValueList& l, const Value& key) {
    const Value k = coerceStringForSKV(key);
    Value found;
    const bool has = l.withItems([&](const std::vector<TextPair>& items) {
        const auto* p = findPair(items, k.asStr());
        if (p) found = p->value;
        return p != nullptr;
    });
    if (!has) raisef("StringKeyValueList.Get: key %q not found", k.asStr());
    return found;
}

bool skvHas(const StringKeyValueList& l, const Value& key) {
    const Value k = coerceStringForSKV(key);
    return l.withItems(
        [&](const std::vector<TextPair>& items) { return findPair(items, k.asStr()) != nullptr; });
}

void skvPut(StringKeyValueList& l, const Value& key, const Value& value) {
    const Value k = coerceStringForSKV(key);
    const Value v = coerceStringForSKV(value);
    // The look-up and the append are one step, so two threads that store one new key add
    // one pair; the value replaced is released after the guard.
    Value replaced = v;
    l.updateOrAppend(
        [&](std::vector<TextPair>& items) {
            auto* p = findPair(items, k.asStr());
            if (p) std::swap(p->value, replaced);
            return p != nullptr;
        },
        {k, v});
}

void skvAddFromAny(StringKeyValueList& l, const Value& key, const Value& value) {
    const Value k = coerceStringForSKV(key);
    l.append({k, coerceStringForSKV(value)});
}

} // namespace orvek
