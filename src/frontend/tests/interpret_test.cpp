// The interpret loops: interpreting one input, capturing output, nesting parsers, and the
// warm reset that puts a task and its provider back into a clean state.
#include "frontend/interpret.h"
#include "frontend/parser.h"
#include "kernel/catch_throw.h"
#include "kernel/dictionary_context.h"
#include "kernel/modules.h"
#include "kernel/run_loop.h"
#include "session/session.h"
#include "text/text_stream.h"

#include <gtest/gtest.h>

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
    std::unique_ptr<Session> session;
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

} // namespace
} // namespace orvek
