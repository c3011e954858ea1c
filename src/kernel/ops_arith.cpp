// The arithmetic operators + - * / and the monadic abs and neg. Integers wrap at 32 bits,
// so every integer sum, difference and product is computed on unsigned patterns.
#include "kernel/axiom_table.h"
#include "kernel/error.h"
#include "kernel/ops.h"

#include <cmath>

namespace orvek {

namespace {

// Sum, difference and product of one kind. On unsigned 32-bit patterns they wrap, and two's
// complement makes the wrapped pattern the same for Int and Uint operands.
template <class T> T applyArith(int32_t opcode, T a, T b) {
    switch (opcode) {
    case op(Op::Add):
        return a + b;
    case op(Op::Sub):
        return a - b;
    case op(Op::Mul):
        return a * b;
    default:
        raiseNotAnOperatorOpcode(opcode);
    }
}

// The operands share one numeric kind after promotion. IEEE 754 gives +Inf, -Inf or NaN for
// a zero Float divisor, which is no fault.
Value arithOf(int32_t opcode, const Value& a, const Value& b) {
    if (opcode == op(Op::Div)) {
        return a.isFloat() ? Value::ofFloat(a.asFloat() / b.asFloat()) : integralTruncQuot(a, b);
    }
    if (a.isFloat()) return Value::ofFloat(applyArith(opcode, a.asFloat(), b.asFloat()));
    const uint32_t r = applyArith(opcode, a.bits32(), b.bits32());
    return a.isUint() ? Value::ofUint(r) : Value::ofInt(static_cast<int32_t>(r));
}

// The most negative Int is its own negation.
int32_t wrapNeg(int32_t i) {
    return static_cast<int32_t>(0u - static_cast<uint32_t>(i));
}

Value absOf(const Value& a) {
    if (a.isInt()) return Value::ofInt(a.asInt() < 0 ? wrapNeg(a.asInt()) : a.asInt());
    if (a.isFloat()) return Value::ofFloat(std::fabs(a.asFloat()));
    return a;
}

Value negOf(const Value& a) {
    if (a.isInt()) return Value::ofInt(wrapNeg(a.asInt()));
    if (a.isFloat()) return Value::ofFloat(-a.asFloat());
    raise("neg not allowed on Uint");
}

} // namespace

void doDyadicArithOp(ValueStack& s, int32_t opcode) {
    Value b = s.pop();
    Value a = s.pop();
    promoteNumericPair(a, b, opcode);
    s.push(arithOf(opcode, a, b));
}

void doMonadicNumericOp(ValueStack& s, int32_t opcode) {
    const Value a = s.pop();
    if (!a.isNumeric()) raisef("Invalid type for monadic numeric op %s: %T", opCodeName(opcode), a);
    switch (opcode) {
    case op(Op::Abs):
        s.push(absOf(a));
        return;
    case op(Op::Neg):
        s.push(negOf(a));
        return;
    default:
        raiseNotAnOperatorOpcode(opcode);
    }
}

} // namespace orvek
