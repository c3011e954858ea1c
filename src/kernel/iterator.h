// The iteration interfaces that foreach and the colon frames use.
#pragma once

#include "kernel/spin_lock.h"
#include "kernel/value.h"

namespace orvek {

// A fresh iterator stands before its first item: getNext advances and answers whether there
// is a current item; current returns it. An iterator belongs to the thread that walks it; the
// loop words hold its walk lock for each step and read of one that the program holds besides
// the loop, which another pip may be walking (ops_control.cpp).
class Iterator {
public:
    virtual ~Iterator() = default;
    virtual Value current() = 0;
    virtual bool getNext() = 0;
    SpinLock& walkLock() noexcept { return walking_; }

private:
    SpinLock walking_;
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
