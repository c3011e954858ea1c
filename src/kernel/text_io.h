// The reading and writing interfaces of text streams: what run providers hold as standard
// input, output and error, and what every stream object of the text library offers.
// Flushing is an optional capability found by asking the stream.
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
    // The next code point, or the end flag; once at the end it stays there.
    virtual RuneResult getNextRune() = 0;
};

class TextWrite {
public:
    virtual ~TextWrite() = default;
    virtual void writeLine(std::string_view s);
    virtual void writeRune(int32_t r);
    virtual void writeString(std::string_view s) = 0;
    virtual bool canFlush() const { return false; }
    virtual void flush() { }
};

// Writes and then flushes when the stream offers flushing; write errors are ignored.
void writeAndFlush(TextWrite* w, std::string_view s);

} // namespace orvek
