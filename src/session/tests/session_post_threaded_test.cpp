// Typed posts into a session: a word or a method called with values on the worker or on the
// event-loop thread, the values it leaves, its fault, the session's own refusals, a post that
// outlives the host's hold on the session, and the event-loop form that gives up waiting for
// room when its token is stopped.
#include "kernel/arg_checks.h"
#include "kernel/builtin_catalog.h"
#include "kernel/ops.h"
#include "kernel/service_threads.h"
#include "kernel/tests/test_support.h"
#include "session/event_loop.h"
#include "session/session.h"
#include "types/dynamic_object.h"
#include "types/member_metadata.h"

#include <gtest/gtest.h>

#include <thread>

namespace orvek {
namespace {

class SessionPostThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        testing::requireRuntime();
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s) << s.error()->text();
        session_ = std::move(s).value();
    }
    void TearDown() override {
        if (session_) (void)session_->close();
    }
    void define(const std::string& source) {
        SendResult r = session_->send(source, 0);
        ASSERT_EQ(r.err, nullptr) << r.err->text();
    }
    Ref<Word> word(std::string_view name) {
        Outcome<Ref<Word>> w = session_->findWord(name);
        EXPECT_TRUE(w) << w.error()->text();
        return w ? w.value() : nullptr;
    }
    // The result's values as text, or its fault or error.
    static std::string describe(const RunResult& r) {
        if (Error e = runResultError(r)) return "error: " + e->text();
        std::string out;
        for (const Value& v : r.values)
            out += (out.empty() ? "" : " ") + formatNaturalString(v);
        return out;
    }
    std::string postAndWait(
        CallTarget target, std::vector<Value> args, PostOnto onto = PostOnto::Worker) {
        Outcome<RunHandle> h = session_->post(std::move(target), std::move(args), onto);
        if (!h) return "refused: " + h.error()->text();
        return describe(h.value().wait());
    }

    Ref<Session> session_;
};

TEST_F(SessionPostThreaded, AWordGetsItsValuesAndGivesBackWhatItLeaves) {
    define(": sum2 + ; : pair dup 1 + ; : none drop ; : boom \"bad\" error ;");
    struct Case {
        const char* name;
        std::vector<Value> args;
        std::string want;
    };
    const Case kCases[] = {
        {"sum2", {Value::ofInt(2), Value::ofInt(3)}, "5"},
        {"pair", {Value::ofInt(7)}, "7 8"},
        {"none", {Value::ofStr("x")}, ""},
        {"boom", {}, "error: bad"},
        {"sum2", {Value::ofInt(1)}, "error: Stack underflow: dataStack"},
    };
    for (const Case& c : kCases)
        EXPECT_EQ(postAndWait({word(c.name), nullptr}, c.args), c.want) << c.name;
    // A failed call leaves the session's stack as it was.
    EXPECT_EQ(session_->provider()->dataStack.len(), 0);
    EXPECT_EQ(session_->send("3 4 sum2 $", 0).output, "7");
}

TEST_F(SessionPostThreaded, AMethodIsCalledOnItsReceiver) {
    auto method = makeRef<MethodMetadata>();
    method->name = "twice";
    method->call = [](RunFrame& f, const TypeObjPair& recv, int32_t) {
        const int32_t n = popIntArg(f.rp->dataStack, "twice");
        f.rp->dataStack.push(Value::ofInt(recv.obj.asInt() * n));
    };
    auto ref = makeRef<MethodRef>(
        TypeObjPair {Value::ofInt(21), builtinType(BuiltinType::Int)}, std::move(method));
    EXPECT_EQ(postAndWait({nullptr, ref}, {Value::ofInt(2)}), "42");
    EXPECT_EQ(
        postAndWait({nullptr, ref}, {Value::ofStr("2")}), "error: twice: want Int, got string");
    EXPECT_EQ(postAndWait({nullptr, newMethodRef(Value::of(newDynamicObject()), "clone")}, {}),
        "<DynamicObject>");
}

TEST_F(SessionPostThreaded, ThePostsThatAreRefused) {
    define(": one 1 ;");
    EXPECT_EQ(postAndWait({nullptr, nullptr}, {}),
        "refused: session: a post calls one word or one method");
    EXPECT_EQ(session_->findWord("nosuch").error()->text(), "session: no word \"nosuch\"");
    Ref<Word> one = word("one");
    (void)session_->close();
    EXPECT_EQ(postAndWait({one, nullptr}, {}), "refused: session: closed");
}

// The request holds the session: a host that lets go right after posting still gets the
// result, and the session goes once the worker is done with it.
TEST_F(SessionPostThreaded, APostOutlivesTheHostsHoldOnTheSession) {
    define(": slow 50 delayMs 1 ;");
    Outcome<RunHandle> h = session_->post({word("slow"), nullptr}, {});
    ASSERT_TRUE(h);
    session_ = nullptr;
    EXPECT_EQ(describe(h.value().wait()), "1");
    EXPECT_TRUE(waitForServiceThreads(std::chrono::seconds(20)));
}

// Onto the event loop the call is an event: it runs on the loop's thread, between two events.
TEST_F(SessionPostThreaded, OntoTheEventLoopTheCallRunsOnTheLoopsThread) {
    define(": sum2 + ; : boom \"bad\" error ;");
    Error loopErr;
    std::thread loop([this, &loopErr] { loopErr = session_->runEventLoop(""); });
    EXPECT_EQ(postAndWait({word("sum2"), nullptr}, {Value::ofInt(40), Value::ofInt(2)},
                  PostOnto::EventLoop),
        "42");
    EXPECT_EQ(postAndWait({word("boom"), nullptr}, {}, PostOnto::EventLoop), "error: bad");
    EXPECT_EQ(postAndWait(
                  {word("sum2"), nullptr}, {Value::ofInt(1), Value::ofInt(1)}, PostOnto::EventLoop),
        "2");
    session_->eventLoop(0).close();
    loop.join();
    EXPECT_EQ(loopErr, nullptr);
}

TEST(MintEventPost, AStoppedTokenEndsTheWaitForRoom) {
    testing::requireRuntime();
    auto loop = makeRef<EventLoop>(1);
    MintEventFn mint(loop, newMethodRef(Value::of(newDynamicObject()), "clone"), 3);
    std::stop_source stop;
    EXPECT_TRUE(mint.post(Value(), {Value::ofInt(1)}, stop.get_token()));
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        stop.request_stop();
    });
    EXPECT_FALSE(mint.post(Value(), {Value::ofInt(2)}, stop.get_token()));
    stopper.join();
    EXPECT_EQ(loop->pipe->len(), 1);
}

} // namespace
} // namespace orvek
