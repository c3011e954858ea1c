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
// Type.InvokeByKind: dispatch id 2 reads and id 3 writes the item at an index already popped.
void typeInvokeByKind(Type* t, RunFrame* frame, const TypeObjPair& pair, int32_t id, int32_t index);

// The items metadata of the type or its nearest ancestor, or a fault naming the type.
ItemsMetadata* requireItemsMetadata(const Type* t);
// Pops a member name. The popped String is kept in `holder`, which the name views.
std::string_view popNameFromStack(ValueStack& s, Value& holder);

} // namespace orvek
