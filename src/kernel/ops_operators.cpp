// Placeholder bodies of the operator families until their topic files land.
#include "kernel/ops.h"

#include "kernel/error.h"

namespace orvek {

namespace {
// Most operators here do nothing but raise a fault that carries their own name. They raise it
// before touching the stack, so the operands are still there when the fault is reported. Truth
// values of Bool and Int and the two natural formatters do give results. Because this helper is
// marked as never returning, functions with a result type can end in it without a return
// statement.
[[noreturn]] void pending(const char* what) {
    raisef("%s: not implemented in this build", what);
}
} // namespace

// The family parameter is left unset, which no caller can observe through a normal return.
bool compareOperandFamily(const Value&, const Value&, OperandFamily&) { pending("compareOperandFamily"); }
void promoteNumericPair(Value&, Value&, int32_t) { pending("promoteNumericPair"); }
void pushZeroMatchingNumericTOS(ValueStack&) { pending("pushZeroMatchingNumericTOS"); }
// Bool gives its own value and Int is true unless it is 0, so -1 is true. Other kinds reach the
// fault at the end.
bool anyToTruthy(const Value& v) {
    if (v.isBool()) return v.asBool();
    if (v.isInt()) return v.asInt() != 0;
    pending("anyToTruthy");
}
void doDyadicArithOp(ValueStack&, int32_t) { pending("doDyadicArithOp"); }
void doMonadicNumericOp(ValueStack&, int32_t) { pending("doMonadicNumericOp"); }
void doIntegralBitDyadic(ValueStack&, int32_t) { pending("doIntegralBitDyadic"); }
void doIntegralBitMonadic(ValueStack&, int32_t) { pending("doIntegralBitMonadic"); }
void integralShiftLeft(ValueStack&) { pending("integralShiftLeft"); }
void integralShiftRight(ValueStack&) { pending("integralShiftRight"); }
void integralRotateLeft(ValueStack&) { pending("integralRotateLeft"); }
void integralRotateRight(ValueStack&) { pending("integralRotateRight"); }
void integralRem(ValueStack&) { pending("integralRem"); }
void integralModRem(ValueStack&) { pending("integralModRem"); }
int32_t popIntegralInt(ValueStack&, std::string_view) { pending("popIntegralInt"); }
void doDyadicEquateOp(ValueStack&, int32_t) { pending("doDyadicEquateOp"); }
void doDyadicCompareOp(ValueStack&, int32_t) { pending("doDyadicCompareOp"); }
void doCompareOp(ValueStack&) { pending("doCompareOp"); }
void doMonadicCompare0Op(ValueStack&, int32_t) { pending("doMonadicCompare0Op"); }
void doDyadicBooleanOp(ValueStack&, int32_t) { pending("doDyadicBooleanOp"); }
void doMonadicBooleanOp(ValueStack&, int32_t) { pending("doMonadicBooleanOp"); }
void runMathMonadic(ValueStack&, int32_t) { pending("runMathMonadic"); }
std::string formatNaturalString(const Value& v) { return defaultForm(v); }
// Widening a float to double is exact, so the formatter receives the same number.
std::string formatNaturalFloat(float f) { return formatFloatShortest(static_cast<double>(f), false); }

} // namespace orvek
