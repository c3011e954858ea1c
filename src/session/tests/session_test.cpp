// Sessions from the inside: the global context's seal around core sessions, the statistics
// table, the advisory time-out of worker requests and `sess` on a task without a session.
#include "frontend/interpret.h"
#include "kernel/modules.h"
#include "session/api_session.h"
#include "types/member_table.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// EXPECT_TRUE rather than ASSERT_TRUE, since a fatal assertion needs a function that returns void.
ApiSession open(SessionKind kind) {
    auto s = newApiSession({kind, true, 0});
    EXPECT_TRUE(s.ok());
    return std::move(s).value();
}

TEST(Session, CoreSessionsOpenTheGlobalContextOnlyWhileOneIsOpen) {
    ApiSession local = open(SessionKind::Local);
    // An open local session leaves the seal in place. Without this check the unsealed state below
    // could not be credited to the core sessions.
    ASSERT_TRUE(globalDC()->isSealed());
    ApiSession first = open(SessionKind::Core);
    ApiSession second = open(SessionKind::Core);
    EXPECT_FALSE(globalDC()->isSealed());
    // The word is defined through the first core session and looked up again below from the local
    // one, which never defined it.
    RunResult r = first.runScriptWithOutput(": coreSessionWord 17 ; coreSessionWord $");
    EXPECT_EQ(r.status, RunStatus::Ok) << (r.unwrap() ? r.unwrap()->text() : "");
    EXPECT_EQ(r.output, "17");
    EXPECT_EQ(local.runScriptWithOutput("coreSessionWord $").output, "17")
        << "a word of the global context is seen by every session";
    // One of two core sessions closes here, so the seal must stay open. Only the second close
    // brings it back.
    ASSERT_EQ(first.close(), nullptr);
    EXPECT_FALSE(globalDC()->isSealed()) << "the second core session is still open";
    ASSERT_EQ(second.close(), nullptr);
    EXPECT_TRUE(globalDC()->isSealed());
    EXPECT_EQ(local.runScript(": afterSeal 1 ;").status, RunStatus::Ok)
        << "a local session defines in its own module";
}

TEST(SessionWorkerThreaded, StatisticsCountRunsAndSendsUntilClose) {
    ApiSession a = open(SessionKind::Local);
    ApiSession b = open(SessionKind::Local);
    EXPECT_GT(a.statsID(), 0u);
    EXPECT_GT(b.statsID(), a.statsID());
    (void)a.runScript("1 drop");
    (void)a.runScriptWithOutput("2 drop");
    (void)a.send("3 drop", 0);
    // Each way of running counts once: runScript, runScriptWithOutput and send make 3. The 0 for b
    // shows that counts are kept per session.
    EXPECT_EQ(sessionStats(a.statsID())->runCount, 3);
    EXPECT_EQ(sessionStats(b.statsID())->runCount, 0);
}

// Carries no data. It exists so that a type can be registered whose class method reports the
// time-out to a script.
class Probe final : public Object { };

TEST(SessionWorkerThreaded, TheAdvisoryTimeoutIsSetOnlyWhileARequestRuns) {
    ApiSession api = open(SessionKind::Local);
    const TypeReg regs[] = {newTypeReg<Probe>("TimeoutProbe", [](Type& t) {
        static constexpr MemberRow kRows[]
            = {classMethodRow("timeout", [](RunFrame& f, const TypeObjPair&, int32_t) {
                  // Pushes the time-out that the running frame sees, so that a script can print it
                  // with $.
                  f.rp->dataStack.push(Value::ofInt(f.advisoryTimeoutS()));
              })};
        registerMembers(t, kRows);
    })};
    ASSERT_EQ(api.registerTypes(regs), nullptr);
    EXPECT_EQ(api.send("TimeoutProbe.timeout^ $", 30).output, "30");
    // The same session, run directly after a request with 30, reads 0, so the request's value did
    // not stay behind.
    EXPECT_EQ(api.runScriptWithOutput("TimeoutProbe.timeout^ $").output, "0");
}

TEST(Session, SessOnATaskWithoutASessionPushesNone) {
    ApiSession api = open(SessionKind::Local);
    Ref<Task> bare = createCoreTask();
    auto rp = newStandardRunProvider();
    // Interpreted straight on the bare task with its own run provider. Going through api would run
    // on a task that has a session.
    InterpretResult r = interpretSource(bare.get(), rp.get(), "sess $");
    EXPECT_EQ(r.error, nullptr);
    EXPECT_EQ(r.output, "null");
    EXPECT_EQ(api.runScriptWithOutput("sess $").output, "<Session>");
}

TEST(Session, TheTaskIsRenamedByTheLoopsThatRunOnIt) {
    ApiSession api = open(SessionKind::Local);
    EXPECT_EQ(api.sess->task()->name, "session");
    (void)api.runScript(": quickLoop ;");
    // quickLoop has an empty body, so the loop ends at once. The new name is checked after the
    // return, which shows that it is not put back.
    EXPECT_EQ(api.runEventLoop("quickLoop"), nullptr);
    EXPECT_EQ(api.sess->task()->name, "eventLoop");
}

} // namespace
} // namespace orvek
