// Checked arguments of native operations and members: each pop takes a value from the stack
// and faults with the system's message when it is not of the kind wanted, so no handler reads
// a value as a kind it is not. Every library's native members use these, never a bare asInt.
#pragma once

#include "kernel/error.h"
#include "kernel/stack.h"
#include "kernel/value.h"

#include <string>
#include <string_view>

namespace orvek {

// The operators' message: "type mismatch: expected %s, got %T".
[[noreturn]] void raiseTypeMismatch(std::string_view want, const Value& got);
// The members' message, naming the member as written ("Point.new"): "%s: want %s, got %T".
[[noreturn]] void raiseArgMismatch(std::string_view who, std::string_view want, const Value& got);

// Operands of the axioms, with the operators' message ("int", "string").
int32_t popInt(ValueStack& s);
std::string popString(ValueStack& s);
Value popValue(ValueStack& s);

// Arguments of native members and library words, with the members' message. An empty stack
// faults as every pop does ("Stack underflow: ds").
int32_t popIntArg(ValueStack& s, std::string_view who);
uint32_t popUintArg(ValueStack& s, std::string_view who);
float popFloatArg(ValueStack& s, std::string_view who);
bool popBoolArg(ValueStack& s, std::string_view who);
std::string popStringArg(ValueStack& s, std::string_view who);

// A record of exactly the class T (or one derived from it); want is its language name.
template <class T> Ref<T> popObjectArg(ValueStack& s, std::string_view who, std::string_view want) {
    Value v = s.pop();
    T* p = v.as<T>();
    if (!p) raiseArgMismatch(who, want, v);
    return Ref<T>(p);
}

} // namespace orvek
