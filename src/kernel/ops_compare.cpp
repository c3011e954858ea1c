// Equality, ordering, three-way compare, the zero-compares and the boolean operators.
// Every comparison reduces its pair to one partial ordering, unordered only beside a NaN.
#include "kernel/axiom_table.h"
#include "kernel/error.h"
#include "kernel/ops.h"

#include <cmath>
#include <compare>

namespace orvek {

namespace {

struct OrderedPair {
    Value a;
    Value b;
    std::partial_ordering order;
};

std::partial_ordering orderWithin(OperandFamily family, const Value& a, const Value& b) {
    if (family == OperandFamily::Truth) {
        const bool ta = anyToTruthy(a);
        const bool tb = anyToTruthy(b);
        return ta <=> tb;
    }
    // Text compares bytes as unsigned numbers, a proper prefix first, with no locale.
    if (family == OperandFamily::Text) return a.asStr() <=> b.asStr();
    if (a.isFloat()) return a.asFloat() <=> b.asFloat();
    if (a.isUint()) return a.asUint() <=> b.asUint();
    return a.asInt() <=> b.asInt();
}

OrderedPair popAndOrder(ValueStack& s, int32_t opcode) {
    Value b = s.pop();
    Value a = s.pop();
    OperandFamily family;
    if (!compareOperandFamily(a, b, family)) {
        raisef("Incompatible types for compare op %s: a:%T, b:%T", opCodeName(opcode), a, b);
    }
    if (family == OperandFamily::Numeric) promoteNumericPair(a, b, opcode);
    const std::partial_ordering order = orderWithin(family, a, b);
    return {std::move(a), std::move(b), order};
}

// An unordered pair (a NaN on either side) fails every test but "not equal".
bool orderPasses(int32_t opcode, std::partial_ordering order) {
    switch (opcode) {
    case op(Op::Equal):
        return order == 0;
    case op(Op::NotEqual):
        return order != 0;
    case op(Op::LessThan):
        return order < 0;
    case op(Op::LessThanOrEqual):
        return order <= 0;
    case op(Op::GreaterThan):
        return order > 0;
    case op(Op::GreaterThanOrEqual):
        return order >= 0;
    default:
        raiseNotAnOperatorOpcode(opcode);
    }
}

void pushOrderTest(ValueStack& s, int32_t opcode) {
    const OrderedPair p = popAndOrder(s, opcode);
    s.push(Value::ofBool(orderPasses(opcode, p.order)));
}

// Unlike the ordering operators, compare sorts a NaN before every number and counts two
// NaNs as equal, so that it orders any pair of Floats.
int32_t threeWay(const OrderedPair& p) {
    if (p.order < 0) return -1;
    if (p.order > 0) return 1;
    if (p.order == 0) return 0;
    const bool aIsNaN = std::isnan(p.a.asFloat());
    const bool bIsNaN = std::isnan(p.b.asFloat());
    if (aIsNaN == bIsNaN) return 0;
    return aIsNaN ? -1 : 1;
}

int32_t dyadicOfZeroCompare(int32_t opcode) {
    switch (opcode) {
    case op(Op::ZeroEqual):
        return op(Op::Equal);
    case op(Op::ZeroNotEqual):
        return op(Op::NotEqual);
    case op(Op::ZeroLessThan):
        return op(Op::LessThan);
    case op(Op::ZeroLessThanOrEqual):
        return op(Op::LessThanOrEqual);
    case op(Op::ZeroGreaterThan):
        return op(Op::GreaterThan);
    case op(Op::ZeroGreaterThanOrEqual):
        return op(Op::GreaterThanOrEqual);
    default:
        raiseNotAnOperatorOpcode(opcode);
    }
}

} // namespace

void doDyadicEquateOp(ValueStack& s, int32_t opcode) {
    pushOrderTest(s, opcode);
}

void doDyadicCompareOp(ValueStack& s, int32_t opcode) {
    pushOrderTest(s, opcode);
}

void doCompareOp(ValueStack& s) {
    const OrderedPair p = popAndOrder(s, op(Op::Compare));
    s.push(Value::ofInt(threeWay(p)));
}

// The faults name the dyadic operator the zero-compare runs, as the user's word does.
void doMonadicCompare0Op(ValueStack& s, int32_t opcode) {
    const int32_t dyadic = dyadicOfZeroCompare(opcode);
    pushZeroMatchingNumericTOS(s);
    pushOrderTest(s, dyadic);
}

// Both truth values are taken, b first, even when the first decides the result.
void doDyadicBooleanOp(ValueStack& s, int32_t opcode) {
    const bool b = anyToTruthy(s.pop());
    const bool a = anyToTruthy(s.pop());
    switch (opcode) {
    case op(Op::BoolAnd):
        s.push(Value::ofBool(a && b));
        return;
    case op(Op::BoolOr):
        s.push(Value::ofBool(a || b));
        return;
    default:
        raiseNotAnOperatorOpcode(opcode);
    }
}

void doMonadicBooleanOp(ValueStack& s, int32_t opcode) {
    const bool a = anyToTruthy(s.pop());
    if (opcode != op(Op::BoolNot)) raiseNotAnOperatorOpcode(opcode);
    s.push(Value::ofBool(!a));
}

} // namespace orvek
