// The host constructors of the list types: each binds the language type registered under its
// name and names itself in its faults. Host code that hands lists to language code uses these.
#pragma once

#include "collections/atomic_list.h"

namespace orvek {

// The type registered under the name in the process-wide registrar, or none.
Type* listTypeNamed(std::string_view name);

Ref<AnyList> newAnyListWithCapacity(int32_t n);
Ref<AnyList> newAnyListWithLen(int32_t n);

Ref<StringList> newStringList();
Ref<StringList> newStringListWithCapacity(int32_t n);
Ref<StringList> newStringListWithLen(int32_t n);
// Binds a text list that host code filled itself to the type StringList; more texts than a
// list may count are refused, naming StringList.
Ref<StringList> initNewStringList(std::vector<Value> texts);

// The numeric lists of a type name ("ByteList", "FloatList", ...), whose faults read
// "%s: capacity must be >= 0" with that name.
template <ElemKind K> Ref<List<K>> newNumericList(std::string_view typeName, int32_t n) {
    return List<K>::withCapacity(listTypeNamed(typeName), n, typeName);
}
template <ElemKind K> Ref<List<K>> newNumericListWithLen(std::string_view typeName, int32_t n) {
    return List<K>::withLen(listTypeNamed(typeName), n, typeName);
}
// A ByteList holding a copy of the text's bytes, as they are, or holding the bytes host code
// made; more bytes than a list may count are refused, naming ByteList.
Ref<ByteList> newByteListFromString(std::string_view text);
Ref<ByteList> newByteListOf(std::vector<uint8_t> bytes);

Ref<AtomicAnyList> newAtomicAnyListWithCapacity(int32_t n);
Ref<AtomicAnyList> newAtomicAnyListWithLen(int32_t n);
Ref<AtomicStringList> newAtomicStringListWithCapacity(int32_t n);
Ref<AtomicStringList> newAtomicStringListWithLen(int32_t n);

Ref<StringKeyValueList> newStringKeyValueListWithCapacity(int32_t n);
Ref<StringKeyValueList> newStringKeyValueListWithLen(int32_t n);

// The key look-ups of a string key-value list: exact, case-sensitive, from the first pair.
// Keys and values given as language values must be Strings.
Value coerceStringForSKV(const Value& v);
Value skvGet(const StringKeyValueList& l, const Value& key);
bool skvHas(const StringKeyValueList& l, const Value& key);
// Replaces the value of the first pair with the key, or appends the pair, in one step.
void skvPut(StringKeyValueList& l, const Value& key, const Value& value);
void skvAddFromAny(StringKeyValueList& l, const Value& key, const Value& value);

} // namespace orvek
