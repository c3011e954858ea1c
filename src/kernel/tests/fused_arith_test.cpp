// The fused fast paths of literals and stack words with an arithmetic or comparison operator
// (`7 %`, `7 % +`, `dup 1 -`, `swap 2 -`), literals whose slot holds no value, and the Int fast
// paths of the operators against their handlers.
#include "kernel/tests/fused_paths_support.h"

namespace orvek::fused_test {

std::vector<FusedCase> literalOperatorCases() {
    std::vector<FusedCase> cases;
    for (Op o : kIntOperators) {
        for (const auto& [a, b] : operandPairs()) {
            cases.push_back({format("%v %s literal %v", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) { k.literal(b).split().op(o); }});
        }
        cases.push_back({format("%s on an empty stack", opCodeName(op(o))), {},
            [o](Cells& k) { k.literal(Value::ofInt(1)).split().op(o); }});
    }
    return cases;
}

// A literal and an arithmetic operator with `+` after them (`7 % +`), on the operand pairs under
// sums of each kind: an Int (one that wraps among them), one of another kind, and none.
std::vector<FusedCase> literalOperatorSumCases() {
    std::vector<FusedCase> cases;
    const std::vector<std::optional<Value>> sums {
        Value::ofInt(10), Value::ofInt(INT_MAX), Value::ofFloat(0.5f), std::nullopt};
    for (Op o : {Op::Add, Op::Sub, Op::Mul, Op::Div, Op::Rem}) {
        for (const auto& [a, b] : operandPairs()) {
            for (const std::optional<Value>& sum : sums) {
                std::vector<Value> inputs;
                if (sum) inputs.push_back(*sum);
                inputs.push_back(a);
                cases.push_back({format("%s %v %s literal %v +", sum ? format("%v", *sum) : "", a,
                                     opCodeName(op(o)), b),
                    inputs,
                    [o, b = b](Cells& k) { k.literal(b).split().op(o).split().op(Op::Add); }});
            }
        }
    }
    return cases;
}

// `dup`, a literal and an operator (`dup 1 -`, `dup 2 < if`), which the run loop takes as one
// step on an Int top: with each operator, on the operand pairs, with a branch after the
// comparisons, and on an empty stack.
std::vector<FusedCase> dupLiteralCases() {
    std::vector<FusedCase> cases;
    for (Op o : kIntOperators) {
        for (const auto& [a, b] : operandPairs()) {
            cases.push_back({format("%v dup %s literal %v", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                    k.literal(b).split().op(o);
                }});
        }
        cases.push_back(
            {format("dup %s literal on an empty stack", opCodeName(op(o))), {}, [o](Cells& k) {
                 k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                 k.literal(Value::ofInt(1)).split().op(o);
             }});
    }
    return cases;
}

// `swap`, a literal and `-`: the swapped entry takes the operator when it and the literal are
// Ints; an entry or a literal of another kind, a wrapping result and too short a stack run as
// the words alone do.
std::vector<FusedCase> swapLiteralCases() {
    std::vector<FusedCase> cases;
    const std::vector<std::vector<Value>> stacks {{}, {Value::ofInt(1)},
        {Value::ofInt(7), Value::ofInt(3)}, {Value::ofInt(INT_MIN), Value::ofInt(0)},
        {Value::ofStr("s"), Value::ofInt(3)}, {Value::ofInt(3), Value::ofStr("s")},
        {Value::ofFloat(2.5f), Value::ofInt(3)}};
    for (const auto& stack : stacks) {
        for (const Value& literal : {Value::ofInt(2), Value::ofInt(INT_MAX), Value::ofFloat(1.5f)}) {
            cases.push_back({format("swap %v - on %d entries", literal, stack.size()), stack,
                [literal](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Swap).split();
                    k.literal(literal).split().op(Op::Sub);
                }});
        }
    }
    return cases;
}

// Literals whose slot holds no value, which the fused steps read without the table's length:
// each must fault as the literal alone does.
std::vector<FusedCase> literalOutsideCases() {
    using Outside = Cells::Outside;
    std::vector<FusedCase> cases;
    for (auto [where, name] :
        {std::pair {Outside::PastLength, "past the length"}, std::pair {Outside::CutOff, "cut off"},
            std::pair {Outside::PastMaximum, "past the maximum"}}) {
        cases.push_back({format("a literal %s, then +", name), {Value::ofInt(1)},
            [where = where](Cells& k) { k.literalOutside(where).split().op(Op::Add); }});
        cases.push_back({format("dup, a literal %s, then <", name), {Value::ofInt(1)},
            [where = where](Cells& k) {
                k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                k.literalOutside(where).split().op(Op::LessThan);
            }});
    }
    return cases;
}

TEST_F(FusedPaths, LiteralWithOperator) {
    expectSameOutcome(literalOperatorCases());
}

TEST_F(FusedPaths, LiteralWithOperatorAddedToSum) {
    expectSameOutcome(literalOperatorSumCases());
}

TEST_F(FusedPaths, LiteralOutsideTheTable) {
    expectSameOutcome(literalOutsideCases());
}

TEST_F(FusedPaths, DupWithLiteralAndOperator) {
    expectSameOutcome(dupLiteralCases());
}

TEST_F(FusedPaths, SwapWithLiteralAndOperator) {
    expectSameOutcome(swapLiteralCases());
}

// The Int fast path of each operator against the operator's handler, on the same pairs.
TEST_F(FusedPaths, IntFastPathsMatchTheOperators) {
    for (Op o : kIntOperators) {
        for (const auto& [a, b] : operandPairs()) {
            const FusedCase c {"", {a, b}, [o](Cells& k) { k.op(o); }};
            LocalRun r;
            r.rp->dataStack.push(a);
            r.rp->dataStack.push(b);
            RunCtx ctx;
            ctx.rp = r.rp.get();
            ctx.op = op(o);
            const std::string fault = testing::faultOf([&] { opHandler(op(o))(ctx); });
            EXPECT_EQ(runForm(c, false), outcome(r.rp->dataStack, fault))
                << format("%v %s %v", a, opCodeName(op(o)), b);
        }
    }
}

} // namespace orvek::fused_test
