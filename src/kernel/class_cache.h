// Tells whether an object is of a class the run loop may take at once, asking the language's
// own cast only when the object's class differs from the last one asked about: a cast that
// crosses several bases costs hundreds of instructions, and a loop meets the same class again
// and again. Used by run_loop.cpp alone.
#pragma once

#include "kernel/value.h"

#include <typeinfo>

namespace orvek::steps {

// T derives from Object first and alone, so a class known to be T's is cast statically.
template <class T> struct ClassCache {
    const std::type_info* yes = nullptr;
    const std::type_info* no = nullptr;

    T* of(Object* o) {
        if (!o) return nullptr;
        const std::type_info* const cls = &typeid(*o);
        if (cls == yes) return static_cast<T*>(o);
        if (cls == no) return nullptr;
        T* const found = dynamic_cast<T*>(o);
        (found ? yes : no) = cls;
        return found;
    }
};

} // namespace orvek::steps
