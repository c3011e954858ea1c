// The reading and writing interfaces of text streams, what run providers hold as standard
// input, output and error and what every text stream of the text library offers, and the two
// optional capabilities (closing and flushing) that a stream offers by having them.
#pragma once

#include <cstdint>
#include <string_view>

namespace orvek {

struct RuneResult {
    int32_t rune = 0;
    bool eof = false;
};

class TextRead {
public:
    virtual ~TextRead() = default;
    // The next code point, or rune 0 with the end flag.
    virtual RuneResult getNextRune() = 0;
};

class TextWrite {
public:
    virtual ~TextWrite() = default;
    // The text and one line feed.
    virtual void writeLine(std::string_view s);
    // The rune's UTF-8 encoding, U+FFFD's for a value that is no code point.
    virtual void writeRune(int32_t r);
    virtual void writeString(std::string_view s) = 0;
};

class Closeable {
public:
    virtual ~Closeable() = default;
    virtual void close() = 0;
};

class Flushable {
public:
    virtual ~Flushable() = default;
    virtual void flush() = 0;
};

// The capability an object offers, found by asking it; none when it does not.
template <class C, class From> C* capabilityOf(From* p) noexcept {
    return p ? dynamic_cast<C*>(p) : nullptr;
}

// Writes the text and flushes the stream when it offers Flushable, as the output words, the
// prompt and the fault report do. A failure is the stream's fault.
void writeAndFlush(TextWrite* w, std::string_view s);

} // namespace orvek
