// Child tasks: their names, the tree and the locked context while they live, the first fault
// of a tree stopping the other pips (one blocked on a pipe) and the root's line or request, the
// guard that comes back once the tree is empty, many pips passing many values over pipes, and
// the session of the tree: the mask a pip keeps, `sess` and `using` in a pip, the modules
// refused while pips live, and a session closed and dropped while its pip still runs.
#include "frontend/interpret.h"
#include "kernel/dictionary_context.h"
#include "kernel/fault_report.h"
#include "kernel/modules.h"
#include "kernel/security.h"
#include "kernel/task_tree.h"
#include "kernel/tests/test_support.h"
#include "session/pipe.h"
#include "session/session.h"
#include "session/thread_words.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"
#include "types/dynamic_object.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

namespace orvek {
namespace {

using namespace std::chrono_literals;

bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class PipThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        testing::requireRuntime();
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s) << s.error()->text();
        session_ = std::move(s).value();
        task()->name = "repl";
    }
    void TearDown() override {
        if (!session_) return;
        EXPECT_TRUE(waitForEmptyTree());
    }

    Task* task() const { return session_->task(); }
    // Interprets the lines at the session's prompt; the text written meanwhile, pips included.
    std::string run(const std::string& source, bool waitForPips = true) {
        RunProvider* rp = session_->provider();
        auto out = makeRef<StringBuilder>();
        rp->setStdin(newTextReaderFromString(source));
        rp->setStdout(out);
        rp->setStderr(out);
        Error e = bootstrapREPL(task(), rp);
        EXPECT_EQ(e, nullptr) << e->text();
        if (waitForPips) {
            EXPECT_TRUE(waitForEmptyTree());
        }
        return out->toString();
    }
    // A request's output, or its error's text.
    std::string send(const std::string& script, uint32_t mask = 0) {
        SendResult r = session_->send(script, 0, mask);
        return r.err ? r.err->text() : r.output;
    }
    // Spawns the session's word `name` with `gate`, a hand-off pipe, in its parameters and its
    // output going to out; gives the gate.
    Ref<Pipe> spawnGated(const char* name, const Ref<StringBuilder>& out) {
        Word* w = task()->dc->findWordByName(name);
        EXPECT_NE(w, nullptr) << name;
        auto gate = makeRef<Pipe>(0, PipeMode::Plain);
        Ref<AtomicDynamicObject> params = newAtomicDynamicObject();
        params->set("_stdout", Value::of(out));
        params->set("_stderr", Value::of(out));
        params->set("gate", Value::of(gate));
        if (w) spawnPip(task(), w->xt(), params.get());
        return gate;
    }
    bool waitForEmptyTree() {
        return eventually([this] { return task()->descendantCount.load() == 0; });
    }

    Ref<Session> session_;
};

TEST_F(PipThreaded, PipsAreNamedByWordOrNameAndNumberedPerParent) {
    run("0 pipe::new var: gate\n: worker drop gate @ pipe>? drop drop ;\n");
    Word* worker = task()->dc->findWordByName("worker");
    ASSERT_NE(worker, nullptr);
    struct Case {
        const char* name;
        const char* want;
    };
    const Case kCases[] = {
        {nullptr, "worker#1"},
        {nullptr, "worker#2"},
        {"job", "job#3"},
        {"", "worker#4"},
    };
    for (const Case& c : kCases) {
        Ref<AtomicDynamicObject> params = newAtomicDynamicObject();
        params->set("_stdout", Value::of(makeRef<StringBuilder>()));
        params->set("_stderr", Value::of(makeRef<StringBuilder>()));
        if (c.name) params->set("_name", Value::ofStr(c.name));
        Ref<Pip> pip = spawnPip(task(), worker->xt(), params.get());
        EXPECT_EQ(pip->task->name, c.want);
        EXPECT_EQ(pipID(pip.get()), pip->task->pipId);
    }
    EXPECT_EQ(task()->descendantCount.load(), 4);
    EXPECT_EQ(testing::faultOf([] { pipID(nullptr); }), "Pip.ID: nil Pip");
    EXPECT_EQ(run("gate @ pipe::close\n"), "");
}

