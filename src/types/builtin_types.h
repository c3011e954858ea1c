// The built-in language types: one ordered list fixes their catalog order, and each
// context's type words follow its catalog.
#pragma once

namespace orvek {

class DictionaryContext;
class Type;

// Registers every built-in type in the process-wide registrar, once, in catalog order: the
// core's types, the resolution of their pending names, then the hardware layer's types.
void registerBuiltinTypes();
// Adds one type word per type of the context's own registrar, in catalog order.
void registerTypeWords(DictionaryContext* dc);
void addTypeDictionaryWord(DictionaryContext* dc, Type* t);

} // namespace orvek
