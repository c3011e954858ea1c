// Methods written in the language: a colon definition named Type#method or Type##method
// becomes a member of the type instead of a dictionary word.
#pragma once

#include "kernel/error.h"

#include <string>

namespace orvek {

class CompilerState;
class RunProvider;
class Type;
class Word;
class MethodMetadata;
class RunFrame;
struct TypeObjPair;

struct OrvekMethodHeader {
    std::string typeName;
    std::string methodName;
    bool isClass = false;
    bool isMethod = false;
};

Error parseOrvekMethodHeader(std::string_view name, OrvekMethodHeader& h);
Error prepareOrvekMethodTearOff(
    CompilerState& cs, RunProvider* rp, std::string_view wordName, const OrvekMethodHeader& h);
Error bootstrapFinalizeOrvekMethodTearOff(CompilerState& cs, Word* w);
// The method's body is the colon code at the module and entry; madeMask is the mask its word
// was made under, restrict the bits its word carries (those of what its body reaches).
MethodMetadata* registerOrvekMethodMeta(Type* t, std::string_view methodName, int32_t module,
    int32_t code, std::string doc, bool isClass, uint32_t madeMask = 0, uint32_t restrict = 0);
// The call of a language-written method: the receiver goes to the object stack and the run
// nests into the body (or, on a step that must not nest, interrupts into it).
void callOrvekMethod(const MethodMetadata& mm, RunFrame& frame, const TypeObjPair& pair);
// Registers an existing colon word as an instance method of the type, named by the part of
// the word's name after its last "#".
MethodMetadata* registerOrvekMethodFromWord(Type* t, Word* w);
// The part of a word's name after its last "#", or the whole name when it has none.
std::string exposedMethodNameFromWord(const Word* w);
// Marks the type's language-written methods forgotten; their calls then fault.
void poisonForgottenOrvekMethods(Type* t);

} // namespace orvek
