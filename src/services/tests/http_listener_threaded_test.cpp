// A listener listening on a pip of its own: its wait for the stop lets a collection asked for
// elsewhere go on, so cycles the program dropped meanwhile are freed while it listens; and a
// listen that a shutdown ended has let its port go, so the next listen on it succeeds.
#include "collections/list.h"
#include "kernel/cycle_collector.h"
#include "kernel/linked_library.h"
#include "loopback.h"
#include "services/http_listener.h"
#include "session/embedding.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

namespace orvek::services {
namespace {

using namespace loopback;

TEST(HttpListenerThreaded, ACollectionFreesCyclesWhileAPipListens) {
    installLinkedLibraries();
    Outcome<ApiSession> s = newPersistentSession();
    ASSERT_TRUE(s) << s.error()->text();
    const ApiSession session = std::move(s).value();
    const int port = freePort();
    ASSERT_NE(port, 0);
    RunResult r = session.runScriptWithOutput("1 pipe::new var: out HttpListener.new^ var: l\n"
        + std::to_string(port)
        + " l @ >zs z:.address.port! zdrop\n"
          ": serve drop l @ >zs z:.listen^ zdrop out @ >pipe ;\n"
          ": start Pip.newPipParams^ spawn: serve ; start\n");
    ASSERT_EQ(r.unwrap(), nullptr) << r.unwrap()->text();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!takesConnections(port)) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the listener never listened";
        std::this_thread::yield();
    }
    r = session.runScriptWithOutput("List.new^ dup >ys y:.append^ ydrop\n");
    ASSERT_EQ(r.unwrap(), nullptr) << r.unwrap()->text();
    const uint64_t freedBefore = CycleCollector::stats().freed;
    // The socket takes connections a moment before the pip waits in its listen, and until it
    // waits there a collection gives up (-1), leaving its candidates for the next one; so does
    // a shutdown in that moment find nothing listening yet.
    int64_t freed = -1;
    const auto waiting = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((freed = CycleCollector::collect()) < 0 && std::chrono::steady_clock::now() < waiting)
        std::this_thread::yield();
    EXPECT_GE(freed, 1);
    EXPECT_GE(CycleCollector::stats().freed - freedBefore, 1u);
    // The shutdown ends the listening pip, which says how its listen ended.
    r = session.runScriptWithOutput("l @ >zs z:.shutdown^ zdrop $ \"|\" $ out @ pipe> $\n");
    EXPECT_EQ(r.unwrap(), nullptr);
    EXPECT_EQ(r.output, "true|true");
    EXPECT_EQ(session.close(), nullptr);
}

// Shuts the listener down: its socket may take connections a moment before its listen has
// published the server, so "not listening" is asked again. The error's text, or none.
std::string stopListening(HttpListener& l) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        Error e = l.shutdown();
        if (!e) return "";
        if (e->text() != "HttpListener.shutdown: not listening"
            || std::chrono::steady_clock::now() >= deadline)
            return e->text();
        std::this_thread::yield();
    }
}

// Waits until the listener's nth listen takes connections on the port: empty, or why not (the
// listens ended with a failure, or half a minute went by).
std::string waitForListen(
    int port, const std::atomic<int>& listens, int n, std::future<std::string>& ended) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (listens.load() < n || !takesConnections(port)) {
        if (ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            return "listen failed: " + ended.get();
        if (std::chrono::steady_clock::now() >= deadline) return "no listen";
        std::this_thread::yield();
    }
    return "";
}

// A hundred rounds: the listener listens on a thread of the test, a client holds a kept
// connection, and a shutdown ends the listen, which listens again at once.
TEST(HttpListenerThreaded, ListensAgainAtOnceAfterAShutdown) {
    constexpr int kRounds = 100;
    auto listener = makeRef<HttpListener>();
    const int port = freePort();
    ASSERT_NE(port, 0);
    listener->address->setPort(port);
    std::atomic<int> listens {0};
    std::atomic<bool> over {false};
    std::future<std::string> ended = std::async(std::launch::async, [&] {
        for (int i = 1;; i++) {
            listens++;
            if (Error e = listener->listen())
                return "listen " + std::to_string(i) + ": " + e->text();
            if (over.load()) return std::string();
        }
    });
    // However the test ends, the listening thread is stopped before the future waits for it.
    struct Ender {
        HttpListener& l;
        std::atomic<bool>& over;
        std::future<std::string>& ended;
        ~Ender() {
            over = true;
            while (ended.valid()
                && ended.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                static_cast<void>(l.shutdown());
        }
    } const ender {*listener, over, ended};
    for (int round = 1; round <= kRounds; round++) {
        ASSERT_EQ(waitForListen(port, listens, round, ended), "") << "round " << round;
        const int kept = connectTo(port);
        ASSERT_GE(kept, 0);
        std::string rest;
        ASSERT_TRUE(sendText(kept, "GET /nothing HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(readReply(kept, rest).status, 404);
        EXPECT_EQ(stopListening(*listener), "") << "round " << round;
        close(kept);
    }
    ASSERT_EQ(waitForListen(port, listens, kRounds + 1, ended), "");
    over = true;
    EXPECT_EQ(stopListening(*listener), "");
    EXPECT_EQ(ended.get(), "");
}

} // namespace
} // namespace orvek::services
