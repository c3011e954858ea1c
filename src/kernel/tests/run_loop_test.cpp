// The run loop: host runs of axioms and colon words, cross-module calls, invalid opcodes and
// the forced-operation and stack-context rules.
#include "kernel/fault_report.h"
#include "kernel/modules.h"
#include "kernel/security.h"
#include "kernel/tests/test_support.h"

#include <cstdint>
#include <vector>

namespace orvek {
namespace {

using testing::defineColon;
using testing::LocalRun;

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override { testing::requireRuntime(); }
    Word* global(const char* name) { return globalDC()->findWordByName(name); }
    std::string runText(LocalRun& r, Word* w) {
        Error e = runExecWord(r.task.get(), r.rp.get(), w);
        return e ? e->text() : "";
    }
};

TEST_F(RunLoopTest, HostRunOfAnAxiomLeavesItsResult) {
    LocalRun r;
    r.rp->dataStack.push(Value::ofInt(2));
    r.rp->dataStack.push(Value::ofInt(3));
    EXPECT_EQ(runText(r, global("+")), "");
    ASSERT_EQ(r.rp->dataStack.len(), 1);
    EXPECT_EQ(r.rp->dataStack.peek().asInt(), 5);
    EXPECT_EQ(r.rp->returnStack.len(), 0);
}

TEST_F(RunLoopTest, ColonWordOfAnotherModuleReturnsThroughTheStopCell) {
    LocalRun r;
    Word* seven = defineColon(r.dc(), "seven", {op(Op::DoLitI), 7, op(Op::Unnest)});
    r.rp->returnStack.pushNew(kStopCell);
    EXPECT_EQ(runText(r, seven), "");
    EXPECT_EQ(r.rp->dataStack.peek().asInt(), 7);
    EXPECT_EQ(r.rp->returnStack.len(), 1);
}

TEST_F(RunLoopTest, CallIntoAnotherModuleSwitchesContextAndBack) {
    LocalRun callee;
    Word* inner = defineColon(callee.dc(), "inner", {op(Op::DoLitI), 1, op(Op::Unnest)});
    LocalRun r;
    Word* outer = defineColon(r.dc(), "outer",
        {op(Op::Nest), callee.dc()->moduleId, inner->colonCode, op(Op::DoLitI), 2, op(Op::Unnest)});
    EXPECT_EQ(runText(r, outer), "");
    ASSERT_EQ(r.rp->dataStack.len(), 2);
    EXPECT_EQ(r.rp->dataStack.at(1).asInt(), 1);
    EXPECT_EQ(r.rp->dataStack.at(0).asInt(), 2);
}

TEST_F(RunLoopTest, InvalidOpcodes) {
    LocalRun r;
    Word* zero = defineColon(r.dc(), "zero", {0});
    EXPECT_EQ(runText(r, zero), "Atempt to execute OpCode 0 (INVALID)");
    Word* past = defineColon(r.dc(), "past", {198});
    EXPECT_EQ(runText(r, past), "Invalid opcode: OpCode(198)");
}

TEST_F(RunLoopTest, StackContextRules) {
    LocalRun r;
    Word* noCS = defineColon(r.dc(), "noCS", {op(Op::DoLitI), 1, op(Op::Dup), op(Op::Unnest)});
    EXPECT_EQ(runText(r, noCS), "CS is nil");
    r.rp->clearStacks();
    r.rp->tempStack.push(Value::ofInt(4));
    Word* tdup = defineColon(
        r.dc(), "tdup", {op(Op::DoCSSelect), 1, op(Op::DoLitI), 5, op(Op::Dup), op(Op::Unnest)});
    EXPECT_EQ(runText(r, tdup), "");
    EXPECT_EQ(r.rp->tempStack.len(), 2);
    EXPECT_EQ(r.rp->dataStack.peek().asInt(), 5);
}

TEST_F(RunLoopTest, ExecOfTokenArmsNoStackContext) {
    LocalRun r;
    const auto dupXT = static_cast<int32_t>(global("dup")->xt());
    Word* viaExec = defineColon(r.dc(), "viaExec",
        {op(Op::DoLitI), 9, op(Op::DoLitI), dupXT, op(Op::Exec), op(Op::Unnest)});
    EXPECT_EQ(runText(r, viaExec), "CS is nil");
    r.rp->clearStacks();
    Word* armed = defineColon(r.dc(), "armed",
        {op(Op::DoLitI), 9, op(Op::DoLitI), dupXT, op(Op::DoCSSelect), 0, op(Op::Exec),
            op(Op::Unnest)});
    EXPECT_EQ(runText(r, armed), "");
    EXPECT_EQ(r.rp->dataStack.len(), 2);
    r.rp->clearStacks();
    Word* zero = defineColon(r.dc(), "zeroXT", {op(Op::DoLit0), op(Op::Exec), op(Op::Unnest)});
    EXPECT_EQ(runText(r, zero), "exec: VirtXT was 0");
}

TEST_F(RunLoopTest, RestrictedWordThroughExecFaultsBeforeAnyEffect) {
    LocalRun r;
    r.task->restrict = srBits(SR::SysExec);
    const auto sysXT = static_cast<int32_t>(global("sys")->xt());
    Word* w = defineColon(r.dc(), "viaSys", {op(Op::DoLitI), sysXT, op(Op::Exec), op(Op::Unnest)});
    EXPECT_EQ(runText(r, w), "operation not allowed");
    EXPECT_EQ(r.rp->dataStack.len(), 0);
}

// Cells laid down with `,` or `ct!` may hold any offset: a jump whose target lies past the
// largest index is refused like any other jump out of the table.
TEST_F(RunLoopTest, JumpsFarOutsideTheTableAreRefused) {
    constexpr int32_t kFar = INT32_MAX;
    struct Case {
        const char* name;
        std::vector<int32_t> cells;
    };
    const Case kCases[] = {
        {"branch", {op(Op::Branch), kFar, op(Op::Unnest)}},
        {"branch? on false", {op(Op::DoLitB), 0, op(Op::BranchQ), kFar, op(Op::Unnest)}},
        {"not then branch?",
            {op(Op::DoLitB), 1, op(Op::BoolNot), op(Op::BranchQ), kFar, op(Op::Unnest)}},
        {"end of a range loop",
            {op(Op::DoLitI), 1, op(Op::DoLit0), op(Op::Range), op(Op::TryGetIter), op(Op::DDrop),
                op(Op::PushIterator), op(Op::ForeachLoopTop), op(Op::BranchQ), kFar,
                op(Op::Unnest)}},
        {"brsub", {op(Op::BrSub), kFar, op(Op::Unnest)}},
        {"catch target", {op(Op::PushCatchMark), kFar, op(Op::Throw), op(Op::Unnest)}},
    };
    for (const Case& c : kCases) {
        LocalRun r;
        Ref<Word> w = newWord("far", WordFlag::Colon);
        w->colonCode = r.dc()->ct->len();
        for (int32_t cell : c.cells)
            r.dc()->ct->append(cell);
        r.dc()->dict->add(w);
        r.rp->dataStack.push(Value::ofStr("thrown"));
        const std::string text = runText(r, w.get());
        EXPECT_EQ(text.rfind("CodeDataTable: read out of range: idx -", 0), 0u)
            << c.name << ": " << text;
    }
}

// The run loop works out how to run a cell the first time it fetches it, from that cell and the
// ones after it. A cell changed after it ran (with `ct!`, or laid down again after a roll-back)
// runs as it now reads, and so do the cells before it that looked at it.
TEST_F(RunLoopTest, CellsChangedAfterTheyRanRunAsChanged) {
    struct Case {
        const char* name;
        // The word's cells; kOne and kFive stand for data-table slots holding 1 and 5.
        std::vector<int32_t> cells;
        // The change: the cells from `at` (counted from the word's start) become `now`; with
        // `relay` set, the table is rolled back to `at` and `now` laid down from there.
        int32_t at;
        std::vector<int32_t> now;
        bool relay;
        // What a run on a data stack holding 10 leaves, before and after the change.
        const char* before;
        const char* after;
    };
    constexpr int32_t kOne = -1;
    constexpr int32_t kFive = -2;
    const int32_t lit = op(Op::DoLit);
    const int32_t cs = op(Op::DoCSSelect);
    const int32_t end = op(Op::Unnest);
    const int32_t nop = op(Op::Nop);
    // A range loop over 1..3 entered by a jump to its top, which lies further on than a step
    // looks: the jump's step depends on the top's two cells though it did not read them with
    // its own. Its body adds the index to what is on the stack.
    const std::vector<int32_t> loopEnteredAtItsTop {op(Op::DoLitI), 1, op(Op::DoLitI), 3,
        op(Op::Range), op(Op::TryGetIter), op(Op::DDrop), op(Op::PushIterator), op(Op::Branch), 10,
        op(Op::I), op(Op::Add), nop, nop, nop, nop, nop, nop, nop, nop, op(Op::ForeachLoopTop),
        op(Op::BranchQ), 2, op(Op::Branch), -15, op(Op::DropIterator), end};
    // `0 dup 5 < nif 7 ; ... then ;`: the branch is taken to a return that lies beyond what a
    // step looks at, which its step makes at once.
    const std::vector<int32_t> branchToReturn {op(Op::DoLitI), 0, cs, 0, op(Op::Dup), lit, kFive,
        op(Op::LessThan), op(Op::BoolNot), op(Op::BranchQ), 9, op(Op::DoLitI), 7, end, nop, nop,
        nop, nop, nop, nop, end, end};
    const Case kCases[] = {
        {"operator after a literal", {lit, kOne, op(Op::Sub), end}, 2, {op(Op::Add)}, false, "9",
            "11"},
        {"operator after a literal becomes nop", {lit, kOne, op(Op::Sub), end}, 2, {op(Op::Nop)},
            false, "9", "10 1"},
        {"literal's slot", {lit, kOne, op(Op::Sub), end}, 1, {kFive}, false, "9", "5"},
        {"literal becomes a plain Int", {lit, kOne, op(Op::Sub), end}, 0, {op(Op::DoLitI), 3},
            false, "9", "7"},
        {"stack word after (cs) 0", {cs, 0, op(Op::Dup), end}, 2, {op(Op::Drop)}, false, "10 10",
            ""},
        {"selector of (cs)", {cs, 0, op(Op::Dup), end}, 1, {1}, false, "10 10",
            "10 fault: Stack underflow: tStack"},
        {"operator laid down after a roll-back", {lit, kOne, end, op(Op::Nop)}, 2,
            {op(Op::Mul), end}, true, "10 1", "10"},
        // The loop top becomes a jump to the loop's end.
        {"loop top reached by a jump", loopEnteredAtItsTop, 20, {nop, op(Op::Branch)}, false, "16",
            "10"},
        {"loop top reached by a jump, laid down after a roll-back", loopEnteredAtItsTop, 20,
            {nop, op(Op::Branch), 2, op(Op::Branch), -15, op(Op::DropIterator), end}, true, "16",
            "10"},
        // The return at the branch's target becomes a drop.
        {"return reached by a branch", branchToReturn, 20, {op(Op::DDrop)}, false, "10 0", "10"},
        {"return reached by a branch, laid down after a roll-back", branchToReturn, 20,
            {op(Op::DDrop), end}, true, "10 0", "10"},
    };
    for (const Case& c : kCases) {
        LocalRun r;
        const int32_t one = r.dc()->dt->append(Value::ofInt(1));
        const int32_t five = r.dc()->dt->append(Value::ofInt(5));
        auto slot = [&](int32_t cell) { return cell == kOne ? one : cell == kFive ? five : cell; };
        // A nop first: a run enters a word by its first cell without looking beside it.
        std::vector<int32_t> cells {op(Op::Nop)};
        for (int32_t cell : c.cells)
            cells.push_back(slot(cell));
        Word* w = defineColon(r.dc(), "changed", cells);
        const int32_t at = w->colonCode + 1 + c.at;
        // Run twice, the second time with every cell fetched before.
        auto run = [&] {
            std::string left;
            for (int pass = 0; pass < 2; pass++) {
                r.rp->dataStack.clear();
                r.rp->dataStack.push(Value::ofInt(10));
                const std::string fault = runText(r, w);
                left.clear();
                for (int32_t i = r.rp->dataStack.len() - 1; i >= 0; i--)
                    left += (left.empty() ? "" : " ") + format("%v", r.rp->dataStack.at(i));
                if (!fault.empty()) left += (left.empty() ? "fault: " : " fault: ") + fault;
            }
            return left;
        };
        EXPECT_EQ(run(), c.before) << c.name;
        CodeTable& ct = *r.dc()->ct;
        if (c.relay) ct.truncate(at);
        for (size_t k = 0; k < c.now.size(); k++) {
            if (c.relay) {
                ct.append(slot(c.now[k]));
            } else {
                ct.write(at + static_cast<int32_t>(k), slot(c.now[k]));
            }
        }
        EXPECT_EQ(run(), c.after) << c.name;
    }
}

TEST_F(RunLoopTest, UnnestToFloorRefusesAShallowerStack) {
    ReturnStack rs(8);
    rs.pushNew(6);
    EXPECT_EQ(testing::faultOf([&] { unnestReturnStackTo(rs, 2); }),
        "return stack underflow: len 1 < nest floor 2");
    unnestReturnStackTo(rs, 0);
    EXPECT_EQ(rs.len(), 0);
}

} // namespace
} // namespace orvek
