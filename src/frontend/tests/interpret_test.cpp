// The interpret loops: interpreting one input, capturing output, nesting parsers, and the
// warm reset that puts a task and its provider back into a clean state.
#include "frontend/interpret.h"
#include "frontend/library.h"
#include "frontend/parser.h"
#include "kernel/catch_throw.h"
#include "kernel/dictionary_context.h"
#include "kernel/fault_report.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "session/session.h"
#include "session/session_type.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orvek {
namespace {

class InterpretTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s.ok());
        session = std::move(s).value();
    }
    Task* task() { return session->task(); }
    RunProvider* rp() { return session->provider(); }
    Ref<Session> session;
};

TEST_F(InterpretTest, SourceCapturesOutputUpToTheErrorAndRestoresStdout) {
    TextWrite* before = rp()->out();
    InterpretResult r = interpretSource(task(), rp(), "1 $ 2 $ nosuch 3 $");
    EXPECT_EQ(r.output, "12");
    ASSERT_NE(r.error, nullptr);
    EXPECT_NE(r.error->text().find("unknown word \"nosuch\""), std::string::npos);
    EXPECT_EQ(rp()->out(), before);
}

TEST_F(InterpretTest, SessionFloorFrameAndUnfinishedDefinition) {
    EXPECT_EQ(interpretSource(task(), rp(), "").error, nullptr);
    EXPECT_EQ(rp()->returnStack.len(), 0);
    InterpretResult r = interpretSource(task(), rp(), ": half");
    ASSERT_NE(r.error, nullptr);
    EXPECT_NE(r.error->text().find("unfinished colon definition"), std::string::npos);
    warmBootReset(task(), rp());
    rp()->returnStack.pushNew(kStopCell);
    rp()->returnStack.pushNew(kStopCell);
    EXPECT_EQ(interpretSource(task(), rp(), "1 drop").error, nullptr);
    EXPECT_EQ(rp()->returnStack.len(), 2);
}

TEST_F(InterpretTest, NestedParserErrorMovesTheOuterPosition) {
    Ref<Parser> outer = Parser::overString("");
    rp()->setParser(outer);
    Ref<Parser> inner = Parser::overString("1\n2\n3 4 nosuch");
    Error e = nestParser(rp(), inner, [&] { return interpretSession(task(), rp()); });
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(outer->line, 3);
    EXPECT_EQ(outer->col, 5);
    EXPECT_EQ(outer->lineText, "3 4 nosuch");
    EXPECT_EQ(rp()->parser, outer);
}

TEST_F(InterpretTest, WarmResetClearsStacksDefinitionThrowAndBye) {
    for (int32_t sel = 0; sel < 6; sel++)
        rp()->stackBySelector(sel)->push(Value::ofInt(sel));
    rp()->returnStack.pushNew(kStopCell);
    Error open = interpretSource(task(), rp(), ": half 1 2").error;
    ASSERT_NE(open, nullptr);
    EXPECT_NE(open->text().find("unfinished colon definition"), std::string::npos);
    EXPECT_TRUE(task()->isCompiling());
    EXPECT_TRUE(task()->dc->dict->isBuilding());
    setByeReq(globalDC(), true);
    RunFrame hostFrame;
    hostFrame.task = task();
    hostFrame.rp = rp();
    throwFromHost("armed", &hostFrame);
    EXPECT_TRUE(task()->pendingThrow);
    warmBootReset(task(), rp());
    for (int32_t sel = 0; sel < 6; sel++)
        EXPECT_EQ(rp()->stackBySelector(sel)->len(), 0);
    EXPECT_EQ(rp()->returnStack.len(), 0);
    EXPECT_FALSE(task()->isCompiling());
    EXPECT_FALSE(task()->dc->dict->isBuilding());
    EXPECT_FALSE(task()->dc->hasName("half"));
    EXPECT_FALSE(getByeReq(globalDC()));
    EXPECT_FALSE(task()->pendingThrow);
    EXPECT_EQ(task()->pendingForceOp, 0);
    // The next run starts clean: the armed throw does not fire.
    EXPECT_EQ(interpretSource(task(), rp(), "7 $").output, "7");
}

