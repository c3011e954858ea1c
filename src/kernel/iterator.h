// The iteration interfaces that foreach and the colon frames use.
#pragma once

#include "kernel/value.h"

namespace orvek {

// A fresh iterator stands before its first item: getNext advances and answers whether there
// is a current item; current returns it.
class Iterator {
public:
    virtual ~Iterator() = default;
    virtual Value current() = 0;
    virtual bool getNext() = 0;
};

class Iterable {
public:
    virtual ~Iterable() = default;
    virtual Value getIter() = 0;
};

inline Iterator* iteratorOf(const Value& v) {
    Object* o = v.asObject();
    return o ? o->asIterator() : nullptr;
}

} // namespace orvek
