// Helpers of the operator tests: short value makers, an object without natural text, and a
// runner that renders what an operator left on a fresh data stack.
#pragma once

#include "kernel/axiom_table.h"
#include "kernel/error.h"
#include "kernel/format.h"
#include "kernel/ops.h"
#include "kernel/stack.h"
#include "kernel/value.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orvek::test {

inline Value vInt(int32_t i) {
    return Value::ofInt(i);
}
inline Value vUint(uint32_t u) {
    return Value::ofUint(u);
}
inline Value vFloat(float f) {
    return Value::ofFloat(f);
}
inline Value vBool(bool b) {
    return Value::ofBool(b);
}
inline Value vStr(std::string_view s) {
    return Value::ofStr(s);
}
inline Value vNull() {
    return Value::null();
}

// An object that offers no capability at all, as most language objects do.
class PlainObject final : public Object {
public:
    std::string hostTypeName() const override { return "*plainObject"; }
};

inline Value vObject() {
    return Value::of(makeRef<PlainObject>());
}

// Pushes the inputs, runs the body and renders the stack it left, bottom first, as "%T:%v"
// items; a fault follows as "! " and its message. The rendering keeps the kind of every
// value and the sign of a zero, and shows NaN as NaN.
template <class Body> std::string runOn(const std::vector<Value>& inputs, Body body) {
    ValueStack s("dataStack", 1024, 32);
    for (const Value& v : inputs)
        s.push(v);
    std::string fault;
    try {
        body(s);
    } catch (const Fault& f) {
        fault = f.message();
    }
    std::string out;
    for (int32_t i = 0; i < s.len(); i++) {
        if (!out.empty()) out += ' ';
        out += format("%T:%v", s.get(i), s.get(i));
    }
    if (!fault.empty()) out += (out.empty() ? "! " : " ! ") + fault;
    return out;
}

// Runs an operator's body the way the run loop hands it its opcode.
inline void runOp(ValueStack& s, Op o) {
    const int32_t code = op(o);
    if (code >= op(Op::Add) && code <= op(Op::Div)) return doDyadicArithOp(s, code);
    if (o == Op::Abs || o == Op::Neg) return doMonadicNumericOp(s, code);
    if (o == Op::BitNot) return doIntegralBitMonadic(s, code);
    if (code >= op(Op::BitAnd) && code <= op(Op::BitToggle)) return doIntegralBitDyadic(s, code);
    switch (o) {
    case Op::ShiftLeft:
        return integralShiftLeft(s);
    case Op::ShiftRight:
        return integralShiftRight(s);
    case Op::RotateLeft:
        return integralRotateLeft(s);
    case Op::RotateRight:
        return integralRotateRight(s);
    case Op::Rem:
        return integralRem(s);
    case Op::ModRem:
        return integralModRem(s);
    case Op::Equal:
    case Op::NotEqual:
        return doDyadicEquateOp(s, code);
    case Op::LessThan:
    case Op::LessThanOrEqual:
    case Op::GreaterThan:
    case Op::GreaterThanOrEqual:
        return doDyadicCompareOp(s, code);
    case Op::Compare:
        return doCompareOp(s);
    case Op::BoolAnd:
    case Op::BoolOr:
        return doDyadicBooleanOp(s, code);
    case Op::BoolNot:
        return doMonadicBooleanOp(s, code);
    default:
        return doMonadicCompare0Op(s, code);
    }
}

// One operator applied to operands (deepest first) and the rendering it must leave.
struct OpCase {
    Op op;
    std::vector<Value> in;
    const char* want;
};

// Checks each case, naming the operator and its operands in a failure.
inline void expectOpCases(std::initializer_list<OpCase> cases) {
    for (const OpCase& c : cases) {
        const std::string got = runOn(c.in, [&](ValueStack& s) { runOp(s, c.op); });
        EXPECT_EQ(got, c.want) << opCodeName(op(c.op)) << " on " << runOn(c.in, [](ValueStack&) {});
    }
}

} // namespace orvek::test
