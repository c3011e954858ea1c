// A container of one value for the cycle collector's cases, counted out by its destructor.
#pragma once

#include "kernel/value.h"

#include <string>
#include <utility>

namespace orvek::test_support {

class CountedCell final : public Object {
public:
    explicit CountedCell(int* freed)
        : freed_(freed) {
        markHoldsValues();
    }
    ~CountedCell() override { (*freed_)++; }
    Value held;
    void visitHeld(HeldVisitor& v) const override {
        if (Object* o = held.heapObject()) v.visit(o);
    }
    void dropHeld() override { Value gone = std::move(held); }
    std::string hostTypeName() const override { return "CountedCell"; }

private:
    int* freed_;
};

} // namespace orvek::test_support
