// What the tests of member paths share: a local run with a frame over it, and a host object of
// any type a test builds, which answers with the type it was made with.
#pragma once

#include "kernel/tests/test_support.h"
#include "types/type.h"

#include <gtest/gtest.h>

#include <memory>

namespace orvek::testing {

class TypedProbe final : public Object {
public:
    explicit TypedProbe(Type* t)
        : type(t) { }
    Type* type;
    std::string hostTypeName() const override { return "Probe"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override { return type; }
};

class LocalFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        requireRuntime();
        run = std::make_unique<LocalRun>();
        frame.task = run->task.get();
        frame.rp = run->rp.get();
    }

    std::unique_ptr<LocalRun> run;
    RunFrame frame;
};

} // namespace orvek::testing
