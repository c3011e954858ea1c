// The fused fast paths of control flow: a Bool branched on at once, jumps and calls whose
// target the decoder checks once, a sum with the return after it, and a recursive word.
#include "kernel/tests/fused_paths_support.h"

namespace orvek::fused_test {

namespace {

// The Bool of a comparison or of `not`, branched on: `... branch? else 1 exit; else: 2`.
void branchOn(Cells& k) {
    k.jump(Op::BranchQ, "else").op(Op::DoLitI).cell(1).op(Op::Unnest);
    k.label("else").op(Op::DoLitI).cell(2);
}

} // namespace

std::vector<FusedCase> branchCases() {
    std::vector<FusedCase> cases;
    for (Op o : kComparisons) {
        for (const auto& [a, b] : operandPairs()) {
            const std::string on = format("%v %s %v", a, opCodeName(op(o)), b);
            cases.push_back({on + " branch?", {a, b}, [o](Cells& k) {
                                 k.op(o).split();
                                 branchOn(k);
                             }});
            cases.push_back({on + " not branch?", {a, b}, [o](Cells& k) {
                                 k.op(o).split().op(Op::BoolNot).split();
                                 branchOn(k);
                             }});
            cases.push_back({format("%v %s literal %v branch?", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) {
                    k.literal(b).split().op(o).split();
                    branchOn(k);
                }});
            cases.push_back({format("%v %s literal %v not branch?", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) {
                    k.literal(b).split().op(o).split().op(Op::BoolNot).split();
                    branchOn(k);
                }});
            cases.push_back({format("%v dup %s literal %v branch?", a, opCodeName(op(o)), b), {a},
                [o, b = b](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split().literal(b).split();
                    k.op(o).split();
                    branchOn(k);
                }});
            cases.push_back({format("%v dup %s literal %v not branch?", a, opCodeName(op(o)), b),
                {a}, [o, b = b](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split().literal(b).split();
                    k.op(o).split().op(Op::BoolNot).split();
                    branchOn(k);
                }});
            // `dup2` and the comparison, with the branch (after a `not` or not) and without it.
            cases.push_back({on + " after dup2, branch?", {a, b}, [o](Cells& k) {
                                 k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup2).split().op(o);
                                 k.split();
                                 branchOn(k);
                             }});
            cases.push_back({on + " after dup2, not branch?", {a, b}, [o](Cells& k) {
                                 k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup2).split().op(o);
                                 k.split().op(Op::BoolNot).split();
                                 branchOn(k);
                             }});
            cases.push_back({on + " after dup2", {a, b}, [o](Cells& k) {
                                 k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup2).split().op(o);
                             }});
        }
        for (const auto& stack : std::vector<std::vector<Value>> {{}, {Value::ofInt(1)}}) {
            cases.push_back({format("dup2 %s on %d entries", opCodeName(op(o)), stack.size()),
                stack, [o](Cells& k) {
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup2).split().op(o);
                }});
        }
    }
    for (const Value& v : {Value::ofBool(true), Value::ofBool(false), Value::ofInt(0)}) {
        cases.push_back({format("%v not branch?", v), {v}, [](Cells& k) {
                             k.op(Op::BoolNot).split();
                             branchOn(k);
                         }});
        cases.push_back({format("%v not not branch?", v), {v}, [](Cells& k) {
                             k.op(Op::BoolNot).split().op(Op::BoolNot).split();
                             branchOn(k);
                         }});
    }
    return cases;
}

// Jumps and calls whose target the decoder checks once, against the opcode's own step that
// checks it every time (a case entered by its first cell): a forward branch, `branch?` on a true,
// a false and values of other kinds, and a call within the context. (Targets outside the table
// are run_loop_test.cpp's.)
std::vector<FusedCase> jumpCases() {
    std::vector<FusedCase> cases;
    cases.push_back({"a branch over a literal", {}, [](Cells& k) {
                         k.jump(Op::Branch, "over").op(Op::DoLitI).cell(1).label("over");
                         k.op(Op::DoLitI).cell(2);
                     }});
    for (const Value& v :
        {Value::ofBool(true), Value::ofBool(false), Value::ofInt(0), Value::ofStr(""), Value()}) {
        cases.push_back({format("branch? on %v", v), {v}, branchOn});
    }
    // The caller returns before its callee, which lies after it in the same word.
    cases.push_back({"a call within the context", {}, [](Cells& k) {
                         k.op(Op::Nest).cell(0).entry("callee").op(Op::DoLitI).cell(4);
                         k.op(Op::Unnest).label("callee").op(Op::DoLitI).cell(3);
                     }});
    return cases;
}

