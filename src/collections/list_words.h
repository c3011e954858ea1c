// The list words: the members that every list type but StringKeyValueList carries, bound to
// one host list kind each, and the members of StringKeyValueList.
#pragma once

#include "kernel/stack.h"

#include <string_view>

namespace orvek {

class Type;

// Pops an index operand: an Int, else the fault "List: expected Int index, got %T".
int32_t popDSInt(ValueStack& ds);

// Registers, in this order: items by Int ordinal (with the item type named), append,
// insertAt, hasItem, deleteItem, deleteAt, clear, enqueue, dequeue, push, pop, peek, depth, the
// read-only property len, and shuffle. L is the host list the words accept: a List or an
// AtomicList of one element kind (whose words then run each operation under its lock).
template <class L> void registerListMembers(Type& t, std::string_view itemTypeName);
// sort, ascending by the element kind's own order.
template <class L> void registerOrderedListSort(Type& t);
// ByteList's asString.
void registerByteListAsString(Type& t);
// StringKeyValueList: items by key (get, set, has) and add.
void registerStringKeyValueListMembers(Type& t);

} // namespace orvek
