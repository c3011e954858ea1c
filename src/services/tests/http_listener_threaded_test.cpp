// A listener listening on a pip of its own: its wait for the stop lets a collection asked for
// elsewhere go on, so cycles the program dropped meanwhile are freed while it listens.
#include "collections/list.h"
#include "kernel/cycle_collector.h"
#include "kernel/linked_library.h"
#include "loopback.h"
#include "session/embedding.h"

#include <gtest/gtest.h>

#include <chrono>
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
    EXPECT_GE(CycleCollector::collect(), 1);
    EXPECT_GE(CycleCollector::stats().freed - freedBefore, 1u);
    // The shutdown ends the listening pip, which says how its listen ended.
    r = session.runScriptWithOutput("l @ >zs z:.shutdown^ zdrop $ \"|\" $ out @ pipe> $\n");
    EXPECT_EQ(r.unwrap(), nullptr);
    EXPECT_EQ(r.output, "true|true");
    EXPECT_EQ(session.close(), nullptr);
}

} // namespace
} // namespace orvek::services