// Runs the plain prompt over the text and gives what it printed on both outputs.
std::string runPrompt(Task* task, RunProvider* rp, std::string input) {
    auto out = makeRef<StringBuilder>();
    rp->setStdin(newTextReaderFromString(std::move(input)));
    rp->setStdout(out);
    rp->setStderr(out);
    task->name = "repl";
    runInterpretLoop(task, rp);
    return out->toString();
}

struct TableLengths {
    int32_t dict, ct, dt;
    bool operator==(const TableLengths&) const = default;
};

TableLengths lengthsOf(const DictionaryContext* dc) {
    return {dc->dict->len(), dc->ct->len(), dc->dt->len()};
}

// A definition that fails at the prompt leaves nothing behind: no code cells, data slots or
// words, no compile-state bits, no open transaction, and none of the marks and block tokens
// it pushed while compiling. Each case begins with one value on every value stack, which an
// error keeps and a fault empties; then a definition on the next line must work.
TEST_F(InterpretTest, AFailedDefinitionAtThePromptLeavesNothingBehind) {
    struct Case {
        const char* name;
        const char* input;
        bool fault;
    };
    const Case kCases[] = {
        {"unknown word", ": f 1 2 \"s\" 2.5 nosuch ;", false},
        {"inside an emit island", ": f 1 [[ 2 nosuch ]] ;", false},
        {"inside open blocks", ": f begin 1 if \"s\" foreach nosuch", false},
        {"inside an interpret island", ": f 1 [imm 2 3 nosuch imm] ;", false},
        {"over three lines", ": f 1\n 2 if \"s\"\n nosuch", false},
        {"a sub-word left open", ": f :s g 1 \"s\" nosuch", false},
        {"after a sub-word", ": f :s g 1 ;s g \"s\" 2 nosuch", false},
        {"closing a block never opened", ": f 1 \"s\" then ;", true},
        {"a fault in an interpret island", ": f 1 [imm 1 0 / imm] ;", true},
    };
    DictionaryContext* dc = task()->dc;
    int defined = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        for (int32_t sel = 0; sel < 6; sel++) {
            rp()->stackBySelector(sel)->clear();
            rp()->stackBySelector(sel)->push(Value::ofInt(sel));
        }
        const TableLengths before = lengthsOf(dc);
        const std::string out = runPrompt(task(), rp(), std::string(c.input) + "\n");
        EXPECT_NE(out.find(c.fault ? "Fatal Error" : "Error compiling"), std::string::npos) << out;
        EXPECT_EQ(lengthsOf(dc), before);
        EXPECT_EQ(task()->compilerState->compileState, CompileBit::None);
        EXPECT_FALSE(task()->compilerState->txnActive);
        EXPECT_FALSE(dc->dict->isBuilding());
        for (int32_t sel = 0; sel < 6; sel++)
            EXPECT_EQ(rp()->stackBySelector(sel)->len(), c.fault ? 0 : 1) << "stack " << sel;
        const std::string next = "ok" + std::to_string(++defined);
        EXPECT_EQ(runPrompt(task(), rp(), ": " + next + " 5 ; " + next + " $ depth $"),
            c.fault ? "50" : "51");
    }
}

TEST_F(InterpretTest, DefinitionsAtThePromptCommitAndKeepTheirWork) {
    DictionaryContext* dc = task()->dc;
    const TableLengths before = lengthsOf(dc);
    EXPECT_EQ(runPrompt(task(), rp(), ": a 1 \"s\" ;\n: b\n a\n ;\nb $ $ : c 3 ; c $"), "s13");
    EXPECT_EQ(dc->dict->len(), before.dict + 3);
    EXPECT_GT(dc->ct->len(), before.ct);
    EXPECT_GT(dc->dt->len(), before.dt);
    EXPECT_FALSE(task()->compilerState->txnActive);
    // A failure afterwards takes back only its own definition.
    const TableLengths kept = lengthsOf(dc);
    runPrompt(task(), rp(), ": d 4 \"t\" nosuch");
    EXPECT_EQ(lengthsOf(dc), kept);
}

