// The operations behind the axioms, grouped by topic file; each topic file's handlers are the
// rows of its linked record.
#pragma once

#include "kernel/stack.h"
#include "kernel/value.h"

#include <string>

namespace orvek {

struct RunCtx;

// Scalar operands, operand families and truth values.
enum class OperandFamily { Truth = 0, Numeric = 1, Text = 2 };
bool compareOperandFamily(const Value& a, const Value& b, OperandFamily& family);
void promoteNumericPair(Value& a, Value& b, int32_t opcode);
void pushZeroMatchingNumericTOS(ValueStack& s);
bool anyToTruthy(const Value& v);

// Arithmetic, integral, comparison and boolean operators (the opcode names the operator).
void doDyadicArithOp(ValueStack& s, int32_t opcode);
void doMonadicNumericOp(ValueStack& s, int32_t opcode);
void doIntegralBitDyadic(ValueStack& s, int32_t opcode);
void doIntegralBitMonadic(ValueStack& s, int32_t opcode);
void integralShiftLeft(ValueStack& s);
void integralShiftRight(ValueStack& s);
void integralRotateLeft(ValueStack& s);
void integralRotateRight(ValueStack& s);
void integralRem(ValueStack& s);
void integralModRem(ValueStack& s);
int32_t popIntegralInt(ValueStack& s, std::string_view label);
void doDyadicEquateOp(ValueStack& s, int32_t opcode);
void doDyadicCompareOp(ValueStack& s, int32_t opcode);
void doCompareOp(ValueStack& s);
void doMonadicCompare0Op(ValueStack& s, int32_t opcode);
void doDyadicBooleanOp(ValueStack& s, int32_t opcode);
void doMonadicBooleanOp(ValueStack& s, int32_t opcode);
// The math words: sub-code 0 to 21 selects the function.
void runMathMonadic(ValueStack& s, int32_t subCode);

// Truncated integral quotient and remainder of two Ints or two Uints, shared by `/`, `%` and
// `modrem`: a mixed pair and a zero divisor are faults.
Value integralTruncQuot(const Value& a, const Value& b);
Value integralTruncRem(const Value& a, const Value& b);
// An operator body called with an opcode outside its family: a fault, never a guess.
[[noreturn]] void raiseNotAnOperatorOpcode(int32_t opcode);

// Natural text of values.
std::string formatNaturalString(const Value& v);
std::string formatNaturalFloat(float f);

// A family handler for one sub-code of a sub-operation family (opcodes 167 to 170, 178 to 186
// and 191); sub-codes run from 0 below kSubOpFamilySize. It runs on the run's context, as an
// opcode's handler does, so it reaches its task and stacks without a thread-local.
inline constexpr int32_t kSubOpFamilySize = 16;
using SubOpHandler = void (*)(RunCtx&);
// Whether an outer library may take the whole opcode with a handler of its own: the vector and
// matrix families, which belong to the graphics library. Every other opcode is the core's.
bool opLeftToOuterLibraries(int32_t opcode) noexcept;

} // namespace orvek
