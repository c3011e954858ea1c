// What the kernel needs of the layers above it, supplied by those layers when their linked
// library records are installed. The kernel calls through these and names nothing above it.
#pragma once

#include "kernel/assert.h"
#include "kernel/object_ref.h"
#include "kernel/value.h"

namespace orvek {

class Parser;

struct CoreHooks {
    // The record behind a frame's locals and a task's private object.
    Value (*newEmptyRecord)() = nullptr;
    // The streams and parser that every new run provider starts with.
    Ref<Object> (*newNullTextReader)() = nullptr;
    Ref<Object> (*newNullTextWriter)() = nullptr;
    ObjectRef<Parser> (*processParser)() = nullptr;
};

// Filled once while the libraries are installed, read afterwards.
CoreHooks& coreHooks() noexcept;

inline Value newEmptyRecord() {
    ORVEK_ASSERT(coreHooks().newEmptyRecord);
    return coreHooks().newEmptyRecord();
}

} // namespace orvek
