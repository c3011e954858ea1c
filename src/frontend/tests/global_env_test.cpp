// The global environment after start-up: what its tables hold once every source unit has been
// compiled, its seal, and one environment for every session of the process.
#include "frontend/global_env.h"
#include "frontend/interpret.h"
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "kernel/task.h"
#include "kernel/tests/test_support.h"
#include "session/session.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace orvek {
namespace {

using testing::faultOf;

Ref<Session> newSession() {
    auto s = Session::create(SessionKind::Local);
    if (!s) ADD_FAILURE() << s.error()->text();
    return s ? std::move(s).value() : nullptr;
}

// Start-up compiles both bootstrap texts and the whole library into "global", whose tables
// are bounded; the marks are printed so that a change that eats into the budget shows.
TEST(GlobalEnvironment, TablesAfterStartUpStayWithinTheirBudget) {
    auto session = newSession();
    ASSERT_TRUE(session);
    DictionaryContext* g = globalDC();
    ASSERT_NE(g, nullptr);
    const int32_t words = g->dict->len();
    const int32_t cells = g->ct->len();
    const int32_t values = g->dt->len();
    std::printf("global after start-up: dictionary %d of 5000, code %d of 50000, data %d of 1000\n",
        words, cells, values);
    RecordProperty("dictionary", words);
    RecordProperty("code", cells);
    RecordProperty("data", values);
    // A session's library code and the words a program adds later go into the session's own
    // module, so the global tables only need to hold what start-up compiles, with room to grow.
    EXPECT_LT(words, 4000);
    EXPECT_LT(cells, 40000);
    EXPECT_LT(values, 800);
}

TEST(GlobalEnvironment, SessionsShareOneSealedEnvironment) {
    auto first = newSession();
    ASSERT_TRUE(first);
    DictionaryContext* g = globalDC();
    const int32_t words = g->dict->len();
    const int32_t cells = g->ct->len();
    auto second = newSession();
    ASSERT_TRUE(second);
    EXPECT_EQ(globalDC(), g);
    EXPECT_EQ(g->dict->len(), words);
    EXPECT_EQ(g->ct->len(), cells);
    EXPECT_TRUE(g->isSealed());
    EXPECT_NE(first->task()->dc, second->task()->dc);

    // A task whose compile target is the global context cannot define anything there.
    first->task()->compilerState->dc = g;
    InterpretResult r = interpretSource(first->task(), first->provider(), ": late 1 ;");
    ASSERT_TRUE(r.error);
    EXPECT_NE(r.error->text().find("DictionaryContext \"global\" is sealed"), std::string::npos)
        << r.error->text();
    EXPECT_EQ(g->dict->len(), words);
}

// The words of the second bootstrap text follow those of the first, in this order: their
// ordinals, and so their execution tokens, are fixed by it.
TEST(GlobalEnvironment, TheSecondTextDefinesItsWordsInTheirOrder) {
    auto session = newSession();
    ASSERT_TRUE(session);
    const char* const kOrder[]
        = {"find", "var:", "const:", "sp", "nl", "tab", "enqueueFromMark", "(})_List",
            "(})_FillObject", "(})", "}", "so}", "sm}", ")", "s)", "i)", "b)", "fillSetFromMark",
            "set)", "sset)", "]", "break_", "(rollBreakUnderIfs)", "break", "continue_", "continue",
            ":doc", "forget:", "defer:", "is", "&of", "&of,", "assertSpawnSuitable",
            "spawn:", "within", "min", "max", "sqr", "isClose", "pow", "newdo", "_hasGuiToolkit",
            "hasGuiToolkit", "requiresGuiToolkit", "_piSupport", "hasPi", "requiresPi"};
    DictionaryContext* g = globalDC();
    int32_t expected = -1;
    for (const char* name : kOrder) {
        Word* w = g->findWordByName(name);
        ASSERT_NE(w, nullptr) << name;
        if (expected >= 0) {
            EXPECT_EQ(w->ordIdx, expected) << name;
        }
        expected = w->ordIdx + 1;
    }
    struct Flags {
        const char* name;
        WordFlag flags;
    } kFlags[] = {
        {"var:", WordFlag::Colon | WordFlag::Immediate | WordFlag::InterpretOnly},
        {"defer:", WordFlag::Colon | WordFlag::Immediate | WordFlag::InterpretOnly},
        {"is", WordFlag::Colon | WordFlag::Immediate},
        {"&of,", WordFlag::Colon | WordFlag::Immediate | WordFlag::CompileOnly},
        {"break", WordFlag::Colon | WordFlag::Immediate | WordFlag::CompileOnly},
        {"spawn:", WordFlag::Colon | WordFlag::Immediate | WordFlag::CompileOnly},
        {"forget:", WordFlag::Colon | WordFlag::Immediate},
        {")", WordFlag::Colon},
        {"_piSupport", WordFlag::Colon | WordFlag::Defined},
    };
    for (const Flags& f : kFlags)
        EXPECT_EQ(g->findWordByName(f.name)->flags(), f.flags) << f.name;
}

// Each setter writes its Int token into its own reserved cell of the task's context and
// refuses a missing task or context.
TEST(GlobalEnvironment, BootTargetSettersWriteTheirOwnCell) {
    auto session = newSession();
    ASSERT_TRUE(session);
    Task* task = session->task();
    DataTable& dt = *task->dc->dt;
    const int32_t base = dt.len();
    ASSERT_EQ(base, 0) << "a session's context starts with no data cells";
    initializeCoreReservedDTSlots(dt);
    struct Setter {
        const char* name;
        void (*set)(Task*, int32_t);
        int32_t cell;
    } const kSetters[] = {
        {"SetColdBootTarget", setColdBootTarget, 0},
        {"SetWarmBootTarget", setWarmBootTarget, 1},
    };
    for (const Setter& s : kSetters) {
        const int32_t xt = 0x10000 + s.cell;
        s.set(task, xt);
        EXPECT_EQ(dt.load(s.cell).asInt(), xt) << s.name;
        EXPECT_FALSE(dt.load(2).asBool()) << s.name;
        const std::string refused = std::string(s.name) + ": nil Task or DictionaryContext";
        EXPECT_EQ(faultOf([&] { s.set(nullptr, 1); }), refused);
        Ref<Task> noContext = newTaskForModule("none", 9, task->dc);
        noContext->dc = nullptr;
        EXPECT_EQ(faultOf([&] { s.set(noContext.get(), 1); }), refused);
    }
    EXPECT_EQ(dt.load(0).asInt(), 0x10000);
    EXPECT_EQ(dt.len(), 3);
}

} // namespace
} // namespace orvek
