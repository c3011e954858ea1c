// The compiler: the cells that source text becomes (golden layouts), compile transactions
// that leave nothing behind, and where the bootstrap puts its first definitions.
#include "frontend/interpret.h"
#include "frontend/library.h"
#include "frontend/tests/session_fixture.h"
#include "kernel/dictionary_context.h"
#include "kernel/disassembler.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "session/session.h"
#include "types/type_registrar.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// Compiles short source texts in a test session and compares the resulting code cells, table
// lengths and printed output with fixed expectations. To check a layout, a test runs a definition,
// cellsOf finds the word by name, and describe decodes its cells from colonCode on; a method body,
// which has no dictionary word, goes to describe directly. The dictionary, code table and data
// table of one context are shared by the definitions within a test, so the roll-back tests can
// detect leftovers by comparing lengths.
class CompileTest : public SessionTest {
protected:
    // The instructions of a word, without their positions; a data-table literal shows its
    // value, a call shows the module operand and the called word's name.
    std::vector<std::string> cellsOf(std::string_view name) {
        Word* w = dc()->findWordByName(name);
        if (!w) return {"<no word>"};
        return describe(w->colonCode);
    }
    // Steps from opcode to opcode by operandCount, since operands sit in the same table and a
    // wrong count would read one as an opcode. It stops after the first Unnest; a sub-word ends in
    // RetSub, so its cells are listed along with the main body.
    std::vector<std::string> describe(int32_t entry) {
        std::vector<std::string> out;
        const CodeTable& ct = *dc()->ct;
        for (int32_t at = entry; at < ct.len();) {
            const int32_t opcode = ct.read(at);
            std::string line = opCodeName(opcode);
            const int32_t n = operandCount(opcode);
            if (opcode == op(Op::DoLit)) {
                line += " " + defaultForm(dc()->dt->load(ct.read(at + 1)));
            } else if (opcode == op(Op::Nest)) {
                const int32_t m = ct.read(at + 1);
                // Module operand 0 stands for the context that holds the calling word itself, so
                // that one is not looked up in Modules.
                DictionaryContext* target = m == 0 ? dc() : Modules::instance().dcForModule(m);
                line += format(" %d %s", m, wordAt(target, ct.read(at + 2)));
            } else {
                for (int32_t k = 1; k <= n; k++)
                    line += format(" %d", ct.read(at + k));
            }
            out.push_back(line);
            at += 1 + n;
            if (opcode == op(Op::Unnest)) break;
        }
        return out;
    }
    // Searches backwards from a code position to a name by scanning the whole dictionary. Only
    // colon words count, and a position that matches none is shown as @ and its number.
    static std::string wordAt(DictionaryContext* target, int32_t colonCode) {
        for (int32_t i = 0; i < target->dict->len(); i++) {
            Word* w = target->dict->wordAt(i);
            if (w->colonCode == colonCode && w->isColon()) return w->name();
        }
        return format("@%d", colonCode);
    }
};

