// Equality, ordering, three-way compare, zero-compares and the boolean operators run on a
// data stack, with NaN, signed zeros, byte order of texts and the exact fault texts.
#include "kernel/tests/op_test_support.h"

#include <gtest/gtest.h>

#include <climits>
#include <limits>

namespace orvek::test {
namespace {

// Runs each operator through a table of cases: the operator, the values on the stack with the top
// written last, and one string for the outcome. That string is either a typed result or, after
// "!", the exact fault text, preceded by whatever the fault left on the stack. Numbers of
// different kinds are brought to a common one first, except Int with Uint, which is refused. NaN
// gets two treatments: the relational operators follow the IEEE rules, while Compare gives it a
// fixed place in the order.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Int against Float is decided in single precision: 16777217 has no float of its own and rounds to
// 16777216, so the pair is equal. Against a Bool the other side counts by its truth, so Int 2
// equals true, and NaN, being true, is not less than true. Uints must be compared unsigned, since
// UINT_MAX read as an Int would be -1 and sort below 0.
TEST(EqualityAndOrdering, NumbersAndTruthValues) {
    expectOpCases({
        {Op::Equal, {vInt(1), vFloat(1)}, "bool:true"},
        {Op::Equal, {vInt(16777217), vFloat(16777216)}, "bool:true"},
        {Op::LessThan, {vUint(0), vUint(UINT_MAX)}, "bool:true"},
        {Op::GreaterThan, {vUint(UINT_MAX), vUint(0)}, "bool:true"},
        {Op::LessThan, {vInt(-1), vInt(0)}, "bool:true"},
        {Op::LessThanOrEqual, {vInt(2), vInt(2)}, "bool:true"},
        {Op::GreaterThanOrEqual, {vFloat(1), vUint(2)}, "bool:false"},
        {Op::Equal, {vInt(2), vBool(true)}, "bool:true"},
        {Op::Equal, {vInt(0), vBool(false)}, "bool:true"},
        {Op::LessThan, {vBool(false), vInt(1)}, "bool:true"},
        {Op::GreaterThan, {vBool(true), vFloat(kNaN)}, "bool:false"},
        {Op::NotEqual, {vBool(true), vBool(true)}, "bool:false"},
        {Op::Equal, {vInt(1), vUint(1)},
            "! mixed Int/Uint not allowed for dyadic op Equal: a:int, b:uint"},
        {Op::LessThan, {vInt(-1), vUint(0)},
            "! mixed Int/Uint not allowed for dyadic op LessThan: a:int, b:uint"},
    });
}

// With a NaN on either side only NotEqual holds. LessThanOrEqual therefore cannot be made by
// negating GreaterThan: NaN > 1 is false, yet NaN <= 1 must be false too. The two zeros differ in
// their sign bit but are equal, so comparing bits would fail here.
TEST(EqualityAndOrdering, NaNAndSignedZero) {
    expectOpCases({
        {Op::Equal, {vFloat(kNaN), vFloat(kNaN)}, "bool:false"},
        {Op::NotEqual, {vFloat(kNaN), vFloat(kNaN)}, "bool:true"},
        {Op::NotEqual, {vInt(1), vFloat(kNaN)}, "bool:true"},
        {Op::LessThan, {vFloat(kNaN), vFloat(1)}, "bool:false"},
        {Op::LessThanOrEqual, {vFloat(kNaN), vFloat(1)}, "bool:false"},
        {Op::GreaterThan, {vFloat(1), vFloat(kNaN)}, "bool:false"},
        {Op::GreaterThanOrEqual, {vFloat(kNaN), vFloat(1)}, "bool:false"},
        {Op::Equal, {vFloat(-0.0f), vFloat(0)}, "bool:true"},
        {Op::LessThan, {vFloat(-0.0f), vInt(0)}, "bool:false"},
    });
}

// A text that is a prefix of another sorts first, and case is not folded: "B" (0x42) comes before
// "a" (0x61). The length of 3 is given by hand so that the bytes after the NUL belong to the text;
// a compare that stops at the NUL would call it equal to "a".
TEST(EqualityAndOrdering, TextsByBytes) {
    expectOpCases({
        {Op::LessThan, {vStr("abc"), vStr("abd")}, "bool:true"},
        {Op::LessThan, {vStr("ab"), vStr("abc")}, "bool:true"},
        {Op::LessThan, {vStr("B"), vStr("a")}, "bool:true"},
        // Bytes count as unsigned: a UTF-8 lead byte sorts after every ASCII byte.
        {Op::GreaterThan, {vStr("\xc3\xa9"), vStr("z")}, "bool:true"},
        {Op::Equal, {vStr(""), vStr("")}, "bool:true"},
        {Op::Equal, {vStr(std::string_view("a\0b", 3)), vStr("a")}, "bool:false"},
        {Op::Compare, {vStr("b"), vStr("a")}, "int:1"},
        {Op::Compare, {vStr("a"), vStr("ab")}, "int:-1"},
    });
}

// Null is not even equal to null, and a text is not parsed to meet a number. In the fault text a
// is the deeper value and b the top. A single value gives the underflow fault, not one about
// types.
TEST(EqualityAndOrdering, RefuseIncomparablePairs) {
    expectOpCases({
        {Op::Equal, {vNull(), vNull()},
            "! Incompatible types for compare op Equal: a:<nil>, b:<nil>"},
        {Op::Equal, {vInt(1), vStr("1")},
            "! Incompatible types for compare op Equal: a:int, b:string"},
        {Op::GreaterThan, {vStr("1"), vBool(true)},
            "! Incompatible types for compare op GreaterThan: a:string, b:bool"},
        {Op::NotEqual, {vObject(), vObject()},
            "! Incompatible types for compare op NotEqual: a:*plainObject, b:*plainObject"},
        {Op::Compare, {vNull(), vInt(1)},
            "! Incompatible types for compare op Compare: a:<nil>, b:int"},
        {Op::LessThan, {vInt(1)}, "! Stack underflow: dataStack"},
    });
}

// Unlike Equal, Compare puts NaN below every other float, negative infinity included, and level
// with itself, so it yields a consistent order for sorting. The signed zeros stay level.
TEST(Compare, OrdersEveryFloatPair) {
    expectOpCases({
        {Op::Compare, {vInt(1), vInt(2)}, "int:-1"},
        {Op::Compare, {vUint(UINT_MAX), vUint(0)}, "int:1"},
        {Op::Compare, {vInt(2), vBool(true)}, "int:0"},
        {Op::Compare, {vBool(false), vBool(true)}, "int:-1"},
        {Op::Compare, {vInt(1), vBool(false)}, "int:1"},
        {Op::Compare, {vFloat(kNaN), vFloat(1)}, "int:-1"},
        {Op::Compare, {vFloat(1), vFloat(kNaN)}, "int:1"},
        {Op::Compare, {vFloat(kNaN), vFloat(-std::numeric_limits<float>::infinity())}, "int:-1"},
        {Op::Compare, {vFloat(kNaN), vFloat(kNaN)}, "int:0"},
        {Op::Compare, {vFloat(-0.0f), vFloat(0)}, "int:0"},
        {Op::Compare, {vUint(1), vInt(1)},
            "! mixed Int/Uint not allowed for dyadic op Compare: a:uint, b:int"},
    });
}

// The top takes the place of a and the zero that of b. A Uint needs a Uint zero, because an Int
// one would run into the mixed Int/Uint refusal. Texts and null are met by an Int zero and
// refused, and the fault names the plain operator, Equal rather than ZeroEqual.
TEST(ZeroCompares, UseAZeroOfTheTopsKind) {
    expectOpCases({
        {Op::ZeroEqual, {vUint(0)}, "bool:true"},
        {Op::ZeroNotEqual, {vUint(5)}, "bool:true"},
        {Op::ZeroLessThan, {vFloat(-0.0f)}, "bool:false"},
        {Op::ZeroLessThanOrEqual, {vFloat(-0.0f)}, "bool:true"},
        {Op::ZeroLessThan, {vInt(INT_MIN)}, "bool:true"},
        {Op::ZeroGreaterThan, {vBool(true)}, "bool:true"},
        {Op::ZeroGreaterThanOrEqual, {vFloat(kNaN)}, "bool:false"},
        {Op::ZeroNotEqual, {vFloat(kNaN)}, "bool:true"},
        {Op::ZeroEqual, {vStr("")}, "! Incompatible types for compare op Equal: a:string, b:int"},
        {Op::ZeroGreaterThan, {vNull()},
            "! Incompatible types for compare op GreaterThan: a:<nil>, b:int"},
        {Op::ZeroEqual, {}, "! Stack underflow: dataStack"},
    });
}

// An empty text and either zero are false; NaN and a text with content are true; null and plain
// objects have no truth value and fault. The result is a Bool, not one of the operands. BoolOr
// with a lone true still underflows, although the outcome would already be settled.
TEST(BooleanOperators, TakeBothTruthValues) {
    expectOpCases({
        {Op::BoolAnd, {vInt(1), vStr("")}, "bool:false"},
        {Op::BoolAnd, {vFloat(kNaN), vUint(1)}, "bool:true"},
        {Op::BoolOr, {vInt(0), vStr("x")}, "bool:true"},
        {Op::BoolOr, {vFloat(-0.0f), vBool(false)}, "bool:false"},
        {Op::BoolNot, {vStr("")}, "bool:true"},
        {Op::BoolNot, {vFloat(kNaN)}, "bool:false"},
        {Op::BoolNot, {vNull()}, "! value is not Truthy: <nil>"},
        // The top is judged before the deeper value is popped, so a refused top leaves it.
        {Op::BoolAnd, {vInt(1), vNull()}, "int:1 ! value is not Truthy: <nil>"},
        // No short cut: a false top still has the deeper value judged.
        {Op::BoolAnd, {vObject(), vBool(false)}, "! value is not Truthy: *plainObject"},
        {Op::BoolOr, {vBool(true)}, "! Stack underflow: dataStack"},
    });
}

} // namespace
} // namespace orvek::test
