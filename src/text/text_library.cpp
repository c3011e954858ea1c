// The text library of the core, linked like any other: the string words and the null streams
// that new run providers start with.
#include "kernel/core_hooks.h"
#include "kernel/linked_library.h"
#include "text/string_ops.h"
#include "text/text_stream.h"

namespace orvek {

namespace {

void installText() {
    registerStrOps();
    coreHooks().newNullTextReader = [] { return Ref<Object>(newNullTextReader()); };
    coreHooks().newNullTextWriter = [] { return Ref<Object>(newNullTextWriter()); };
}

constexpr LinkedLibrary kTextLibrary {"text", Library::Core, {}, {}, {}, installText};

} // namespace

ORVEK_LINKED_LIBRARY(kTextLibrary)

} // namespace orvek
