// Invocation by kind: the one entry through which a member operation reaches the type of
// its receiver, with operands popped from the data stack and results pushed there.
#pragma once

#include "kernel/stack.h"
#include "types/type.h"

namespace orvek {

namespace InvokeKind {
inline constexpr int32_t GetByOrdinal = 0;
inline constexpr int32_t SetByOrdinal = 1;
inline constexpr int32_t GetByKey = 2;
inline constexpr int32_t SetByKey = 3;
inline constexpr int32_t HasByKey = 4;
inline constexpr int32_t GetByMultiIndex = 5;
inline constexpr int32_t SetByMultiIndex = 6;
inline constexpr int32_t GetProperty = 7;
inline constexpr int32_t SetProperty = 8;
inline constexpr int32_t CallMethod = 9;
inline constexpr int32_t GetClassProperty = 10;
inline constexpr int32_t SetClassProperty = 11;
inline constexpr int32_t CallClassMethod = 12;
} // namespace InvokeKind

// Type.Invoke: kinds 7 to 12 pop their member name first. The context stack is passed
// through for the members' sake and never used for operands.
void typeInvoke(Type* t, RunFrame* frame, ValueStack* cs, const TypeObjPair& pair, int32_t kind);
// Type.InvokeNamed: kinds 7 to 12 with a name the caller already holds.
void typeInvokeNamed(Type* t, RunFrame* frame, ValueStack* cs, const TypeObjPair& pair,
    int32_t kind, std::string_view name);
// Type.InvokeNamed for native code that reads what the member leaves on the stacks: a method
// written in the language runs to its end, as a nested run, before this returns. Through the
// run's own frame such a body runs only after the calling operation has returned, which is
// right only where the call is that operation's last act.
void typeInvokeNamedNow(
    Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t kind, std::string_view name);
// `@[]` (isSet false) and `![]` on a receiver left where it lies: a stack slot below the
// operands, which the operation does not pop. The accessors are native and leave the stacks
// alone, so the slot holds the receiver until the operation ends.
void typeInvokeMultiIndex(const Type* t, RunFrame* frame, const Value& receiver, bool isSet);
// The same with the items metadata the caller already found on the receiver's type and whose
// accessor and arity it checked (matrix loops run this on every cell).
void itemsInvokeMultiIndex(
    const Type& t, const ItemsMetadata& im, RunFrame& frame, const Value& receiver, bool isSet);
// The short form of a two-index accessor (member_metadata.h), when the items record has one
// and the data stack holds the operands with two Int indexes on top: true when it did the
// whole access, with the operands dropped (and the item left in their place, for `@[]`);
// false having changed nothing, for the accessor itself to run.
inline bool itemsAtInts(
    const ItemsMetadata& im, ValueStack& ds, const Value& receiver, bool isSet) {
    if (im.multiIndexArity != 2 || ds.len() < (isSet ? 3 : 2)) return false;
    const Value& r = ds.fromTopUnchecked(1);
    const Value& c = ds.fromTopUnchecked(0);
    if (!r.isInt() || !c.isInt()) return false;
    if (isSet) {
        if (!im.setAtInts || !im.setAtInts(receiver, r.asInt(), c.asInt(), ds.fromTopUnchecked(2)))
            return false;
        // The indexes hold no reference; only the value may.
        ds.fromTopUnchecked(0).emptyScalarSlot();
        ds.fromTopUnchecked(1).emptyScalarSlot();
        ds.fromTopUnchecked(2) = Value();
        ds.setLenUnchecked(ds.len() - 3);
        return true;
    }
    Value got;
    if (!im.getAtInts || !im.getAtInts(receiver, r.asInt(), c.asInt(), got)) return false;
    ds.fromTopUnchecked(0).emptyScalarSlot();
    ds.fromTopUnchecked(1).emptyScalarSlot();
    ds.setLenUnchecked(ds.len() - 1);
    ds.topUnchecked().moveIntoEmpty(std::move(got));
    return true;
}
// Type.InvokeByKind: dispatch id 2 reads and id 3 writes the item at an index already popped.
void typeInvokeByKind(Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t id, int32_t index);

// The items metadata of the type or its nearest ancestor, or a fault naming the type.
ItemsMetadata* requireItemsMetadata(const Type* t);
// Pops a member name. The popped String is kept in `holder`, which the name views.
std::string_view popNameFromStack(ValueStack& s, Value& holder);

} // namespace orvek
