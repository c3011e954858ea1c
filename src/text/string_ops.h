// The string words: sub-operations of opcode 168, registered when the text library is
// installed.
#pragma once

namespace orvek {

void registerStrOps();

} // namespace orvek
