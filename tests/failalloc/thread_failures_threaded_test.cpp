// The threads that serve a host's requests and a shell's jobs, with allocations refused on them
// (failing_alloc.h): whoever waits on their work gets an answer, the failure or the work done,
// and nothing waits on a thread that has ended.
#include "failalloc/failing_alloc.h"
#include "kernel/tests/test_support.h"
#include "session/session.h"
#include "session/tests/embedding_fixture.h"
#include "tui/outbox.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace orvek {
namespace {

using namespace std::chrono_literals;
using embed_test::StringSource;

// How long a waiter may take to be answered before the case counts as hung; only a guard, the
// answers come at once.
constexpr auto kHangGuard = 30s;

// The text of a run's result: "ok", or its fault or error.
std::string outcomeOf(const RunResult& r) {
    const Error e = runResultError(r);
    return e ? e->text() : "ok";
}

class ThreadFailuresThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        testing::requireRuntime();
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s) << s.error()->text();
        session_ = std::move(s).value();
        ASSERT_EQ(session_->send(": sum2 + ;", 0).err, nullptr);
    }
    void TearDown() override {
        testing::armAllocationFailures("");
        if (session_) (void)session_->close();
    }

    // Runs the wait on a thread of its own, so that a waiter left hanging fails the case
    // instead of the whole program; that thread is then left behind, detached.
    static std::string answerWithin(std::function<std::string()> wait) {
        auto answer = std::make_shared<std::promise<std::string>>();
        std::future<std::string> got = answer->get_future();
        std::thread([answer, wait = std::move(wait)] { answer->set_value(wait()); }).detach();
        if (got.wait_for(kHangGuard) != std::future_status::ready) return "no answer";
        return got.get();
    }

    Ref<Session> session_;
};

// Each case arms refusals of every second allocation on the threads of one kind, starts work
// there and waits for its answer: the failure told as "out of memory", or the work done again
// until it is done.
TEST_F(ThreadFailuresThreaded, EveryWaiterIsAnsweredWhenItsThreadRunsOutOfMemory) {
    Session& s = *session_;
    struct Case {
        const char* name;
        const char* refuse;
        std::function<std::string()> work;
        std::string answer;
    };
    const Case kCases[] = {
        {"a run over a pipe", "2:piped",
            [&s] {
                RunInputPipe in(std::make_shared<StringSource>("1 2 + drop"));
                Outcome<RunHandle> h = s.run(&in, nullptr);
                if (!h) return "refused: " + h.error()->text();
                return outcomeOf(h.value().wait());
            },
            "out of memory"},
        {"a call posted to the worker", "2:session",
            [&s] {
                Outcome<Ref<Word>> w = s.findWord("sum2");
                if (!w) return w.error()->text();
                Outcome<RunHandle> h = s.post(
                    {w.value(), nullptr}, {Value::ofInt(2), Value::ofInt(3)}, PostOnto::Worker);
                if (!h) return "refused: " + h.error()->text();
                return outcomeOf(h.value().wait());
            },
            "out of memory"},
        {"the jobs of the shell's outbox", "2:tui-outbox",
            [] {
                std::atomic<int> done {0};
                tui::Outbox outbox;
                if (outbox.start()) return std::string("not started");
                for (int i = 0; i < 20; i++) {
                    outbox.push([&done](std::stop_token) {
                        std::vector<int> room(64);
                        done++;
                    });
                }
                while (outbox.pending() > 0)
                    std::this_thread::sleep_for(1ms);
                outbox.stop();
                return std::to_string(done.load()) + " done";
            },
            "20 done"},
    };
    for (const Case& c : kCases) {
        ASSERT_TRUE(testing::armAllocationFailures(c.refuse)) << c.name;
        const uint64_t refusedBefore = testing::refusedAllocations();
        const std::string answer = answerWithin(c.work);
        testing::armAllocationFailures("");
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_GT(testing::refusedAllocations(), refusedBefore) << c.name;
    }
}

// A call posted to the event loop and dropped unserved, with the session closed before the
// loop ran: its waiter hears so instead of waiting for an answer no one will give.
TEST_F(ThreadFailuresThreaded, ACallPostedToALoopThatNeverServesItIsAnswered) {
    Outcome<Ref<Word>> w = session_->findWord("sum2");
    ASSERT_TRUE(w) << w.error()->text();
    Outcome<RunHandle> h = session_->post(
        {w.value(), nullptr}, {Value::ofInt(1), Value::ofInt(2)}, PostOnto::EventLoop);
    ASSERT_TRUE(h) << h.error()->text();
    (void)session_->close();
    session_ = nullptr;
    const RunHandle handle = h.value();
    EXPECT_EQ(answerWithin([handle] { return outcomeOf(handle.wait()); }),
        "session: the posted call was dropped before it ran");
}

} // namespace
} // namespace orvek
