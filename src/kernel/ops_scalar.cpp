// The rules every scalar operator shares: how two operands are classified, how two numbers
// of different kinds meet, the matching zero of the zero-compares and the truth value.
#include "kernel/axiom_table.h"
#include "kernel/error.h"
#include "kernel/ops.h"

namespace orvek {

namespace {

bool hasTruthAsNumber(const Value& v) {
    return v.isNumeric() || v.isBool();
}

// The conversion rounds to nearest, ties to even, so 2^24 + 1 becomes 2^24; a Uint converts
// by its unsigned value.
float integralToFloat(const Value& v) {
    return v.isInt() ? static_cast<float>(v.asInt()) : static_cast<float>(v.asUint());
}

} // namespace

bool compareOperandFamily(const Value& a, const Value& b, OperandFamily& family) {
    if (a.isStr() || b.isStr()) {
        family = OperandFamily::Text;
        return a.isStr() && b.isStr();
    }
    if (a.isNumeric() && b.isNumeric()) {
        family = OperandFamily::Numeric;
        return true;
    }
    family = OperandFamily::Truth;
    return hasTruthAsNumber(a) && hasTruthAsNumber(b);
}

void promoteNumericPair(Value& a, Value& b, int32_t opcode) {
    if (!a.isNumeric() || !b.isNumeric()) {
        raisef("Invalid type pair for dyadic arith op %s: a:%T, b:%T", opCodeName(opcode), a, b);
    }
    if (a.tag() == b.tag()) return;
    if (a.isFloat()) {
        b = Value::ofFloat(integralToFloat(b));
    } else if (b.isFloat()) {
        a = Value::ofFloat(integralToFloat(a));
    } else {
        raisef("mixed Int/Uint not allowed for dyadic op %s: a:%T, b:%T", opCodeName(opcode), a, b);
    }
}

// A Uint or Float top must never meet an Int zero, which would be a mixed or promoted pair.
void pushZeroMatchingNumericTOS(ValueStack& s) {
    const Tag top = s.peek().tag();
    if (top == Tag::Float) {
        s.push(Value::ofFloat(0.0f));
    } else if (top == Tag::Uint) {
        s.push(Value::ofUint(0));
    } else {
        s.push(Value::ofInt(0));
    }
}

bool anyToTruthy(const Value& v) {
    switch (v.tag()) {
    case Tag::Bool:
        return v.asBool();
    case Tag::Int:
        return v.asInt() != 0;
    case Tag::Uint:
        return v.asUint() != 0;
    // IEEE comparison makes -0.0 false and NaN true.
    case Tag::Float:
        return v.asFloat() != 0.0f;
    case Tag::String:
        return !v.asStr().empty();
    case Tag::Null:
    case Tag::Object:
        break;
    }
    raisef("value is not Truthy: %T", v);
}

void raiseNotAnOperatorOpcode(int32_t opcode) {
    raisef("Invalid opcode: %s", opCodeName(opcode));
}

} // namespace orvek
