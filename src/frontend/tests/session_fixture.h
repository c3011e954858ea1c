// A fresh session for each test, with a way to interpret source on it and read what it wrote.
#pragma once

#include "frontend/interpret.h"
#include "kernel/dictionary_context.h"
#include "session/session.h"

#include <gtest/gtest.h>

namespace orvek {

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = Session::create(SessionKind::Local);
        ASSERT_TRUE(s.ok()) << s.error()->text();
        session = std::move(s).value();
    }
    Task* task() { return session->task(); }
    RunProvider* rp() { return session->provider(); }
    DictionaryContext* dc() { return task()->dc; }

    // The output of the source, or its error.
    std::string run(std::string source) {
        InterpretResult r = interpretSource(task(), rp(), std::move(source));
        return r.error ? "error: " + r.error->text() : r.output;
    }

    Ref<Session> session;
};

} // namespace orvek
