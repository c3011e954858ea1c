// What a layer needs of the layers above it, supplied by those layers when their linked
// library records are installed. The lower layers call through these and name nothing above.
#pragma once

#include "kernel/assert.h"
#include "kernel/object_ref.h"
#include "kernel/stack.h"
#include "kernel/value.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvek {

class Parser;
class RunProvider;
class TextWrite;

struct CoreHooks {
    // The record behind a frame's locals and a task's private object.
    Value (*newEmptyRecord)() = nullptr;
    // The streams and parser that every new run provider starts with.
    Ref<Object> (*newNullTextReader)() = nullptr;
    Ref<Object> (*newNullTextWriter)() = nullptr;
    ObjectRef<Parser> (*processParser)() = nullptr;
    // Takes the comment the provider's parser read last (empty without a parser), for the
    // documentation words of the type system.
    std::string (*takeLastComment)(RunProvider& rp) = nullptr;
    // The lists that the type system hands out (a type's mixins, a String's bytes), made by
    // the collections.
    Value (*newListOf)(std::vector<Value> items) = nullptr;
    Value (*newByteListOf)(std::string_view bytes) = nullptr;
    // The StringBuilder on top of the Z stack that a `_renderJson` appends to; faults when
    // the top holds anything else.
    TextWrite& (*jsonRenderTarget)(ValueStack& zStack) = nullptr;
};

// Filled once while the libraries are installed, read afterwards.
CoreHooks& coreHooks() noexcept;

inline Value newEmptyRecord() {
    ORVEK_ASSERT(coreHooks().newEmptyRecord);
    return coreHooks().newEmptyRecord();
}

} // namespace orvek
