// The math words run through their one body: the function each sub-code selects, the
// rounding of the double result to a Float, and the faults for kind and sub-code.
#include "kernel/tests/op_test_support.h"

#include <gtest/gtest.h>

#include <numbers>

namespace orvek::test {
namespace {

// Checks the single-operand math operation by pushing one value, running a sub-code on it and
// comparing the text of what is left with the expected text. A result reads as type and value, so
// an Int 3 would not pass for float32:3, and a fault reads as its message after an exclamation
// mark. The same table form thus covers results and faults, and the tests differ just in the rows
// they pass to the shared loop.
struct MathCase {
    int32_t subCode;
    Value x;
    const char* want;
};

void expectMathCases(std::initializer_list<MathCase> cases) {
    for (const MathCase& c : cases) {
        const std::string got = runOn({c.x}, [&](ValueStack& s) { runMathMonadic(s, c.subCode); });
        EXPECT_EQ(got, c.want) << "sub-code " << c.subCode << " of " << format("%T:%v", c.x, c.x);
    }
}

// The operand is 0.5 unless that would tell little: acosh (10) is undefined below 1, cbrt (13)
// shows that a negative operand is accepted, and trunc (21) takes -0.5 because 0.5 would give 0,
// the same as floor (19). The -0 shows that the sign survives.
TEST(MathWords, EachSubCodeSelectsItsFunction) {
    expectMathCases({
        {0, vFloat(0.5f), "float32:0.47942555"},
        {1, vFloat(0.5f), "float32:0.87758255"},
        {2, vFloat(0.5f), "float32:0.5463025"},
        {3, vFloat(0.5f), "float32:0.5235988"},
        {4, vFloat(0.5f), "float32:1.0471976"},
        {5, vFloat(0.5f), "float32:0.4636476"},
        {6, vFloat(0.5f), "float32:0.5210953"},
        {7, vFloat(0.5f), "float32:1.127626"},
        {8, vFloat(0.5f), "float32:0.46211717"},
        {9, vFloat(0.5f), "float32:0.4812118"},
        {10, vInt(2), "float32:1.316958"},
        {11, vFloat(0.5f), "float32:0.54930615"},
        {12, vFloat(0.5f), "float32:0.70710677"},
        {13, vInt(-27), "float32:-3"},
        {14, vFloat(0.5f), "float32:1.6487212"},
        {15, vFloat(0.5f), "float32:-0.6931472"},
        {16, vFloat(0.5f), "float32:-1"},
        {17, vFloat(0.5f), "float32:-0.30103"},
        {18, vFloat(0.5f), "float32:1"},
        {19, vFloat(0.5f), "float32:0"},
        {20, vFloat(0.5f), "float32:1"},
        {21, vFloat(-0.5f), "float32:-0"},
    });
}

// Halves round away from zero, not to the even neighbour: 2.5 gives 3. Operands outside a
// function's domain give NaN or an infinity, not a fault. The base-2 logarithm of 4294967295 is
// just under 32 and becomes 32 when narrowed to a Float.
TEST(MathWords, WidenEveryNumberAndAlwaysGiveAFloat) {
    expectMathCases({
        {12, vInt(2), "float32:1.4142135"},
        {12, vInt(-1), "float32:NaN"},
        {15, vInt(0), "float32:-Inf"},
        {17, vUint(1000), "float32:3"},
        {16, vUint(4294967295u), "float32:32"},
        {20, vFloat(2.5f), "float32:3"},
        {20, vFloat(-2.5f), "float32:-3"},
        {19, vInt(7), "float32:7"},
        {11, vInt(1), "float32:+Inf"},
        {4, vFloat(2), "float32:NaN"},
        // The float nearest pi is not pi, so its sine is not 0.
        {0, vFloat(std::numbers::pi_v<float>), "float32:-8.742278e-08"},
    });
}

// These results are finite as doubles and overflow in the narrowing. The largest Float is about
// 3.4028e38: cosh of 89.41 stays just below it, cosh of 89.42 is about 3.416e38 and passes it.
TEST(MathWords, RoundResultsBeyondFloatRangeToInfinity) {
    expectMathCases({
        {14, vInt(100), "float32:+Inf"},
        {6, vInt(-100), "float32:-Inf"},
        {7, vFloat(89.41f), "float32:3.3825267e+38"},
        {7, vFloat(89.42f), "float32:+Inf"},
    });
}

// The valid sub-codes are 0 to 21, so -1 and 22 are the nearest values outside on either side.
TEST(MathWords, Faults) {
    expectMathCases({
        {0, vBool(true), "! OpMathMonadic: invalid type: bool"},
        {12, vStr("4"), "! OpMathMonadic: invalid type: string"},
        {12, vNull(), "! OpMathMonadic: invalid type: <nil>"},
        {-1, vInt(1), "! OpMathMonadic: sub-code -1 is outside the table of 22 math functions"},
        {22, vInt(1), "! OpMathMonadic: sub-code 22 is outside the table of 22 math functions"},
    });
    // Kept apart from the table because a row brings an operand, and here the stack must be empty.
    EXPECT_EQ(
        runOn({}, [](ValueStack& s) { runMathMonadic(s, 0); }), "! Stack underflow: dataStack");
}

} // namespace
} // namespace orvek::test
