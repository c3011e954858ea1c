// The fixture of the type-system tests: the runtime with the built-in catalog, and a run
// provider with a frame over a local task whose registrar holds the toy types.
#pragma once

#include "kernel/tests/test_support.h"
#include "types/tests/toy_type.h"

#include <memory>
#include <string>

namespace orvek::testing {

// A type with no members of its own, whose check lets every value through.
inline Ref<Type> plainType(const std::string& name) {
    return makeRef<Type>(name, &zeroNull, [](const Value& v) { return v; });
}

// A local task with its own registrar holding the toy types, a run provider and a frame.
class TypesTest : public ::testing::Test {
protected:
    void SetUp() override {
        requireRuntime();
        task = createLocalTask();
        rp = newStandardRunProvider();
        frame.task = task.get();
        frame.rp = rp.get();
        toys = toy::registerToyTypes(*registrarOf(task->dc));
    }

    ValueStack& ds() { return rp->dataStack; }
    Value newToy(std::string label = "toy") {
        return Value::ofObject(new toy::ToyObj(toys.toy, std::move(label)));
    }
    static toy::ToyObj& toyOf(const Value& v) { return *v.as<toy::ToyObj>(); }

    Ref<Task> task;
    std::unique_ptr<RunProvider> rp;
    RunFrame frame;
    toy::ToyTypes toys {};
};

} // namespace orvek::testing
