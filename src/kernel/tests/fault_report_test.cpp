// The fault report: the worked example, the elision of long lists and long strings, the cell
// texts of each kind, and the hook that gets a copy of every report.
#include "kernel/fault_report.h"
#include "kernel/tests/test_support.h"

namespace orvek {
namespace {

using testing::defineColon;
using testing::LocalRun;

// Compares the texts made from faults and from stacks with what they must be, character by
// character where the layout matters. The cases either run a small word that faults or fill the
// stacks by hand. Value stacks are shortened twice: the snapshot keeps the sixteen top entries,
// and the report then shows the first eight and the last two of those. The last case follows the
// hook, which is shared state and has to be cleared afterwards.
class FaultReportTest : public ::testing::Test {
protected:
    void SetUp() override { testing::requireRuntime(); }
};

TEST_F(FaultReportTest, WorkedExample) {
    LocalRun r;
    r.task->name = "local:42";
    // The first operation moves 7 to the temp stack, and the second faults because the Z stack is
    // empty. The report shows the stacks as they stood at that moment, so 7 is listed under Temp
    // and is not put back on Data.
    Word* foo = defineColon(r.dc(), "foo", {op(Op::DStoTS), op(Op::ZStoDS), op(Op::Unnest)});
    r.rp->dataStack.push(Value::ofStr("abc"));
    r.rp->dataStack.push(Value::ofInt(7));
    Error e = runExecWord(r.task.get(), r.rp.get(), foo);
    ASSERT_NE(asRunFault(e), nullptr);
    EXPECT_EQ(formatRunFaultReport(asRunFault(e)),
        "Fatal Error: [local:42] Stack underflow: zStack\n"
        "Return Stack (tos first, * = fault site):\n"
        "  *: at foo (local ct:2)\n"
        "  0: in <ct:6> (core ct:6)\n"
        "Data Stack (tos first):\n"
        "  0: \"abc\"\n"
        "Temp Stack (tos first):\n"
        "  0: 7\n"
        "X Stack (tos first):\n"
        "  (empty)\n"
        "Y Stack (tos first):\n"
        "  (empty)\n"
        "Z Stack (tos first):\n"
        "  (empty)\n"
        "O Stack (tos first):\n"
        "  (empty)\n");
}

TEST_F(FaultReportTest, LongValueStackShowsSixteenTopEntriesShortened) {
    ValueStack s("dataStack", 64);
    for (int32_t i = 0; i < 30; i++)
        s.push(Value::ofInt(i));
    std::vector<std::string> lines = buildFaultStackSnapshot(&s);
    ASSERT_EQ(lines.size(), 16u);
    EXPECT_EQ(lines.front(), "29: 29");
    EXPECT_EQ(lines.back(), "14: 14");
    RunProvider rp(64, 64, 64);
    for (int32_t i = 0; i < 30; i++)
        rp.dataStack.push(Value::ofInt(i));
    for (int32_t i = 0; i < 12; i++)
        rp.returnStack.pushNew(kStopCell);
    // The two entries after the dots are 15 and 14, the end of the sixteen kept, not the bottom of
    // the real stack, 1 and 0. The return stack differs: its last two lines are the true bottom
    // frames.
    const std::string report = formatStackSnapshotReport(&rp, globalDC(), 6, 0);
    const std::string data = report.substr(
        report.find("Data Stack"), report.find("Temp Stack") - report.find("Data Stack"));
    EXPECT_EQ(data,
        "Data Stack (tos first):\n  29: 29\n  28: 28\n  27: 27\n  26: 26\n  25: 25\n  24: 24\n  "
        "23: 23\n"
        "  22: 22\n  ...\n  15: 15\n  14: 14\n");
    const std::string ret = report.substr(0, report.find("Data Stack"));
    // Twelve line ends: the heading, the fault site, frames 11 to 5, the dots, and frames 1 and 0.
    EXPECT_EQ(std::count(ret.begin(), ret.end(), '\n'), 12);
    EXPECT_NE(ret.find("  ...\n  1: in <ct:6> (core ct:6)\n  0: in <ct:6> (core ct:6)\n"),
        std::string::npos);
}

// A deep recursion's record keeps only the frames its report shows, each frame numbered as in
// the whole stack, instead of a label for every one of its frames.
TEST_F(FaultReportTest, DeepReturnStackKeepsOnlyTheShownFrames) {
    // The fault site takes a line besides the frames, so depth 9 makes ten lines and is shown
    // whole. Depth 10 is the first to be cut: the dots stand for frame 2 alone.
    for (int32_t depth : {9, 10, 100000}) {
        RunProvider rp(64, depth, 64);
        for (int32_t i = 0; i < depth; i++)
            rp.returnStack.pushNew(kStopCell);
        std::vector<std::string> lines = buildFaultReturnStack(&rp.returnStack, globalDC(), 6, 0);
        if (depth == 9) {
            EXPECT_EQ(lines.size(), 10u);
            continue;
        }
        ASSERT_EQ(lines.size(), 11u) << depth;
        EXPECT_EQ(lines[7], format("%d: in <ct:6> (core ct:6)", depth - 7));
        EXPECT_EQ(lines[8], "...");
        EXPECT_EQ(lines[9], "1: in <ct:6> (core ct:6)");
        EXPECT_EQ(lines[10], "0: in <ct:6> (core ct:6)");
    }
}

// These texts differ from those of %v: a Uint carries a "u", a whole Float keeps ".0", null is
// "nil" and texts are quoted. Forty characters still fit; the forty-first is replaced by an
// ellipsis inside the quotes.
TEST_F(FaultReportTest, CellTexts) {
    const std::string forty(40, 'a');
    struct Case {
        Value v;
        std::string text;
    } cases[] = {
        {Value::ofUint(5), "5u"},
        {Value::ofBool(false), "false"},
        {Value(), "nil"},
        {Value::ofStr(""), "\"\""},
        {Value::ofStr("a\"b"), "\"a\\\"b\""},
        {Value::ofStr(forty), "\"" + forty + "\""},
        {Value::ofStr(forty + "b"), "\"" + forty + "\u2026\""},
        {Value::ofFloat(1.0f), "1.0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatErrorCell(c.v), c.text);
}

TEST_F(FaultReportTest, HeadsAndFallbacks) {
    RunFault rf("boom");
    EXPECT_EQ(formatRunFaultReport(&rf).substr(0, 17), "Fatal Error: boom");
    // Searching backwards from position 0 can only match at the start, so this is a prefix test
    // that leaves the table's actual length open.
    EXPECT_EQ(
        formatReturnStackEntry(globalDC(), 999999, 0, "at").rfind("at <core ct:999999 len:", 0),
        0u);
    EXPECT_EQ(formatReturnStackEntry(nullptr, 4, 0, "in"), "in <ct:4>");
    // The label ends before the colon, but a name with nothing in front of the colon is kept
    // whole.
    EXPECT_EQ(shortModuleLabel("local:123"), "local");
    EXPECT_EQ(shortModuleLabel(":x"), ":x");
}

// The hook runs outside its lock: a hook that reports a fault of its own, or puts another hook
// in its place, goes on instead of waiting for itself.
TEST_F(FaultReportTest, HookMayReportAndReplaceItself) {
    LocalRun r;
    Word* bad = defineColon(r.dc(), "bad", {op(Op::DDrop), op(Op::Unnest)});
    Error e = runExecWord(r.task.get(), r.rp.get(), bad);
    ASSERT_NE(asRunFault(e), nullptr);
    static int calls;
    // The counter is static so that the hooks reach it without a capture, and it is reset because
    // a repeated run of the case would find the old count.
    calls = 0;
    setFaultHook([](const RunFaultPtr& rf) {
        if (calls++ > 0) return;
        writeRunFaultReport(nullptr, rf);
        setFaultHook([](const RunFaultPtr&) { calls += 10; });
    });
    // This report runs the first hook (1), whose own report enters it again and returns early (2),
    // after which it installs the second hook. The next report reaches only that one, which adds
    // 10 and makes 12. The unchecked cast relies on the assertion above that the error is a run
    // fault.
    writeRunFaultReport(nullptr, std::static_pointer_cast<const RunFault>(e));
    writeRunFaultReport(nullptr, std::static_pointer_cast<const RunFault>(e));
    // Without this the second hook would stay in place for the cases that follow.
    setFaultHook(nullptr);
    EXPECT_EQ(calls, 12);
}

} // namespace
} // namespace orvek
