// What the tests of member paths share: a host object of any type a test builds, which answers
// with the type it was made with.
#pragma once

#include "kernel/tests/test_support.h"
#include "types/type.h"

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

} // namespace orvek::testing