TEST_F(InterpretTest, ManyFailedDefinitionsInARowLeaveTheColonWorking) {
    std::string input;
    for (int i = 0; i < 300; i++)
        input += ": f 1 [[ 2 if \"s\" nosuch\n";
    const TableLengths before = lengthsOf(task()->dc);
    const std::string out = runPrompt(task(), rp(), input + ": g 7 ; g $ depth $");
    EXPECT_EQ(out.substr(out.size() - 2), "70");
    EXPECT_EQ(out.find("overflow"), std::string::npos);
    EXPECT_EQ(task()->dc->dict->len(), before.dict + 1);
}

class Breaker final : public Object {
public:
    std::string hostTypeName() const override { return "Breaker"; }
};

// The type whose class method `now` breaks the run that calls it, at a point the case knows. It
// is the session's own, bound to no host class process-wide, so every case's session may
// register it.
Error registerBreaker(Session& session) {
    TypeReg reg;
    reg.name = "Breaker";
    reg.checkCoerce = exactRecordCoerce<Breaker>("Breaker");
    reg.reg = [](Type& t) {
        static constexpr MemberRow kRows[] = {classMethodRow(
            "now", [](RunFrame& f, const TypeObjPair&, int32_t) { f.task->breakRun(); })};
        registerMembers(t, kRows);
    };
    return session.registerTypes({&reg, 1});
}

// A break that ends a step while a definition is open (here asked for by the running word
// itself, at a known point) drops the definition whole, as a failure would: no word, no code,
// no compile state. A script passes over the rest of the definition's text and the rest of the
// line its `;` ends, and goes on with the next line; the prompt drops the rest of the line.
TEST_F(InterpretTest, ABreakWhileADefinitionIsOpenDropsItWhole) {
    ASSERT_EQ(registerBreaker(*session), nullptr);
    ASSERT_EQ(interpretSource(task(), rp(),
                  ": halfBegin begin_ Breaker.now^ <mark 0 ; immediate\n"
                  ": brk Breaker.now^ ;\n"
                  ": defw : Breaker.now^ ;")
                  .error,
        nullptr);
    struct Case {
        const char* name;
        const char* input;
        const char* word;
    };
    const Case kCases[] = {
        {"in an immediate word, halfway", ": spin halfBegin again ; \"b\" $\n\"a\" $", "spin"},
        {"in an interpret island", ": w1 1 [imm brk imm] 2 ; \"b\" $\n\"a\" $", "w1"},
        {"over two lines", ": w2 1 [imm brk imm]\n 2 \"s\" ; \"b\" $\n\"a\" $", "w2"},
        {"in the word that opened it", "defw w3 7 ;\n\"a\" $", "w3"},
    };
    DictionaryContext* dc = task()->dc;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        const TableLengths before = lengthsOf(dc);
        InterpretResult r = interpretSource(task(), rp(), c.input);
        EXPECT_EQ(r.error, nullptr) << r.error->text();
        EXPECT_EQ(r.output, "a");
        EXPECT_EQ(lengthsOf(dc), before);
        EXPECT_EQ(task()->compilerState->compileState, CompileBit::None);
        EXPECT_FALSE(dc->dict->isBuilding());
        EXPECT_EQ(rp()->dataStack.len(), 0);
        EXPECT_FALSE(dc->hasName(c.word));
        const std::string again = std::string(": ") + c.word + " 5 ; " + c.word + " $";
        EXPECT_EQ(interpretSource(task(), rp(), again).output, "5");
    }
    const TableLengths before = lengthsOf(dc);
    EXPECT_EQ(runPrompt(task(), rp(), ": w4 1 [imm brk imm] 2 ; 3 $\n\"a\" $ depth $"), "a0");
    EXPECT_EQ(lengthsOf(dc), before);
    EXPECT_EQ(task()->compilerState->compileState, CompileBit::None);
    EXPECT_FALSE(dc->hasName("w4"));
}

