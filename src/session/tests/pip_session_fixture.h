// A session whose prompt runs lines that may start pips, for the suites that watch pips at
// work: the lines run on the test's thread, and each test ends once every pip has ended.
#pragma once

#include "frontend/interpret.h"
#include "kernel/task.h"
#include "kernel/tests/test_support.h"
#include "session/session.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace orvek::testing {

// A program in which two pips change one object at once and the main run prints its count
// once both are done. `make` leaves the object on the data stack; `change` is one change made
// with the pip's counter i on top of the data stack and the object on top of the y stack, and
// leaves i; `count` follows the object on the data stack to leave its count there.
inline std::string twoPipsChanging(
    int changes, const std::string& make, const std::string& change, const std::string& count) {
    const std::string n = std::to_string(changes);
    return ": worker >xs x:.c >ys 0 begin dup " + n + " < while " + change
        + " 1 + repeat drop ydrop 1 x:.done >pipe xdrop ;\n" + ": go Pip.newPipParams^ >xs " + make
        + " x:.c! 8 pipe::new x:.done!\n" + "  x:peek spawn: worker x:peek spawn: worker\n"
        + "  x:.done pipe> drop x:.done pipe> drop x:.c" + count + " $ xdrop ;\n" + "go\n";
}

template <class Base = ::testing::Test> class PipSession : public Base {
protected:
    void SetUp() override {
        requireRuntime();
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s) << s.error()->text();
        session_ = std::move(s).value();
    }
    void TearDown() override {
        if (!session_) return;
        EXPECT_TRUE(waitForEmptyTree());
    }

    // Interprets the lines at the session's prompt; pips it starts may live on.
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
    bool waitForEmptyTree() {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (session_->task()->descendantCount.load() != 0) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }

    Ref<Session> session_;
};

} // namespace orvek::testing
