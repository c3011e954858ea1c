// The shared objects of the outer libraries that the program loads on first use rather than at
// start-up. The build gives the program a stub for every function an outer library calls in such
// an object (scripts/lazy_objects.cmake); the first call through a stub loads the object, finds
// the function and points the stub's slot at it, so later calls cost one indirect jump. A program
// that never calls into an object never maps it, and a start-up pays only for the core's own.
#pragma once

#include <cstddef>

namespace orvek {

// The stubs of one program, written by the build.
struct LazyObjects {
    // Each shared object's name as the loader knows it, and the library that calls into it (named
    // in the fault raised when the object cannot be loaded).
    const char* const* sonames;
    const char* const* libraries;
    size_t objectCount;
    // Each stub's function, the index of the object that holds it and the slot it jumps through.
    const char* const* symbols;
    const unsigned char* owners;
    void** slots;
    size_t symbolCount;
};

// The function a stub stands for, with its object loaded and the stub's slot pointing at it. When
// the object cannot be loaded or lacks the function, the slot is left alone (a later call tries
// again) and the result is a function that raises a fault naming the library and the object:
// the stub jumps to it in the function's place, so the fault reaches the caller as if the
// function had raised it. Safe to call from any thread.
void* resolveLazy(const LazyObjects& objects, size_t index) noexcept;

} // namespace orvek
