// Member dispatch: the run-loop side of every member access that names its operation
// (type-member dispatch, native invoke and the collection operators), and the reference
// words `@`, `!` and `^`.
#pragma once

#include "kernel/stack.h"
#include "types/type.h"

namespace orvek {

class RunProvider;

// Where the receiver lies on the context stack.
namespace ReceiverLayout {
inline constexpr int32_t Top = 0;
// At depth N on the data stack, N being the operand count; the top on any other stack.
inline constexpr int32_t BelowOperands = 1;
// The first value from the bottom of the data stack that is no member reference.
inline constexpr int32_t StackBottom = 2;
// The first value from the top that is no member reference.
inline constexpr int32_t TopmostValue = 3;
} // namespace ReceiverLayout

// Finds the receiver (it is never popped) and pairs it with its type.
TypeObjPair pairFromCS(RunProvider* rp, ValueStack* cs, int32_t layout, int32_t n);

void runTypeMemberDispatchOpcode(RunFrame& frame, ValueStack& cs, int32_t dispatchId);
void runNativeInvokeOpcode(RunFrame& frame, ValueStack& cs, int32_t invokeKind);
// The collection operators: kind 0 `@()` to 6 `![]` with the operand count on the data stack.
void runCollectionOp(RunFrame& frame, ValueStack& cs, int32_t kind, int32_t n);
void runAtMulti(RunFrame& frame, ValueStack& cs);
void runBangMulti(RunFrame& frame, ValueStack& cs);
// The operand count of `@[]` or `![]` from the arity of the nearest multi-index receiver.
int32_t peekMultiIndexOperandCount(RunFrame& frame, ValueStack& cs, bool isSet);

void runFetch(RunFrame& frame, ValueStack& cs);
void runStore(RunFrame& frame, ValueStack& cs);
void runMethodInvoke(RunFrame& frame, ValueStack& cs);

} // namespace orvek
