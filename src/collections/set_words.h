// The handlers of the set words (opcode 191): union, intersect, difference and symmetric
// difference of two sets of one kind.
#pragma once

#include "kernel/stack.h"

namespace orvek {

void runSetUnion(ValueStack& s);
void runSetIntersect(ValueStack& s);
void runSetDifference(ValueStack& s);
void runSetSymmetricDifference(ValueStack& s);

} // namespace orvek