TEST_F(CompileTest, GoldenLayouts) {
    // Branch operands count from the cell after the operand. In the if/else case BranchQ has its
    // operand at cell 3, so 4 leads to cell 8, the start of DoLit 3, and the Branch operand at 7
    // holds 2, which leads to Unnest at 10. In begin again, -2 leads from cell 2 back to 0.
    struct Case {
        const char* source;
        const char* word;
        std::vector<std::string> cells;
    } cases[] = {
        {": w 5 ;", "w", {"DoLit 5", "Unnest"}},
        {": w 0 -1 7u 1.5 true \"s\" 'a' ;", "w",
            {"DoLit 0", "DoLit -1", "DoLit 7", "DoLit 1.5", "DoLit true", "DoLit s", "DoLit 97",
                "Unnest"}},
        {": w null ;", "w", {"DoLitNull", "Unnest"}},
        {": w dup + ;", "w", {"DoCSSelect 0", "Dup", "Add", "Unnest"}},
        {": w x:dup ;", "w", {"DoCSSelect 2", "Dup", "DoCSSelect 0", "Unnest"}},
        {": w t:drop ;", "w", {"DoCSSelect 1", "Drop", "DoCSSelect 0", "Unnest"}},
        {": w str::cat ;", "w", {"DoSubCode 4", "StrOp", "Unnest"}},
        {": w byeReq ;", "w", {"DoCSSelect 0", "CtImmDs 2", "BootstrapDoVar", "Unnest"}},
        {": w find? ;", "w", {"CtImmDs 7", "BootstrapDefer", "Unnest"}},
        {": w bye ;", "w", {"Nest 1 bye", "Unnest"}},
        {": v 1 ; : w v ;", "w", {"Nest 0 v", "Unnest"}},
        {": w a.b@ ;", "w", {"DoLit a . b @", "HandleCompound", "Unnest"}},
        {": w y:.pop^ ;", "w", {"DoLit y: . pop ^", "HandleCompound", "Unnest"}},
        {": w recurse ;", "w", {"Nest 0 w", "Unnest"}},
        {": w 1 if 2 else 3 then ;", "w",
            {"DoLit 1", "BranchQ 4", "DoLit 2", "Branch 2", "DoLit 3", "Unnest"}},
        {": w begin again ;", "w", {"Branch -2", "Unnest"}},
    };
    for (const Case& c : cases) {
        // Set-up runs again for each case because nearly all of them define the same name, w.
        SetUp();
        EXPECT_EQ(run(c.source), "") << c.source;
        EXPECT_EQ(cellsOf(c.word), c.cells) << c.source;
    }
}

TEST_F(CompileTest, LiteralCommaUsesCompactCells) {
    // The same 5 and 0 written directly in a definition compile to DoLit, as GoldenLayouts shows;
    // only literal, picks the forms that need no data-table slot.
    EXPECT_EQ(run(": w [imm 5 literal, 0 literal, null literal, imm] ;"), "");
    EXPECT_EQ(
        cellsOf("w"), (std::vector<std::string> {"DoLitI 5", "DoLit0", "DoLitNull", "Unnest"}));
}

TEST_F(CompileTest, MethodBodyEndsByDroppingItsReceiver) {
    auto t = makeRef<Type>("Pt", &zeroNull, [](const Value& v) { return v; });
    Type* type = t.get();
    registrarOf(dc())->registerCurrentType(t);
    EXPECT_EQ(run(": Pt#norm 1 ;"), "");
    // The method is reachable through its type's metadata alone, so the code entry has to come
    // from there and not from a dictionary search.
    EXPECT_EQ(dc()->findWordByName("Pt#norm"), nullptr);
    MethodMetadata* mm = type->getMethodMetadata("norm");
    ASSERT_NE(mm, nullptr);
    EXPECT_TRUE(mm->isOrvekMethod);
    EXPECT_EQ(
        describe(mm->orvekColonCode), (std::vector<std::string> {"DoLit 1", "ODrop", "Unnest"}));
}

TEST_F(CompileTest, SubWordsSkipToTheMainBody) {
    EXPECT_EQ(run(": w :s one 1 ;s one ;"), "");
    // Branch has its operand at cell 1, so 3 leads to cell 5, past DoLit 1 and RetSub. In v, which
    // has no main body, the same offset lands on Unnest.
    EXPECT_EQ(cellsOf("w"),
        (std::vector<std::string> {"Branch 3", "DoLit 1", "RetSub", "BrSub -5", "Unnest"}));
    EXPECT_EQ(run(": v :s one 1 ;s ;"), "");
    EXPECT_EQ(cellsOf("v"), (std::vector<std::string> {"Branch 3", "DoLit 1", "RetSub", "Unnest"}));
}