TEST_F(PipThreaded, SpawnRefusesBadTokensAndWritersAndLeavesTheTreeAlone) {
    const std::string out = run(": w drop ;\n"
                                "Pip.newPipParams^ 0 (spawnPip)\n"
                                "Pip.newPipParams^ 65000 (spawnPip)\n"
                                "Pip.newPipParams^ >xs 5 x:._stdout! x:peek &of w (spawnPip)\n"
                                "Pip.newPipParams^ >xs \"s\" x:._stderr! x:peek &of w (spawnPip)\n"
                                "AtomicDynamicObject.new^ &of w (spawnPip)\n"
                                "DynamicObject.new^ &of w (spawnPip)\n");
    EXPECT_NE(out.find("] wordFromXT: VirtXT was 0\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] wordFromXT: invalid xt 65000\n"), std::string::npos) << out;
    EXPECT_NE(
        out.find("] spawnPip: PipParams._stdout must be TextWrite, got int\n"), std::string::npos)
        << out;
    EXPECT_NE(out.find("] spawnPip: PipParams._stderr must be TextWrite, got string\n"),
        std::string::npos)
        << out;
    EXPECT_NE(out.find("] SFM.IndexOf: key \"_stdout\" not found\n"), std::string::npos) << out;
    EXPECT_NE(out.find("] type mismatch: expected AtomicDynamicObject, got DynamicObject\n"),
        std::string::npos)
        << out;
    EXPECT_EQ(task()->nextPipID, 0);
}

TEST_F(PipThreaded, TheContextIsLockedWhilePipsLive) {
    run("0 pipe::new var: gate\n: child drop gate @ pipe>? drop drop ;\n"
        ": parent drop Pip.newPipParams^ spawn: child ;\n"
        ": go Pip.newPipParams^ spawn: parent ;\n");
    EXPECT_EQ(run("go\n", false), "");
    // A pip whose run ended stays counted while its own pip lives.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (task()->descendantCount.load() < 2 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(task()->descendantCount.load(), 2);
    EXPECT_TRUE(task()->dc->isLockedOrSealed());
    // The refused definition is the tree's first fault: it stops the pips as well.
    const std::string locked = run(": later 1 ;\n", false);
    EXPECT_NE(locked.find("is locked: cannot"), std::string::npos) << locked;
    EXPECT_TRUE(waitForEmptyTree());
    EXPECT_FALSE(task()->dc->isLockedOrSealed());
    EXPECT_EQ(run(": later 1 ; later $\n"), "1");
}

TEST_F(PipThreaded, TheFirstFaultStopsEveryPipAndTheRootsLine) {
    run("0 pipe::new var: never\n0 pipe::new var: started\n"
        ": blocked drop true started @ >pipe never @ pipe> \"not stopped\" $ ;\n"
        ": bad >xs started @ pipe> drop \"boom\" error ;\n"
        ": go Pip.newPipParams^ >xs x:peek spawn: blocked x:peek spawn: bad xdrop\n"
        "  never @ pipe> \"line not stopped\" $ ;\n");
    const std::string out = run("go\n\"next line\" $\n");
    EXPECT_EQ(out.find("not stopped"), std::string::npos) << out;
    EXPECT_NE(out.find("Fatal Error: [bad#2] boom"), std::string::npos) << out;
    EXPECT_NE(out.find("next line"), std::string::npos) << out;
    {
        // The guard is armed again just after the count reaches 0.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        for (;;) {
            std::lock_guard lock(task()->faultMu);
            if (!task()->sessionFaultSeen || std::chrono::steady_clock::now() > deadline) break;
        }
        std::lock_guard lock(task()->faultMu);
        EXPECT_EQ(task()->sessionFault, nullptr);
    }
    // The tree emptied, so the guard is armed again: the next generation's first fault reports.
    const std::string again = run(": solo drop \"again\" error ;\n"
                                  ": go2 Pip.newPipParams^ spawn: solo ; go2\n");
    EXPECT_NE(again.find("Fatal Error: [solo#3] again"), std::string::npos) << again;
}

// A session closed while its pips run keeps its module: the pips still run its words, and a
// slot given back would go to the next session while they do.
TEST_F(PipThreaded, AClosedSessionKeepsItsModuleWhileItsPipsRun) {
    run(": slow >xs x:.gate pipe> $ \" after close\" $ xdrop ;\n");
    auto out = makeRef<StringBuilder>();
    Ref<Pipe> gate = spawnGated("slow", out);
    const ModuleID id = task()->dc->moduleId;
    EXPECT_EQ(session_->close(), nullptr);
    EXPECT_NE(Modules::instance().moduleByID(id), nullptr);
    gate->push(Value::ofStr("done"));
    EXPECT_TRUE(waitForEmptyTree());
    EXPECT_EQ(out->toString(), "done after close");
}

