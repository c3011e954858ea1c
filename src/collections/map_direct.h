// The item words by key on a map (@{}, !{} and ?{}), reached without the general member
// dispatch: each runs the very operation that the map type's own accessor runs; anything else
// is left to the general dispatch.
#pragma once

#include "kernel/stack.h"

namespace orvek {

class RunFrame;

// Runs the item word of the invoke kind on the receiver of the armed context stack and
// answers true; or answers false, having done nothing, for any other receiver, operand or
// stack shape, so that the general dispatch runs with its faults.
bool runMapItemsDirect(RunFrame& frame, ValueStack& cs, int32_t invokeKind);

} // namespace orvek
