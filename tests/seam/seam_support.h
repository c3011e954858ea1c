// A session for the fixture's tests, launched as the program launches its own (so it has the
// fixture's type): lines interpreted at its prompt with what they write gathered, and a
// bounded wait for what other threads do.
#pragma once

#include "frontend/interpret.h"
#include "kernel/tests/test_support.h"
#include "session/api_session.h"
#include "session/launch_hooks.h"
#include "session/session.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace orvek::testing {

inline bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class SeamSession : public ::testing::Test {
protected:
    void SetUp() override {
        requireRuntime();
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s) << s.error()->text();
        session_ = std::move(s).value();
        session_->task()->name = "repl";
        Error e = launchLinkedLibraries(ApiSession(session_));
        ASSERT_EQ(e, nullptr) << e->text();
    }
    void TearDown() override {
        if (session_) (void)session_->close();
        session_ = nullptr;
    }
    // Interprets the lines at the session's prompt; gives what they wrote, fault reports too.
    std::string run(const std::string& source) {
        RunProvider* rp = session_->provider();
        auto out = makeRef<StringBuilder>();
        rp->setStdin(newTextReaderFromString(source));
        rp->setStdout(out);
        rp->setStderr(out);
        Error e = bootstrapREPL(session_->task(), rp);
        EXPECT_EQ(e, nullptr) << e->text();
        return out->toString();
    }

    Ref<Session> session_;
};

} // namespace orvek::testing
