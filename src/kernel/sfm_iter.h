// The walks over an SFM: SFMIterator in insertion order, and NullIter for a map that does not
// exist (a member table that has had no member yet).
#pragma once

#include "kernel/iterator.h"
#include "kernel/key_value.h"
#include "kernel/sfm.h"

namespace orvek {

// The iterator with no items. It holds nothing, so one shared instance serves every walk.
class NullIter final : public Object, public Iterator {
public:
    Value current() override;
    bool getNext() override { return false; }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "NullIter"; }
};

// The shared NullIter as a value.
Value nullIter();

// Yields each item as a KeyValue of its name and value. The count is read at every step, so
// items added while the walk is under way are visited too. The walk holds the map by address:
// whoever makes it keeps the map alive as long as the walk is used.
template <class T> class SFMIterator final : public Object, public Iterator {
public:
    explicit SFMIterator(const SFM<T>& walked)
        : m(walked) { }
    // Before the first step the position is -1, which itemAt refuses with its own fault.
    Value current() override {
        const auto& item = m.itemAt(index);
        return Value::of(makeRef<KeyValue>(Value::ofStr(item.name), Value(item.value)));
    }
    bool getNext() override {
        if (index >= m.len() - 1) return false;
        index++;
        return true;
    }
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "SFMIterator"; }

private:
    const SFM<T>& m;
    int32_t index = -1;
};

// A new walk over the map, or the NullIter when there is no map.
template <class T> Value getIter(const SFM<T>* m) {
    return m ? Value::of(makeRef<SFMIterator<T>>(*m)) : nullIter();
}

} // namespace orvek
