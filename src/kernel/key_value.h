// A key and a value, both language values: the item that iterations over named entries yield.
// Every layer that walks named entries makes them; the collections create their language type.
#pragma once

#include "kernel/value.h"

namespace orvek {

class KeyValue final : public Object {
public:
    KeyValue(Value k, Value v)
        : key(std::move(k))
        , value(std::move(v)) {
        markHoldsValues();
    }
    // Never changed once made; only the cycle collector empties a pair nothing else reaches.
    Value key;
    Value value;

    std::string hostTypeName() const override { return "KeyValue"; }
    void visitHeld(HeldVisitor& v) const override {
        if (Object* o = key.heapObject()) v.visit(o);
        if (Object* o = value.heapObject()) v.visit(o);
    }
    void dropHeld() override {
        Value k = std::move(key);
        Value x = std::move(value);
    }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

} // namespace orvek
