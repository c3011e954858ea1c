// The checked pops and their two messages.
#include "kernel/arg_checks.h"

namespace orvek {

// Takes typed values off a ValueStack: the typed pops remove the top value, test its kind and read
// it only once the test has passed. A failed test ends in one of the two raise functions, which
// never return. By then the value is already off the stack, so code that handles the fault does
// not find it there.
void raiseTypeMismatch(std::string_view want, const Value& got) {
    raisef("type mismatch: expected %s, got %T", want, got);
}

void raiseArgMismatch(std::string_view who, std::string_view want, const Value& got) {
    raisef("%s: want %s, got %T", who, want, got);
}

int32_t popInt(ValueStack& s) {
    Value v = s.pop();
    if (!v.isInt()) raiseTypeMismatch("int", v);
    return v.asInt();
}

std::string popString(ValueStack& s) {
    Value v = s.pop();
    if (!v.isStr()) raiseTypeMismatch("string", v);
    // The text is copied into a string of its own, because v ends with this call.
    return std::string(v.asStr());
}

Value popValue(ValueStack& s) {
    return s.pop();
}

int32_t popIntArg(ValueStack& s, std::string_view who) {
    Value v = s.pop();
    if (!v.isInt()) raiseArgMismatch(who, "Int", v);
    return v.asInt();
}

uint32_t popUintArg(ValueStack& s, std::string_view who) {
    Value v = s.pop();
    if (!v.isUint()) raiseArgMismatch(who, "Uint", v);
    return v.asUint();
}

float popFloatArg(ValueStack& s, std::string_view who) {
    Value v = s.pop();
    if (!v.isFloat()) raiseArgMismatch(who, "Float", v);
    return v.asFloat();
}

bool popBoolArg(ValueStack& s, std::string_view who) {
    Value v = s.pop();
    if (!v.isBool()) raiseArgMismatch(who, "Bool", v);
    return v.asBool();
}

std::string popStringArg(ValueStack& s, std::string_view who) {
    Value v = s.pop();
    if (!v.isStr()) raiseArgMismatch(who, "String", v);
    return std::string(v.asStr());
}

} // namespace orvek
