// The body of the math words: 22 one-argument functions chosen by sub-code, computed in
// double precision and rounded to a Float.
#include "kernel/axiom_table.h"
#include "kernel/error.h"
#include "kernel/float_narrow.h"
#include "kernel/ops.h"

#include <cmath>
#include <limits>

namespace orvek {

namespace {

using MathFunction = double (*)(double);

// Indexed by sub-code; the order is that of the math words.
constexpr MathFunction kMathFunctions[kMathWordCount] = {
    [](double x) { return std::sin(x); },
    [](double x) { return std::cos(x); },
    [](double x) { return std::tan(x); },
    [](double x) { return std::asin(x); },
    [](double x) { return std::acos(x); },
    [](double x) { return std::atan(x); },
    [](double x) { return std::sinh(x); },
    [](double x) { return std::cosh(x); },
    [](double x) { return std::tanh(x); },
    [](double x) { return std::asinh(x); },
    [](double x) { return std::acosh(x); },
    [](double x) { return std::atanh(x); },
    [](double x) { return std::sqrt(x); },
    [](double x) { return std::cbrt(x); },
    [](double x) { return std::exp(x); },
    [](double x) { return std::log(x); },
    [](double x) { return std::log2(x); },
    [](double x) { return std::log10(x); },
    [](double x) { return std::ceil(x); },
    [](double x) { return std::floor(x); },
    // Halves go away from zero.
    [](double x) { return std::round(x); },
    [](double x) { return std::trunc(x); },
};

// Every Int and Uint is exact as a double, and so is every Float.
double widenForMath(const Value& x) {
    switch (x.tag()) {
    case Tag::Int:
        return static_cast<double>(x.asInt());
    case Tag::Uint:
        return static_cast<double>(x.asUint());
    case Tag::Float:
        return static_cast<double>(x.asFloat());
    default:
        raisef("OpMathMonadic: invalid type: %T", x);
    }
}

} // namespace

void runMathMonadic(ValueStack& s, int32_t subCode) {
    const Value x = s.pop();
    const double arg = widenForMath(x);
    if (subCode < 0 || subCode >= kMathWordCount) {
        raisef("OpMathMonadic: sub-code %d is outside the table of %d math functions", subCode,
            kMathWordCount);
    }
    s.push(Value::ofFloat(narrowToFloat(kMathFunctions[subCode](arg))));
}

} // namespace orvek
