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
    // The loop that walked the iterator ends (past its last item or by a break) and holds the
    // last reference to it: an iterator with work still running behind its items (a query's
    // rows left unread) ends that work here, where its failure is the loop's own fault rather
    // than lost when the iterator is freed.
    virtual void leaveLoop() { }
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
