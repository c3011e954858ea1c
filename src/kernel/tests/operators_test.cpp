// The scalar rules shared by the operators, and the arithmetic and integral operators run on
// a data stack: results, wrap-around at the 32-bit limits and the exact fault texts.
#include "kernel/tests/op_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>

namespace orvek::test {
namespace {

// Feeds tables of operands to the scalar helpers and the operators, comparing mostly rendered text
// rather than values. Each run gets a fresh stack, and what it leaves is rendered bottom first, so
// one string fixes the kind, value and order of the results as well as any fault. Text is also how
// a NaN result can be checked, since NaN compares unequal even to itself, and how -0 is told from
// 0.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// A Bool beside a number makes the pair Truth, not Numeric, so the Bool test has to win over the
// numeric one. An Int with a Uint still counts as Numeric here, although promoteNumericPair
// refuses that mix. Null pairs with nothing, not even another null.
TEST(OperandFamily, ClassifiesPairsInOrder) {
    struct Case {
        Value a, b;
        bool comparable;
        OperandFamily family;
    };
    const Case cases[] = {
        {vInt(1), vBool(true), true, OperandFamily::Truth},
        {vBool(false), vFloat(1), true, OperandFamily::Truth},
        {vInt(1), vFloat(2), true, OperandFamily::Numeric},
        {vInt(1), vUint(2), true, OperandFamily::Numeric},
        {vStr("a"), vStr(""), true, OperandFamily::Text},
        {vStr("1"), vInt(1), false, {}},
        {vInt(1), vStr("1"), false, {}},
        {vNull(), vInt(0), false, {}},
        {vNull(), vNull(), false, {}},
        {vBool(true), vObject(), false, {}},
    };
    for (const Case& c : cases) {
        // Declared inside the loop so that no case can pass on a family left by the one before it.
        OperandFamily family {};
        const bool comparable = compareOperandFamily(c.a, c.b, family);
        EXPECT_EQ(comparable, c.comparable) << format("%T with %T", c.a, c.b);
        // A refused pair leaves the family unchecked, so the {} in those rows is only a filler and
        // sets no rule for the out parameter.
        if (comparable) {
            EXPECT_EQ(family, c.family) << format("%T with %T", c.a, c.b);
        }
    }
}

TEST(PromoteNumericPair, ConvertsTowardFloatOnly) {
    struct Case {
        Value a, b;
        const char* want;
    };
    // Floats hold 24 significant bits, so above 2^24 they are 2 apart: 16777217 lies halfway
    // between 16777216 and 16777218 and goes to the first, whose last bit is even.
    const Case cases[] = {
        {vInt(3), vFloat(2.5f), "float32:3 float32:2.5"},
        {vFloat(3), vUint(7), "float32:3 float32:7"},
        {vUint(7), vUint(8), "uint:7 uint:8"},
        // Ties go to even, and the largest Uint rounds up to 2^32.
        {vInt(16777217), vFloat(0), "float32:1.6777216e+07 float32:0"},
        {vUint(UINT_MAX), vFloat(0), "float32:4.2949673e+09 float32:0"},
        {vInt(1), vUint(1), "! mixed Int/Uint not allowed for dyadic op Compare: a:int, b:uint"},
        {vUint(1), vInt(1), "! mixed Int/Uint not allowed for dyadic op Compare: a:uint, b:int"},
        {vBool(true), vInt(1), "! Invalid type pair for dyadic arith op Compare: a:bool, b:int"},
        {vFloat(1), vObject(),
            "! Invalid type pair for dyadic arith op Compare: a:float32, b:*plainObject"},
    };
    for (const Case& c : cases) {
        // The stack starts empty and the pair is pushed only once promotion has returned, so a
        // refused pair renders as the fault alone. The opcode passed here shows up only as the
        // name Compare in the fault text.
        const std::string got = runOn({}, [&](ValueStack& s) {
            // Promotion rewrites its arguments in place, and the table is const, so it works on
            // copies.
            Value a = c.a;
            Value b = c.b;
            promoteNumericPair(a, b, op(Op::Compare));
            s.push(a);
            s.push(b);
        });
        EXPECT_EQ(got, c.want);
    }
}

// The top value stays where it is and the zero goes above it. Kinds that are not numeric get an
// Int zero instead of a fault, so a caller cannot take success as proof that the top was a number.
TEST(PushZeroMatchingNumericTOS, MatchesTheKindOfTheTop) {
    struct Case {
        Value top;
        const char* want;
    };
    const Case cases[] = {
        {vFloat(-3), "float32:-3 float32:0"},
        {vUint(5), "uint:5 uint:0"},
        {vInt(5), "int:5 int:0"},
        {vBool(true), "bool:true int:0"},
        {vStr("x"), "string:x int:0"},
        {vNull(), "<nil>:<nil> int:0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runOn({c.top}, pushZeroMatchingNumericTOS), c.want);
    EXPECT_EQ(runOn({}, pushZeroMatchingNumericTOS), "! Stack underflow: dataStack");
}

// Numbers are true unless they equal zero, which makes -0 false, NaN true and even the smallest
// denormal true. Strings go by length alone, so "false" and "0" are both true.
TEST(AnyToTruthy, FollowsTheKind) {
    struct Case {
        Value v;
        bool truth;
    };
    const Case cases[] = {
        {vInt(0), false},
        {vInt(-1), true},
        {vUint(0), false},
        {vUint(1u << 31), true},
        {vFloat(0.0f), false},
        {vFloat(-0.0f), false},
        {vFloat(kNaN), true},
        {vFloat(1e-45f), true},
        {vBool(false), false},
        {vBool(true), true},
        {vStr(""), false},
        {vStr("false"), true},
        {vStr("0"), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(anyToTruthy(c.v), c.truth) << format("%T:%v", c.v, c.v);
}

// The helper returns a bool and needs no stack, so the fault is caught by hand. A missing fault is
// recorded without leaving the loop, and the second value is still tried.
TEST(AnyToTruthy, RefusesNullAndObjects) {
    for (const Value& v : {vNull(), vObject()}) {
        try {
            anyToTruthy(v);
            ADD_FAILURE() << "no fault for " << typeNameOf(v);
        } catch (const Fault& f) {
            EXPECT_EQ(f.message(), "value is not Truthy: " + typeNameOf(v));
        }
    }
}

TEST(ArithmeticOperators, WrapDivideAndPromote) {
    // A want that starts with "!" also states that the operands are gone, since anything left on
    // the stack would be rendered before the fault. The kind check comes ahead of the zero check:
    // Uint 1 by Int 0 reports the mix, not the division. Promotion comes ahead of it too, so Int 1
    // by Float 0 gives +Inf. INT_MIN by -1 needs care because 2^31 does not fit and the plain C++
    // division is undefined; the wrapped result is INT_MIN again.
    expectOpCases({
        {Op::Add, {vInt(INT_MAX), vInt(1)}, "int:-2147483648"},
        {Op::Sub, {vInt(INT_MIN), vInt(1)}, "int:2147483647"},
        {Op::Sub, {vUint(0), vUint(1)}, "uint:4294967295"},
        {Op::Add, {vUint(UINT_MAX), vUint(2)}, "uint:1"},
        {Op::Mul, {vInt(65536), vInt(65536)}, "int:0"},
        {Op::Mul, {vInt(INT_MIN), vInt(-1)}, "int:-2147483648"},
        {Op::Mul, {vInt(-3), vInt(7)}, "int:-21"},
        {Op::Mul, {vUint(0x10001), vUint(0xFFFF)}, "uint:4294967295"},
        {Op::Div, {vInt(-7), vInt(2)}, "int:-3"},
        {Op::Div, {vInt(7), vInt(-2)}, "int:-3"},
        {Op::Div, {vInt(INT_MIN), vInt(-1)}, "int:-2147483648"},
        {Op::Div, {vUint(UINT_MAX), vUint(2)}, "uint:2147483647"},
        {Op::Div, {vInt(1), vInt(0)}, "! divide by zero"},
        {Op::Div, {vUint(1), vUint(0)}, "! divide by zero"},
        {Op::Div, {vFloat(1), vFloat(0)}, "float32:+Inf"},
        {Op::Div, {vFloat(-1), vFloat(0)}, "float32:-Inf"},
        {Op::Div, {vFloat(0), vFloat(0)}, "float32:NaN"},
        {Op::Div, {vInt(1), vFloat(0)}, "float32:+Inf"},
        {Op::Add, {vInt(1), vFloat(2.5f)}, "float32:3.5"},
        {Op::Sub, {vFloat(3), vUint(7)}, "float32:-4"},
        {Op::Mul, {vFloat(0.1f), vInt(3)}, "float32:0.3"},
        {Op::Add, {vInt(1), vUint(1)},
            "! mixed Int/Uint not allowed for dyadic op Add: a:int, b:uint"},
        {Op::Div, {vUint(1), vInt(0)},
            "! mixed Int/Uint not allowed for dyadic op Div: a:uint, b:int"},
        {Op::Add, {vStr("1"), vInt(1)},
            "! Invalid type pair for dyadic arith op Add: a:string, b:int"},
        {Op::Mul, {vBool(true), vInt(1)},
            "! Invalid type pair for dyadic arith op Mul: a:bool, b:int"},
        {Op::Sub, {vInt(1), vNull()},
            "! Invalid type pair for dyadic arith op Sub: a:int, b:<nil>"},
        {Op::Add, {vInt(1)}, "! Stack underflow: dataStack"},
    });
}

TEST(MonadicNumericOperators, KeepTheKind) {
    // Abs of INT_MIN stays negative, as 2^31 has no Int form. The zeros pin the sign bit: negating
    // by subtracting from zero would give 0 instead of -0, and an Abs that only negates values
    // below zero would let -0 through.
    expectOpCases({
        {Op::Abs, {vInt(-5)}, "int:5"},
        {Op::Abs, {vInt(INT_MIN)}, "int:-2147483648"},
        {Op::Abs, {vUint(UINT_MAX)}, "uint:4294967295"},
        {Op::Abs, {vFloat(-0.0f)}, "float32:0"},
        {Op::Abs, {vFloat(-kNaN)}, "float32:NaN"},
        {Op::Abs, {vFloat(-2.5f)}, "float32:2.5"},
        {Op::Neg, {vInt(5)}, "int:-5"},
        {Op::Neg, {vInt(INT_MIN)}, "int:-2147483648"},
        {Op::Neg, {vFloat(0)}, "float32:-0"},
        {Op::Neg, {vUint(5)}, "! neg not allowed on Uint"},
        {Op::Abs, {vStr("ab")}, "! Invalid type for monadic numeric op Abs: string"},
        {Op::Neg, {vBool(true)}, "! Invalid type for monadic numeric op Neg: bool"},
        {Op::Neg, {}, "! Stack underflow: dataStack"},
    });
}

TEST(BitOperators, AcceptTheIntUintMix) {
    // The result is Uint only when both operands are; one Int on either side makes it Int with the
    // same bits, so 0 | 0x80000000 reads as -2147483648. The second operand is a mask, not a bit
    // number: BitSet of 8 with 1 gives 9, where bit number 1 would give 10.
    expectOpCases({
        {Op::BitAnd, {vUint(12), vUint(10)}, "uint:8"},
        {Op::BitAnd, {vInt(12), vUint(10)}, "int:8"},
        {Op::BitOr, {vUint(12), vInt(3)}, "int:15"},
        {Op::BitXor, {vUint(UINT_MAX), vUint(1)}, "uint:4294967294"},
        {Op::BitOr, {vInt(0), vUint(0x80000000u)}, "int:-2147483648"},
        {Op::BitClear, {vInt(255), vInt(15)}, "int:240"},
        {Op::BitSet, {vInt(8), vInt(1)}, "int:9"},
        {Op::BitToggle, {vInt(5), vInt(1)}, "int:4"},
        {Op::BitNot, {vInt(0)}, "int:-1"},
        {Op::BitNot, {vUint(0)}, "uint:4294967295"},
        {Op::BitAnd, {vBool(true), vBool(true)},
            "! Invalid type pair for dyadic bit op BitAnd: flags:bool, mask:bool"},
        {Op::BitToggle, {vInt(1), vFloat(1)},
            "! Invalid type pair for dyadic bit op BitToggle: flags:int, mask:float32"},
        {Op::BitNot, {vFloat(1)}, "! Invalid type for unary bit op BitNot: float32"},
    });
}

TEST(ShiftsAndRotations, HandleCountsOfThirtyTwoAndMore) {
    // C++ leaves shifts by 32 or more undefined, so these counts need their own handling: left
    // shifts and Uint right shifts give 0, while Int right shifts fill with the sign, taking -8 to
    // -1. Rotations use the count modulo 32, so UINT_MAX means 31, and 6 rotated right by 31 is 6
    // rotated left by 1, or 12. The result keeps the value's kind whatever the count's kind. A
    // negative Int count faults, yet a Uint with the same bits is just a large count.
    expectOpCases({
        {Op::ShiftLeft, {vInt(1), vInt(31)}, "int:-2147483648"},
        {Op::ShiftLeft, {vInt(1), vInt(32)}, "int:0"},
        {Op::ShiftLeft, {vUint(3), vUint(UINT_MAX)}, "uint:0"},
        {Op::ShiftLeft, {vUint(3), vInt(1)}, "uint:6"},
        {Op::ShiftRight, {vInt(-8), vInt(1)}, "int:-4"},
        {Op::ShiftRight, {vInt(-8), vInt(40)}, "int:-1"},
        {Op::ShiftRight, {vInt(-8), vUint(UINT_MAX)}, "int:-1"},
        {Op::ShiftRight, {vInt(INT_MAX), vInt(32)}, "int:0"},
        {Op::ShiftRight, {vUint(UINT_MAX), vInt(28)}, "uint:15"},
        {Op::ShiftRight, {vUint(UINT_MAX), vUint(32)}, "uint:0"},
        {Op::RotateRight, {vUint(1), vInt(1)}, "uint:2147483648"},
        {Op::RotateLeft, {vInt(1), vInt(33)}, "int:2"},
        {Op::RotateLeft, {vInt(INT_MIN), vInt(1)}, "int:1"},
        {Op::RotateLeft, {vInt(-7), vInt(0)}, "int:-7"},
        {Op::RotateRight, {vInt(-7), vUint(32)}, "int:-7"},
        {Op::RotateRight, {vUint(6), vUint(UINT_MAX)}, "uint:12"},
        {Op::ShiftLeft, {vInt(1), vInt(-1)}, "! integral shift/rotate count must be non-negative"},
        {Op::RotateLeft, {vInt(1), vFloat(1)},
            "! integral shift/rotate: invalid count type float32"},
        {Op::ShiftRight, {vFloat(8), vStr("x")},
            "! integral shift/rotate: invalid value type float32"},
        {Op::ShiftLeft, {vInt(1)}, "! Stack underflow: dataStack"},
    });
}

TEST(RemaindersAndModRem, TruncateTowardZero) {
    // The remainder takes the sign of the dividend, so that quotient * divisor + remainder
    // restores it: -3 * 2 + -1 = -7. ModRem leaves the quotient below and the remainder on top.
    // INT_MIN with -1 must not reach the plain C++ operators, where it is undefined. As with Div,
    // mixed kinds are reported before a zero divisor.
    expectOpCases({
        {Op::Rem, {vInt(7), vInt(2)}, "int:1"},
        {Op::Rem, {vInt(-7), vInt(2)}, "int:-1"},
        {Op::Rem, {vInt(7), vInt(-2)}, "int:1"},
        {Op::Rem, {vInt(INT_MIN), vInt(-1)}, "int:0"},
        {Op::Rem, {vUint(UINT_MAX), vUint(10)}, "uint:5"},
        {Op::ModRem, {vInt(7), vInt(2)}, "int:3 int:1"},
        {Op::ModRem, {vInt(-7), vInt(2)}, "int:-3 int:-1"},
        {Op::ModRem, {vInt(INT_MIN), vInt(-1)}, "int:-2147483648 int:0"},
        {Op::ModRem, {vUint(7), vUint(2)}, "uint:3 uint:1"},
        {Op::Rem, {vInt(7), vInt(0)}, "! divide by zero"},
        {Op::ModRem, {vUint(7), vUint(0)}, "! divide by zero"},
        {Op::Rem, {vInt(7), vUint(0)}, "! mixed Int/Uint not allowed for %/modrem: a:int, b:uint"},
        {Op::Rem, {vFloat(7), vInt(2)}, "! integral mod/rem: invalid dividend type float32"},
        {Op::ModRem, {vInt(7), vBool(true)}, "! integral mod/rem: invalid divisor type bool"},
    });
}

TEST(PopIntegralInt, ReadsTheBitPattern) {
    // Pushes the popped number back as an Int so that the rendering can show it; the name passed
    // in only prefixes the fault text.
    const auto popAsText = [](ValueStack& s) { s.push(vInt(popIntegralInt(s, "readBytes"))); };
    EXPECT_EQ(runOn({vInt(-5)}, popAsText), "int:-5");
    // The bits are kept rather than range-checked, so after the pop a caller cannot tell Uint
    // 4294967295 from Int -1.
    EXPECT_EQ(runOn({vUint(UINT_MAX)}, popAsText), "int:-1");
    EXPECT_EQ(runOn({vStr("1")}, popAsText), "! readBytes: expected Int or Uint, got string");
}

TEST(OperatorBodies, RefuseAnOpcodeOfAnotherFamily) {
    // Called directly because runOp would send Rem to its own body. Both operands are valid Ints,
    // which leaves the opcode as the only cause of the fault, and the bare message shows they were
    // popped before it was raised.
    EXPECT_EQ(runOn({vInt(1), vInt(2)}, [](ValueStack& s) { doDyadicArithOp(s, op(Op::Rem)); }),
        "! Invalid opcode: Rem");
}

} // namespace
} // namespace orvek::test