// A pip holds its session: one that reaches it after the host closed and dropped it finds it.
TEST_F(PipThreaded, APipReachesItsSessionAfterTheHostDroppedIt) {
    run(": late >xs x:.gate pipe> drop sess $ xdrop ;\n");
    auto out = makeRef<StringBuilder>();
    Ref<Pipe> gate = spawnGated("late", out);
    Ref<Task> root(task());
    EXPECT_EQ(session_->close(), nullptr);
    session_ = nullptr;
    gate->push(Value::ofBool(true));
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (root->descendantCount.load() != 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    EXPECT_EQ(root->descendantCount.load(), 0);
    EXPECT_EQ(out->toString(), "<Session>");
}

// The tree by hand, without threads: counts, removal order, and which faults go further.
TEST_F(PipThreaded, OnlyTheFirstFaultOfAGenerationGoesFurther) {
    Ref<Pip> a = createSubTask(task());
    Ref<Pip> b = createSubTask(task());
    Ref<Pip> grandchild = createSubTask(a->task.get());
    EXPECT_EQ(task()->descendantCount.load(), 3);
    EXPECT_EQ(a->task->descendantCount.load(), 1);
    EXPECT_EQ(grandchild->task->name, "repl/pip/pip");
    EXPECT_EQ(grandchild->id, 1);
    auto rpA = newStandardRunProvider();
    auto rpB = newStandardRunProvider();
    auto outA = makeRef<StringBuilder>();
    auto outB = makeRef<StringBuilder>();
    rpA->setStdout(outA);
    rpB->setStdout(outB);
    auto first = std::make_shared<RunFault>("one");
    escalateFaultUp(a->task.get(), first, rpA.get());
    escalateFaultUp(b->task.get(), std::make_shared<RunFault>("two"), rpB.get());
    EXPECT_NE(outA->toString().find("one"), std::string::npos) << outA->toString();
    EXPECT_EQ(outB->toString(), "");
    EXPECT_EQ(task()->sessionFault, first);
    EXPECT_EQ(task()->sessionFaultPipId, a->id);
    // A finished pip stays while its own pip lives.
    notePipRunFinished(a->task.get());
    notePipRunFinished(b->task.get());
    EXPECT_EQ(task()->descendantCount.load(), 2);
    notePipRunFinished(grandchild->task.get());
    notePipRunFinished(grandchild->task.get());
    EXPECT_EQ(task()->descendantCount.load(), 0);
    EXPECT_TRUE(task()->children.empty());
    EXPECT_EQ(task()->sessionFault, nullptr);
    Ref<Pip> c = createSubTask(task());
    EXPECT_EQ(c->id, 3);
    escalateFaultUp(c->task.get(), std::make_shared<RunFault>("three"), rpB.get());
    EXPECT_NE(outB->toString().find("three"), std::string::npos);
    notePipRunFinished(c->task.get());
}

// 64 pips, 100,000 values: every value arrives once, nothing hangs, and the tree empties.
TEST_F(PipThreaded, ManyPipsPassManyValuesWithoutLoss) {
    const std::string out
        = run(": producer >xs 1 3125 range foreach i x:.data >pipe /foreach true x:.done >pipe"
              " xdrop ;\n"
              ": consumer >xs 0 0 x:.data foreach 1 + swap i + swap /foreach"
              " x:.counts >pipe x:.sums >pipe xdrop ;\n"
              ": stress Pip.newPipParams^ >xs 16 pipe::new x:.data! 64 pipe::new x:.done!"
              " 64 pipe::new x:.sums! 64 pipe::new x:.counts!\n"
              "  0 31 range foreach x:peek spawn: producer x:peek spawn: consumer /foreach\n"
              "  0 31 range foreach x:.done pipe> drop /foreach x:.data pipe::close\n"
              "  0 0 31 range foreach x:.sums pipe> + /foreach $ \" \" $\n"
              "  0 0 31 range foreach x:.counts pipe> + /foreach $ xdrop ;\n"
              "stress\n");
    EXPECT_EQ(out, "156300000 100000");
}

const uint32_t kFileRead = srBits(SR::FileRead);

// A pip keeps the mask of the request that started it for its whole life, and only that one:
// the session's mask changes afterwards reach neither the pip nor, the other way, the session.
// The pip reads the file through the type as a value, so no word carries the read's bit and
// only the mask the pip runs under refuses it.
TEST_F(PipThreaded, APipKeepsTheMaskOfTheRequestThatStartedIt) {
    const std::string path = ::testing::TempDir() + "pip_mask.txt";
    std::ofstream(path) << "text";
    ASSERT_EQ(
        send("0 pipe::new var: gate 0 pipe::new var: done\n"
             ": reader drop gate @ pipe> drop File >xs \""
            + path
            + "\" x:.readText^ xdrop done @ >pipe ;\n: start Pip.newPipParams^ spawn: reader ;\n"),
        "");
    struct Case {
        const char* name;
        uint32_t requestMask;
        uint32_t laterSessionMask;
        const char* want;
    };
    const Case kCases[] = {
        {"started under FileRead", kFileRead, 0, "operation not allowed"},
        {"started without a mask", 0, kFileRead, "text"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(send("start", c.requestMask), "") << c.name;
        session_->setSecurityRestrictions(c.laterSessionMask);
        // The fault of the pip stops the request that waits for it, with the pip's fault.
        EXPECT_EQ(send("true gate @ >pipe done @ pipe> $"), c.want) << c.name;
        session_->setSecurityRestrictions(0);
        EXPECT_TRUE(waitForEmptyTree()) << c.name;
    }
}

// A pip runs under the mask of the request that starts it, so a word that mask refuses is
// refused at the spawn: the request ends with the refusal and leaves no pip behind whose fault
// would land in a later request, and the next request's pip and pipe work.
TEST_F(PipThreaded, APipItsRequestMayNotRunIsRefusedWhereItIsStarted) {
    const std::string path = ::testing::TempDir() + "pip_refused.txt";
    std::ofstream(path) << "text";
    ASSERT_EQ(send("0 pipe::new var: done\n: shell drop \"true\" sys ;\n: reader drop \"" + path
            + "\" File.readText^ drop ;\n: echo drop 7 done @ >pipe ;\n"
              ": start-shell Pip.newPipParams^ spawn: shell ;\n"
              ": start-reader Pip.newPipParams^ spawn: reader ;\n"
              ": go Pip.newPipParams^ spawn: echo done @ pipe> $ ;\n"),
        "");
    struct Case {
        const char* start;
        uint32_t requestMask;
    };
    const Case kCases[] = {
        {"start-shell", srBits(SR::SysExec)},
        {"start-reader", kFileRead},
    };
    for (const Case& c : kCases) {
        EXPECT_NE(send(c.start, c.requestMask).find("operation not allowed"), std::string::npos)
            << c.start;
        EXPECT_EQ(task()->descendantCount.load(), 0) << c.start;
        EXPECT_EQ(send("go"), "7") << c.start;
        EXPECT_TRUE(waitForEmptyTree()) << c.start;
    }
}

// `sess` in a pip is its tree's session, and `using` in a pip orders the pip's names only.
TEST_F(PipThreaded, APipSharesTheSessionAndOrdersItsOwnNames) {
    session_->setConfigJson(R"({"who":"parent"})");
    ASSERT_EQ(send("0 pipe::new var: done\n"
                   ": probe drop StringList.new^ >ys \"core\" y:.append^ ys> using "
                   "sess .configJson nip done @ >pipe ;\n"
                   ": abs drop \"mine\" ;\n"),
        "");
    Task* root = session_->task();
    const Ref<ModuleRefList> before = root->currentSearchOrder;
    const std::string out
        = send(": go Pip.newPipParams^ spawn: probe done @ pipe> $ ; go -5 abs $\n");
    EXPECT_EQ(out, R"({"who":"parent"}mine)");
    EXPECT_EQ(root->currentSearchOrder.get(), before.get());
    EXPECT_EQ(send("-5 abs $"), "mine");
}

// While a pip lives, the modules of the session can be neither installed nor imported nor
// loaded as a project; once the refusal has stopped the tree and it is empty, the same
// statement gets past the lock to the module's own error.
TEST_F(PipThreaded, ModulesAreRefusedWhilePipsLive) {
    ASSERT_EQ(send("0 pipe::new var: gate\n: held drop gate @ pipe>? drop drop ;\n"
                   ": hold Pip.newPipParams^ spawn: held ;\n"),
        "");
    struct Case {
        const char* statement;
        const char* refused;
        const char* afterwards;
    };
    const Case kCases[] = {
        {"\"nosuchmod\" DynamicObject.new^ install", "install: local DictionaryContext is locked",
            "install: module root \"nosuchmod\" is not a directory"},
        {"\"\" \"nosuchmod\" import", "import: local DictionaryContext is locked",
            "import: module \"nosuchmod\" is not installed"},
        {"\"/nonexistent/p.ovkp\" loadProject", "loadProject: local DictionaryContext is locked",
            "loadProject: \"/nonexistent/p.ovkp\" is not a project file"},
    };
    for (const Case& c : kCases) {
        EXPECT_EQ(send("hold"), "") << c.statement;
        EXPECT_EQ(session_->task()->descendantCount.load(), 1) << c.statement;
        EXPECT_EQ(send(c.statement), c.refused);
        EXPECT_TRUE(waitForEmptyTree()) << c.statement;
        EXPECT_EQ(send(c.statement), c.afterwards);
    }
}

// A request whose pip faults ends with the pip's fault, the report going to the pip's output,
// and nothing after the stop runs; a request that ends before its pip has faulted ends well.
TEST_F(PipThreaded, APipsFaultEndsTheRequestItStopped) {
    ASSERT_EQ(send("0 pipe::new var: gate\n"
                   ": bad drop gate @ pipe>? nip if \"boom\" error then ;\n"
                   ": go Pip.newPipParams^ spawn: bad ;\n"),
        "");
    SendResult stopped = session_->send("go true gate @ >pipe 0 pipe::new pipe> \"after\" $", 0, 0);
    ASSERT_NE(stopped.err, nullptr);
    EXPECT_EQ(stopped.err->text(), "boom");
    EXPECT_EQ(stopped.output.find("after"), std::string::npos) << stopped.output;
    EXPECT_NE(stopped.output.find("Fatal Error: [bad#1] boom"), std::string::npos)
        << stopped.output;
    EXPECT_TRUE(waitForEmptyTree());
    EXPECT_EQ(send("go \"ran\" $"), "ran");
    EXPECT_EQ(send("gate @ pipe::close"), "");
    EXPECT_TRUE(waitForEmptyTree());
    EXPECT_EQ(send("\"next\" $"), "next");
}

// The pause of the test below: at the token `pipe>` it opens the pip's gate and holds the
// script until the pip's fault waits for it, so the fault lands between two of the script's runs,
// after the script last looked for one.
Pipe* gPausedGate = nullptr;
Task* gPausedRoot = nullptr;

void openGateAndWaitForTheFault(const Value& token) {
    if (!token.isStr() || token.asStr() != "pipe>") return;
    (void)gPausedGate->push(Value::ofBool(true));
    (void)eventually([] { return gPausedRoot->treeStopIsPending(); });
}

// A stop noted before a wait starts ends that wait: the request's next word is stopped as it
// starts, and the request ends with the pip's fault instead of waiting for ever.
TEST_F(PipThreaded, APipsFaultBetweenTwoWordsEndsTheNextWordsWait) {
    ASSERT_EQ(send(": bad >xs x:.gate pipe> drop xdrop \"boom\" error ;\n"), "");
    auto out = makeRef<StringBuilder>();
    Ref<Pipe> gate = spawnGated("bad", out);
    gPausedGate = gate.get();
    gPausedRoot = task();
    setTokenReadPause(openGateAndWaitForTheFault);
    auto request = std::async(std::launch::async,
        [this] { return session_->send("0 pipe::new pipe> \"after\" $", 0, 0); });
    if (request.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the request still waits on its pipe";
        task()->breakRun();
    }
    SendResult r = request.get();
    setTokenReadPause(nullptr);
    ASSERT_NE(r.err, nullptr) << r.output;
    EXPECT_EQ(r.err->text(), "boom");
    EXPECT_EQ(r.output.find("after"), std::string::npos) << r.output;
    EXPECT_NE(out->toString().find("boom"), std::string::npos) << out->toString();
}

// A session closed and dropped while its pip still runs: the pip ends its work, reaches its
// session, and leaves the tree; nothing is read after it is freed and nothing leaks.
TEST_F(PipThreaded, ASessionClosedWhileItsPipRuns) {
    session_->setConfigJson(R"({"who":"closed"})");
    ASSERT_EQ(send(": late >xs 200 delayMs sess .configJson nip x:.seen! xdrop ;\n"), "");
    Word* late = session_->task()->dc->findWordByName("late");
    ASSERT_NE(late, nullptr);
    Ref<AtomicDynamicObject> params = newAtomicDynamicObject();
    auto out = makeRef<StringBuilder>();
    params->set("_stdout", Value::of(out));
    params->set("_stderr", Value::of(makeRef<StringBuilder>()));
    Ref<Pip> pip = spawnPip(session_->task(), late->xt(), params.get());
    Ref<Task> root(session_->task());
    EXPECT_EQ(session_->close(), nullptr);
    session_ = nullptr;
    Value seen;
    ASSERT_TRUE(eventually([&] { return params->tryGet("seen", seen); })) << out->toString();
    EXPECT_TRUE(seen.isStr() && seen.asStr() == R"({"who":"closed"})");
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(pip->task->childrenMu);
        return pip->task->reaped;
    }));
    // The session goes once the pip's thread lets go: its task is then held here alone.
    EXPECT_TRUE(eventually([&] { return root->refCount() == 1; }));
}

} // namespace
} // namespace orvek
