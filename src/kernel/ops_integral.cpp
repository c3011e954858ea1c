// The operators of the two integer kinds: bitwise operators, shifts, rotations, the
// truncated remainder and quotient, and the integer argument of the byte-stream members.
#include "kernel/axiom_table.h"
#include "kernel/error.h"
#include "kernel/ops.h"

#include <algorithm>
#include <bit>

namespace orvek {

namespace {

uint32_t applyIntegralBitDyadic(int32_t opcode, uint32_t flags, uint32_t mask) {
    switch (opcode) {
    case op(Op::BitAnd):
        return flags & mask;
    case op(Op::BitOr):
    case op(Op::BitSet):
        return flags | mask;
    case op(Op::BitXor):
    case op(Op::BitToggle):
        return flags ^ mask;
    case op(Op::BitClear):
        return flags & ~mask;
    default:
        raiseNotAnOperatorOpcode(opcode);
    }
}

// A result that keeps the kind of the integral value it was computed from.
Value ofKindOf(const Value& like, uint32_t bits) {
    return like.isUint() ? Value::ofUint(bits) : Value::ofInt(static_cast<int32_t>(bits));
}

struct ShiftOperands {
    Value x;
    uint32_t n;
};

// Both operands are popped before either is tested, and the value is tested first.
ShiftOperands popIntegralShiftOperands(ValueStack& s) {
    const Value n = s.pop();
    Value x = s.pop();
    if (!x.isIntegral()) raisef("integral shift/rotate: invalid value type %T", x);
    if (n.isUint()) return {std::move(x), n.asUint()};
    if (!n.isInt()) raisef("integral shift/rotate: invalid count type %T", n);
    if (n.asInt() < 0) raise("integral shift/rotate count must be non-negative");
    return {std::move(x), static_cast<uint32_t>(n.asInt())};
}

struct DivOperands {
    Value a;
    Value b;
};

DivOperands popIntegralDivOperands(ValueStack& s) {
    Value b = s.pop();
    Value a = s.pop();
    if (!a.isIntegral()) raisef("integral mod/rem: invalid dividend type %T", a);
    if (!b.isIntegral()) raisef("integral mod/rem: invalid divisor type %T", b);
    return {std::move(a), std::move(b)};
}

// The mix is refused before the divisor is looked at.
void checkDivisible(const Value& a, const Value& b) {
    if (a.tag() != b.tag()) raisef("mixed Int/Uint not allowed for %%/modrem: a:%T, b:%T", a, b);
    if (b.bits32() == 0) raise("divide by zero");
}

} // namespace

Value integralTruncQuot(const Value& a, const Value& b) {
    checkDivisible(a, b);
    if (a.isUint()) return Value::ofUint(a.asUint() / b.asUint());
    // The most negative Int by -1 overflows in C++; wrapped, the quotient is the dividend.
    if (b.asInt() == -1) return Value::ofInt(static_cast<int32_t>(0u - a.bits32()));
    return Value::ofInt(a.asInt() / b.asInt());
}

Value integralTruncRem(const Value& a, const Value& b) {
    checkDivisible(a, b);
    if (a.isUint()) return Value::ofUint(a.asUint() % b.asUint());
    // Every remainder by -1 is 0, and computing it for the most negative Int would overflow.
    if (b.asInt() == -1) return Value::ofInt(0);
    return Value::ofInt(a.asInt() % b.asInt());
}

void doIntegralBitDyadic(ValueStack& s, int32_t opcode) {
    const Value mask = s.pop();
    const Value flags = s.pop();
    if (!flags.isIntegral() || !mask.isIntegral()) {
        raisef("Invalid type pair for dyadic bit op %s: flags:%T, mask:%T", opCodeName(opcode),
            flags, mask);
    }
    const uint32_t r = applyIntegralBitDyadic(opcode, flags.bits32(), mask.bits32());
    // Only two Uints give a Uint; an Int beside a Uint gives an Int.
    s.push(
        flags.isUint() && mask.isUint() ? Value::ofUint(r) : Value::ofInt(static_cast<int32_t>(r)));
}

void doIntegralBitMonadic(ValueStack& s, int32_t opcode) {
    const Value x = s.pop();
    if (!x.isIntegral()) raisef("Invalid type for unary bit op %s: %T", opCodeName(opcode), x);
    if (opcode != op(Op::BitNot)) raiseNotAnOperatorOpcode(opcode);
    s.push(ofKindOf(x, ~x.bits32()));
}

void integralShiftLeft(ValueStack& s) {
    const ShiftOperands o = popIntegralShiftOperands(s);
    s.push(ofKindOf(o.x, o.n >= 32 ? 0 : o.x.bits32() << o.n));
}

void integralShiftRight(ValueStack& s) {
    const ShiftOperands o = popIntegralShiftOperands(s);
    if (o.x.isUint()) {
        s.push(Value::ofUint(o.n >= 32 ? 0 : o.x.asUint() >> o.n));
        return;
    }
    // An arithmetic shift by 31 already leaves only copies of the sign bit, which is what
    // every longer shift gives.
    s.push(Value::ofInt(o.x.asInt() >> std::min(o.n, 31u)));
}

void integralRotateLeft(ValueStack& s) {
    const ShiftOperands o = popIntegralShiftOperands(s);
    s.push(ofKindOf(o.x, std::rotl(o.x.bits32(), static_cast<int>(o.n % 32))));
}

void integralRotateRight(ValueStack& s) {
    const ShiftOperands o = popIntegralShiftOperands(s);
    s.push(ofKindOf(o.x, std::rotr(o.x.bits32(), static_cast<int>(o.n % 32))));
}

void integralRem(ValueStack& s) {
    const DivOperands o = popIntegralDivOperands(s);
    s.push(integralTruncRem(o.a, o.b));
}

// The remainder is computed first so that its faults come first; it ends on top.
void integralModRem(ValueStack& s) {
    const DivOperands o = popIntegralDivOperands(s);
    Value rem = integralTruncRem(o.a, o.b);
    s.push(integralTruncQuot(o.a, o.b));
    s.push(std::move(rem));
}

// A Uint from 2^31 up reads as a negative number: its bit pattern is what the caller keeps.
int32_t popIntegralInt(ValueStack& s, std::string_view label) {
    const Value v = s.pop();
    if (!v.isIntegral()) raisef("%s: expected Int or Uint, got %T", label, v);
    return static_cast<int32_t>(v.bits32());
}

} // namespace orvek
