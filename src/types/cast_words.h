// The cast words: sub-operations of opcode 170, registered when the type system is installed.
#pragma once

namespace orvek {

void registerCastOps();

} // namespace orvek