// A break ends the line it lands in, whatever it stops: a word run at the top of the line, a
// word it calls, or a member called by a compound token, which comes back normally with the
// break still waiting. Nothing after it on the line runs, in a script as at the prompt; the
// next line does.
TEST_F(InterpretTest, ABreakEndsTheLineItLandsIn) {
    ASSERT_EQ(registerBreaker(*session), nullptr);
    ASSERT_EQ(interpretSource(task(), rp(), ": brk Breaker.now^ ;\n: outer brk \"c\" $ ;").error,
        nullptr);
    struct Case {
        const char* name;
        const char* text;
        const char* want;
    };
    const Case kCases[] = {
        {"a member at the top", "Breaker.now^ \"b\" $\n\"a\" $", "a"},
        {"a word at the top", "\"c\" $ brk \"b\" $\n\"a\" $", "ca"},
        {"a word it calls", "outer \"b\" $\n\"a\" $", "a"},
        // The line's end is not passed over: the next line still runs.
        {"the last word of a line", "brk\n\"a\" $", "a"},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        InterpretResult r = interpretSource(task(), rp(), c.text);
        EXPECT_EQ(r.error, nullptr) << r.error->text();
        EXPECT_EQ(r.output, c.want);
        EXPECT_EQ(runPrompt(task(), rp(), c.text), c.want);
    }
}

