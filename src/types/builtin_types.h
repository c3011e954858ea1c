// The built-in language types: one ordered list fixes their catalog order, and each
// context's type words follow its catalog.
#pragma once

#include "kernel/word.h"

namespace orvek {

class DictionaryContext;
class Type;

// Registers every built-in type in the process-wide registrar, once, in catalog order: the
// core's types, the resolution of their pending names, then the hardware layer's types and
// the resolution of theirs.
void registerBuiltinTypes();
// Adds one type word per type of the context's own registrar, in catalog order.
void registerTypeWords(DictionaryContext* dc);
void addTypeDictionaryWord(DictionaryContext* dc, Type* t);
// The word of a type: an axiom word of opcode 142 whose sub-code is the type's address.
Ref<Word> newTypeWord(Type* type, ModuleID module);

} // namespace orvek
