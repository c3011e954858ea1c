// The handlers of the set words (opcode 191): union, intersect, difference and symmetric
// difference of two sets of one kind.
#pragma once

namespace orvek {

void registerSetOps();

} // namespace orvek
