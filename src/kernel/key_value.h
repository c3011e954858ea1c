// A key and a value, both language values: the item that iterations over named entries yield.
// Every layer that walks named entries makes them; the collections create their language type.
#pragma once

#include "kernel/value.h"

namespace orvek {

class KeyValue final : public Object {
public:
    KeyValue(Value k, Value v)
        : key(std::move(k))
        , value(std::move(v)) { }
    const Value key;
    const Value value;

    std::string hostTypeName() const override { return "KeyValue"; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
};

// The language type of every pair, set once by its creator.
void setKeyValueType(Type* t) noexcept;

} // namespace orvek