// A file, library or module compiled as one unit is all or nothing, so a break in it ends the
// whole unit with an error, at the top of a line as inside a definition: nothing of the unit
// is registered, neither a word defined before the break nor one after it, and what follows
// the compile on the caller's line does not run; the prompt goes on with the next line.
TEST_F(InterpretTest, ABreakInACompiledUnitLeavesNothingOfIt) {
    ASSERT_EQ(registerBreaker(*session), nullptr);
    ASSERT_EQ(interpretSource(task(), rp(), ": brk Breaker.now^ ;\n: ibrk Breaker.now^ ; immediate")
                  .error,
        nullptr);
    char name[] = "/tmp/orvek-unit-break-XXXXXX";
    ASSERT_NE(::mkdtemp(name), nullptr);
    const std::string dir = name;
    const std::string unit = dir + "/unit.ovk";
    std::ofstream(dir + "/later.ovk") << ": later 3 ;\n";
    std::ofstream(dir + "/all.ovkm") << "unit.ovk\nlater.ovk\n";
    // Each way in, given the unit's text: at the prompt, a line that compiles the unit, or a
    // direct compile whose error is the outcome.
    struct Way {
        const char* name;
        std::string line;
        std::function<Error(const std::string&)> direct;
    };
    const Way kWays[] = {
        {"compileFromFile", "\"" + unit + "\" compileFromFile", nullptr},
        {"compileFromManifest", "\"" + dir + "/all.ovkm\" compileFromManifest", nullptr},
        {"compileModule",
            "\"" + dir
                + "\" \"{\\\"files\\\": [\\\"unit.ovk\\\", \\\"later.ovk\\\"]}\" compileModule",
            nullptr},
        {"a library source", "",
            [&](const std::string& text) {
                return compileLibrarySource(task(), rp(), "unit.ovk", text);
            }},
        {"a built-in source", "",
            [&](const std::string& text) { return compileBootstrapSource(task(), rp(), text); }},
    };
    const char* const kTexts[] = {
        ": before 1 ;\nbrk \"<in>\" $\n: after 2 ;\n",
        ": before 1 ;\n: mid 1 ibrk 2 ;\n: after 2 ;\n",
    };
    DictionaryContext* dc = task()->dc;
    for (const Way& w : kWays) {
        for (const char* text : kTexts) {
            SCOPED_TRACE(std::string(w.name) + ": " + text);
            std::ofstream(unit) << text;
            const TableLengths before = lengthsOf(dc);
            if (w.direct) {
                Error e = w.direct(text);
                ASSERT_NE(e, nullptr);
                EXPECT_NE(e->text().find("a break ended the compile"), std::string::npos)
                    << e->text();
                EXPECT_EQ(interpretSource(task(), rp(), "\"<next>\" $").output, "<next>");
            } else {
                const std::string out
                    = runPrompt(task(), rp(), w.line + " \"<after>\" $\n\"<next>\" $\n");
                EXPECT_NE(out.find("a break ended the compile"), std::string::npos) << out;
                for (const char* cut : {"<in>", "<after>"})
                    EXPECT_EQ(out.find(cut), std::string::npos) << out;
                EXPECT_TRUE(out.ends_with("<next>")) << out;
            }
            for (const char* word : {"before", "mid", "after", "later"})
                EXPECT_FALSE(dc->hasName(word)) << word;
            EXPECT_EQ(lengthsOf(dc), before);
            EXPECT_EQ(task()->compilerState->compileState, CompileBit::None);
            EXPECT_FALSE(task()->compilerState->txnActive);
            EXPECT_EQ(interpretSource(task(), rp(), "\"<ok>\" $").output, "<ok>");
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

class Raiser final : public Object {
public:
    std::string hostTypeName() const override { return "Raiser"; }
};

// A member of a host type that raises fails the text with the run fault it would make inside a
// colon word, whether it runs at the top level or in a word, and what the text printed before
// it is kept.
TEST_F(InterpretTest, AHostMemberThatRaisesFailsTheTextWithARunFaultAndKeepsTheOutput) {
    const TypeReg regs[] = {newTypeReg<Raiser>("Raiser", [](Type& t) {
        static constexpr MemberRow kRows[] = {classMethodRow(
            "now", [](RunFrame&, const TypeObjPair&, int32_t) { raise("no board here"); })};
        registerMembers(t, kRows);
    })};
    ASSERT_EQ(session->registerTypes(regs), nullptr);
    for (const char* text :
        {"\"x\" $ Raiser.now^ \"y\" $", ": r Raiser.now^ ; \"x\" $ r \"y\" $"}) {
        SCOPED_TRACE(text);
        TextWrite* before = rp()->out();
        const InterpretResult r = interpretSource(task(), rp(), text);
        EXPECT_EQ(r.output, "x");
        const RunFault* rf = asRunFault(r.error);
        ASSERT_NE(rf, nullptr) << (r.error ? r.error->text() : "no error");
        EXPECT_EQ(rf->message, "no board here");
        EXPECT_EQ(rp()->out(), before);
        warmBootReset(task(), rp());
        EXPECT_EQ(interpretSource(task(), rp(), "7 $").output, "7");
    }
}

// A full data stack at the prompt is a fault like any other: the next token is not pushed,
// the stacks are emptied and the prompt reads on.
TEST_F(InterpretTest, ADataStackFilledAtThePromptFaultsAndThePromptGoesOn) {
    const int32_t max = rp()->dataStack.maxSize();
    std::string numbers;
    for (int32_t i = 0; i < max; i++)
        numbers += "1 ";
    const std::string loop = ": fill 1 " + std::to_string(max - 1) + " range foreach i /foreach ;";
    const std::string inputs[] = {numbers + "\n", loop + " fill 2\n"};
    for (const std::string& input : inputs) {
        const std::string out = runPrompt(task(), rp(), input + "depth $ 3 $");
        EXPECT_EQ(out.rfind("Fatal Error: [repl] Stack overflow: dataStack\n", 0), 0u) << out;
        EXPECT_EQ(out.substr(out.size() - 2), "03");
    }
}

} // namespace
} // namespace orvek