// `+` and the return after it: in the word itself, and in a callee whose caller goes on after
// the call (the stack then shows the sum under what the caller pushed).
std::vector<FusedCase> returnCases() {
    std::vector<FusedCase> cases;
    std::vector<std::vector<Value>> stacks {{}, {Value::ofInt(1)}};
    for (const auto& [a, b] : operandPairs())
        stacks.push_back({a, b});
    for (const auto& stack : stacks) {
        const std::string on = format("on %d entries", stack.size())
            + (stack.size() == 2 ? format(" (%v %v)", stack[0], stack[1]) : "");
        cases.push_back({"+ ; " + on, stack,
            [](Cells& k) { k.op(Op::Add).split().op(Op::Unnest); }});
        cases.push_back({"+ ; in a callee " + on, stack, [](Cells& k) {
                             k.op(Op::Nest).cell(0).entry("callee").op(Op::DoLitI).cell(4);
                             k.op(Op::Unnest).label("callee").op(Op::Add).split().op(Op::Unnest);
                         }});
    }
    return cases;
}

// A doubly recursive word as the compiler lays it down (`dup 2 < nif dup 1 - recurse swap 2 -
// recurse + then ;`): the calls are taken with the operators before them and the way out with the
// branch, on Ints and on entries and literals of other kinds. A word that only calls itself runs
// until the return stack overflows.
std::vector<FusedCase> recursiveCallCases() {
    std::vector<FusedCase> cases;
    struct Literals {
        Value below, first, second;
    };
    const Value one = Value::ofInt(1);
    const Value two = Value::ofInt(2);
    for (const Literals& lits :
        {Literals {two, one, two}, Literals {Value::ofFloat(2.5f), one, two},
            Literals {two, Value::ofFloat(1.0f), two}, Literals {two, one, Value::ofFloat(2.0f)}}) {
        for (const std::vector<Value>& stack :
            std::vector<std::vector<Value>> {{Value::ofInt(10)}, {Value::ofInt(1)},
                {Value::ofInt(INT_MIN)}, {Value::ofFloat(4.5f)}, {Value::ofStr("s")}, {}}) {
            cases.push_back({format("doubly recursive word (%v %v %v) on %s", lits.below,
                                 lits.first, lits.second,
                                 stack.empty() ? "nothing" : format("%v", stack[0])),
                stack, [lits](Cells& k) {
                    k.label("self").op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                    k.literal(lits.below).split().op(Op::LessThan).split().op(Op::BoolNot).split();
                    k.jump(Op::BranchQ, "then").split();
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Dup).split();
                    k.literal(lits.first).split().op(Op::Sub).split();
                    k.op(Op::Nest).cell(0).entry("self").split();
                    k.op(Op::DoCSSelect).cell(0).split().op(Op::Swap).split();
                    k.literal(lits.second).split().op(Op::Sub).split();
                    k.op(Op::Nest).cell(0).entry("self").split();
                    k.op(Op::Add).split().label("then").op(Op::Unnest);
                }});
        }
    }
    cases.push_back(
        {"swap 2 - recurse without end", {Value::ofInt(1), Value::ofInt(2)}, [](Cells& k) {
             k.label("self").op(Op::DoCSSelect).cell(0).split().op(Op::Swap).split();
             k.literal(Value::ofInt(2)).split().op(Op::Sub).split();
             k.op(Op::Nest).cell(0).entry("self");
         }});
    return cases;
}

TEST_F(FusedPaths, BoolBranchedOnAtOnce) {
    expectSameOutcome(branchCases());
}

TEST_F(FusedPaths, JumpsCheckedOnce) {
    expectSameOutcome(jumpCases());
}

TEST_F(FusedPaths, SumAndReturn) {
    expectSameOutcome(returnCases());
}

TEST_F(FusedPaths, CallsAndReturnsOfARecursiveWord) {
    expectSameOutcome(recursiveCallCases());
}

} // namespace orvek::fused_test