TEST_F(CompileTest, FailedUnitLeavesNothingBehind) {
    // The lengths are taken once, before the loop, so cells left by one failing source would also
    // fail the cases after it. Each source begins with a finished word, which has to vanish along
    // with the broken one.
    const int32_t words = dc()->dict->len();
    const int32_t cells = dc()->ct->len();
    const int32_t slots = dc()->dt->len();
    struct Case {
        const char* source;
        const char* error;
    } cases[] = {
        {": ok1 1 ; : bad 2 \"x\" nosuch ;", "unknown word \"nosuch\""},
        {": ok2 1 ; : open 3 4", "unfinished colon definition"},
        {": ok3 1 ; : island 5 [imm", "unfinished colon definition"},
    };
    for (const Case& c : cases) {
        Error e = compileBootstrapSource(task(), rp(), c.source);
        ASSERT_NE(e, nullptr);
        EXPECT_NE(e->text().find(c.error), std::string::npos) << e->text();
        EXPECT_EQ(dc()->dict->len(), words);
        EXPECT_EQ(dc()->ct->len(), cells);
        EXPECT_EQ(dc()->dt->len(), slots);
        EXPECT_FALSE(dc()->dict->isBuilding());
        EXPECT_FALSE(task()->isCompiling());
    }
    EXPECT_EQ(compileBootstrapSource(task(), rp(), ": fine 1 ;"), nullptr);
    EXPECT_TRUE(dc()->hasName("fine"));
}

// Equal literals of one context share a data cell, told apart by kind and bits; a roll-back
// forgets the shared cells it cut, so a later literal never lands in a cell that now holds
// something else.
TEST_F(CompileTest, EqualLiteralsShareACellThatARollBackForgets) {
    const int32_t base = dc()->dt->len();
    EXPECT_EQ(run(": a 7 \"t\" 0.0 ; : b \"t\" 7 7u -0.0 ;"), "");
    // The first word adds 7, "t" and 0.0; the second reuses "t" and 7 and adds 7u and -0.0, which
    // makes five cells for seven literals.
    EXPECT_EQ(dc()->dt->len(), base + 5);
    // Each $ prints the top of the stack, so the literals of a word come out in reverse order.
    EXPECT_EQ(run("b $ $ $ $ a $ $ $"), "-0.07u7t0.0t7");
    const int32_t kept = dc()->dt->len();
    Error e = compileBootstrapSource(task(), rp(), ": c \"fresh\" 8 ; : bad nosuch ;");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(dc()->dt->len(), kept);
    // The variable is defined before d so that it can take the data cell which the cut "fresh"
    // had. If the old sharing entry survived, d would load the variable's content instead of its
    // own text.
    EXPECT_EQ(run("\"old\" var: v : d \"fresh\" ; 5 v ! d $ v @ $"), "fresh5");
    EXPECT_EQ(cellsOf("d"), (std::vector<std::string> {"DoLit fresh", "Unnest"}));
}

TEST_F(CompileTest, BootstrapPlacesItsFirstDefinitionAfterTheBootCode) {
    DictionaryContext* g = globalDC();
    EXPECT_EQ(g->findWordByName("immediate")->colonCode, 26);
    EXPECT_LT(g->findWordByName("_boot_colon")->ordIdx, g->findWordByName(":")->ordIdx);
    // These are absolute positions in the global code table: the boot code fills cells 0 to 6 and
    // _bootWarmRepl follows at 7, so a change in the length of the boot code moves the expected
    // entries.
    const std::vector<int32_t> boot {116, 0, 84, 116, 1, 84, 1};
    for (int32_t i = 0; i < 7; i++)
        EXPECT_EQ(g->ct->read(i), boot[static_cast<size_t>(i)]);
    EXPECT_EQ(g->findWordByName("_bootWarmRepl")->colonCode, 7);
    EXPECT_TRUE(g->isSealed());
}

TEST_F(CompileTest, DisassemblerNamesInstructionsAndTargets) {
    EXPECT_EQ(run(": w 1 if 2 then ;"), "");
    // Only parts of each line are compared, and the branch target is left open because it depends
    // on where w lands in the code table.
    const std::vector<std::string> lines
        = disassembleWord(*dc(), dc()->findWordByName("w")->colonCode);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[0].find("DoLit"), std::string::npos);
    EXPECT_NE(lines[0].find("(1)"), std::string::npos);
    EXPECT_NE(lines[1].find("BranchQ 2 -> "), std::string::npos);
    EXPECT_NE(lines[3].find("Unnest"), std::string::npos);
}

} // namespace
} // namespace orvek
