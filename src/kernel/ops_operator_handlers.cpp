// Binds the operator opcodes to their operations on the running provider's data stack.
#include "kernel/ops.h"
#include "kernel/run_loop.h"

namespace orvek {

namespace {

template <void (*F)(ValueStack&, int32_t)> void withOpcode(RunCtx& c) {
    F(c.ds(), c.op);
}

template <void (*F)(ValueStack&)> void plain(RunCtx& c) {
    F(c.ds());
}

} // namespace

void registerOperatorOps() {
    for (Op o : {Op::BitAnd, Op::BitOr, Op::BitXor, Op::BitSet, Op::BitClear, Op::BitToggle}) {
        setOpHandler(op(o), withOpcode<doIntegralBitDyadic>);
    }
    setOpHandler(op(Op::BitNot), withOpcode<doIntegralBitMonadic>);
    setOpHandler(op(Op::BoolAnd), withOpcode<doDyadicBooleanOp>);
    setOpHandler(op(Op::BoolOr), withOpcode<doDyadicBooleanOp>);
    setOpHandler(op(Op::BoolNot), withOpcode<doMonadicBooleanOp>);
    setOpHandler(op(Op::Equal), withOpcode<doDyadicEquateOp>);
    setOpHandler(op(Op::NotEqual), withOpcode<doDyadicEquateOp>);
    for (Op o : {Op::ZeroEqual, Op::ZeroNotEqual, Op::ZeroLessThan, Op::ZeroLessThanOrEqual,
             Op::ZeroGreaterThan, Op::ZeroGreaterThanOrEqual}) {
        setOpHandler(op(o), withOpcode<doMonadicCompare0Op>);
    }
    for (Op o : {Op::LessThan, Op::LessThanOrEqual, Op::GreaterThan, Op::GreaterThanOrEqual}) {
        setOpHandler(op(o), withOpcode<doDyadicCompareOp>);
    }
    setOpHandler(op(Op::Compare), plain<doCompareOp>);
    for (Op o : {Op::Add, Op::Sub, Op::Mul, Op::Div})
        setOpHandler(op(o), withOpcode<doDyadicArithOp>);
    setOpHandler(op(Op::Abs), withOpcode<doMonadicNumericOp>);
    setOpHandler(op(Op::Neg), withOpcode<doMonadicNumericOp>);
    setOpHandler(op(Op::ShiftLeft), plain<integralShiftLeft>);
    setOpHandler(op(Op::ShiftRight), plain<integralShiftRight>);
    setOpHandler(op(Op::RotateLeft), plain<integralRotateLeft>);
    setOpHandler(op(Op::RotateRight), plain<integralRotateRight>);
    setOpHandler(op(Op::Rem), plain<integralRem>);
    setOpHandler(op(Op::ModRem), plain<integralModRem>);
}

} // namespace orvek
