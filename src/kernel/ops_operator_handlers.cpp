// Binds the operator opcodes to their operations on the running provider's data stack.
#include "kernel/linked_library.h"

namespace orvek {

namespace {

// Each operation becomes a handler by being a template argument, which gives a plain function
// taking `RunCtx&` that fits a constant table. A handler passes on the data stack, where the
// operation finds its operands and leaves its result. This wrapper also passes the current opcode,
// so that one body can serve a family of operators and pick the case itself. The armed context
// stack plays no part here.
template <void (*F)(ValueStack&, int32_t)> void withOpcode(RunCtx& c) {
    F(c.ds(), c.op);
}

// For operations whose body has a single meaning and needs no opcode, such as a shift in one
// direction.
template <void (*F)(ValueStack&)> void plain(RunCtx& c) {
    F(c.ds());
}

// The wrapper has to match the signature of the operation, or the row does not compile. `BitOr`
// and `BitSet` name the same body and differ in the opcode it receives. A body may also serve one
// opcode and still take it, as `doMonadicBooleanOp` does for `BoolNot`.
constexpr OpHandlerRow kOperatorOps[] = {
    {Op::BitAnd, withOpcode<doIntegralBitDyadic>},
    {Op::BitOr, withOpcode<doIntegralBitDyadic>},
    {Op::BitXor, withOpcode<doIntegralBitDyadic>},
    {Op::BitSet, withOpcode<doIntegralBitDyadic>},
    {Op::BitClear, withOpcode<doIntegralBitDyadic>},
    {Op::BitToggle, withOpcode<doIntegralBitDyadic>},
    {Op::BitNot, withOpcode<doIntegralBitMonadic>},
    {Op::BoolAnd, withOpcode<doDyadicBooleanOp>},
    {Op::BoolOr, withOpcode<doDyadicBooleanOp>},
    {Op::BoolNot, withOpcode<doMonadicBooleanOp>},
    {Op::Equal, withOpcode<doDyadicEquateOp>},
    {Op::NotEqual, withOpcode<doDyadicEquateOp>},
    {Op::ZeroEqual, withOpcode<doMonadicCompare0Op>},
    {Op::ZeroNotEqual, withOpcode<doMonadicCompare0Op>},
    {Op::ZeroLessThan, withOpcode<doMonadicCompare0Op>},
    {Op::ZeroLessThanOrEqual, withOpcode<doMonadicCompare0Op>},
    {Op::ZeroGreaterThan, withOpcode<doMonadicCompare0Op>},
    {Op::ZeroGreaterThanOrEqual, withOpcode<doMonadicCompare0Op>},
    {Op::LessThan, withOpcode<doDyadicCompareOp>},
    {Op::LessThanOrEqual, withOpcode<doDyadicCompareOp>},
    {Op::GreaterThan, withOpcode<doDyadicCompareOp>},
    {Op::GreaterThanOrEqual, withOpcode<doDyadicCompareOp>},
    {Op::Compare, plain<doCompareOp>},
    {Op::Add, withOpcode<doDyadicArithOp>},
    {Op::Sub, withOpcode<doDyadicArithOp>},
    {Op::Mul, withOpcode<doDyadicArithOp>},
    {Op::Div, withOpcode<doDyadicArithOp>},
    {Op::Abs, withOpcode<doMonadicNumericOp>},
    {Op::Neg, withOpcode<doMonadicNumericOp>},
    {Op::ShiftLeft, plain<integralShiftLeft>},
    {Op::ShiftRight, plain<integralShiftRight>},
    {Op::RotateLeft, plain<integralRotateLeft>},
    {Op::RotateRight, plain<integralRotateRight>},
    {Op::Rem, plain<integralRem>},
    {Op::ModRem, plain<integralModRem>},
};
constexpr LinkedLibrary kOperatorWords {"kernel/operators", Library::Core, {}, kOperatorOps, {}};

} // namespace

ORVEK_LINKED_LIBRARY(kOperatorWords)

} // namespace orvek
