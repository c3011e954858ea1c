// The language types that stream records report, kept when their creators run so that a
// record finds its type without a look-up by name.
#pragma once

#include <cstddef>

namespace orvek {

class Type;

enum class StreamTypeId : size_t {
    TextReader,
    TextWriter,
    ByteReader,
    ByteWriter,
    LineBufferTextWriter,
    StringBuilder,
    Count
};

// None until the type is registered.
Type* streamLanguageType(StreamTypeId id) noexcept;
void setStreamLanguageType(StreamTypeId id, Type* t) noexcept;

} // namespace orvek
