// The stream interfaces, the two optional capabilities, and the four records that wrap one
// provider each: TextReader, TextWriter, ByteReader and ByteWriter. End of input is a flag
// beside the value; every failure is a fault worded by the provider.
#pragma once

#include "kernel/error.h"
#include "kernel/iterator.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvek {

class RunFrame;

struct RuneResult {
    int32_t rune = 0;
    bool eof = false;
};

struct ByteResult {
    uint8_t byte = 0;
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

class ByteRead {
public:
    virtual ~ByteRead() = default;
    virtual ByteResult getNextByte() = 0;
    // At most n bytes; empty for n of 0 or less, at the end, or when nothing could be read.
    virtual std::string readBytes(int32_t n) = 0;
};

class ByteWrite {
public:
    virtual ~ByteWrite() = default;
    virtual void writeBytes(std::string_view bytes) = 0;
    virtual void writeNextByte(uint8_t b) = 0;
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

// The providers behind the records have the same operations as the stream interfaces; the
// names say which side of a record a class stands on.
using TextReadProvider = TextRead;
using TextWriteProvider = TextWrite;
using ByteReadProvider = ByteRead;
using ByteWriteProvider = ByteWrite;

// The capability an object offers, found by asking it; none when it does not.
template <class C, class From> C* capabilityOf(From* p) noexcept {
    return p ? dynamic_cast<C*>(p) : nullptr;
}
ByteRead* asByteRead(Object* o) noexcept;
ByteWrite* asByteWrite(Object* o) noexcept;

// Writes the text and flushes the stream when it offers Flushable, as the output words, the
// prompt and the fault report do. A failure is the stream's fault.
void writeAndFlush(TextWrite* w, std::string_view s);

class TextReader final : public Object, public TextRead, public Closeable, public Iterable {
public:
    explicit TextReader(std::unique_ptr<TextReadProvider> p);
    RuneResult getNextRune() override { return p_->getNextRune(); }
    void close() override;
    // A line without its line feed (and without a carriage return just before it); eof only
    // when the input had ended before the call.
    std::string readLine(bool& eof);
    Value getIter() override;
    TextReadProvider* provider() const noexcept { return p_.get(); }

    TextRead* asTextRead() override { return this; }
    Iterable* asIterable() override { return this; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "TextReader"; }

private:
    std::unique_ptr<TextReadProvider> p_;
    Closeable* closer_;
};

class TextWriter final : public Object, public TextWrite, public Closeable, public Flushable {
public:
    explicit TextWriter(std::unique_ptr<TextWriteProvider> p);
    void writeLine(std::string_view s) override { p_->writeLine(s); }
    void writeRune(int32_t r) override { p_->writeRune(r); }
    void writeString(std::string_view s) override { p_->writeString(s); }
    void close() override;
    void flush() override;
    TextWriteProvider* provider() const noexcept { return p_.get(); }

    TextWrite* asTextWrite() override { return this; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "TextWriter"; }

private:
    std::unique_ptr<TextWriteProvider> p_;
    Closeable* closer_;
    Flushable* flusher_;
};

class ByteReader final : public Object, public ByteRead, public Closeable {
public:
    explicit ByteReader(std::unique_ptr<ByteReadProvider> p);
    ByteResult getNextByte() override { return p_->getNextByte(); }
    std::string readBytes(int32_t n) override { return p_->readBytes(n); }
    void close() override;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "ByteReader"; }

private:
    std::unique_ptr<ByteReadProvider> p_;
    Closeable* closer_;
};

class ByteWriter final : public Object, public ByteWrite, public Closeable, public Flushable {
public:
    explicit ByteWriter(std::unique_ptr<ByteWriteProvider> p);
    void writeBytes(std::string_view bytes) override { p_->writeBytes(bytes); }
    void writeNextByte(uint8_t b) override { p_->writeNextByte(b); }
    void close() override;
    void flush() override;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "ByteWriter"; }

private:
    std::unique_ptr<ByteWriteProvider> p_;
    Closeable* closer_;
    Flushable* flusher_;
};

// The remaining runes of a reader; several iterators on one reader share its position.
class TextReaderIter final : public Object, public Iterator {
public:
    explicit TextReaderIter(Ref<TextReader> r)
        : r_(std::move(r)) { }
    Value current() override { return Value::ofInt(curr_); }
    bool getNext() override;
    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "TextReaderIter"; }

private:
    Ref<TextReader> r_;
    int32_t curr_ = 0;
};

// The outcome of a fallible operation for the "?" members: the value and true, or the
// error's text and false; the write form pushes true alone on success.
void pushStreamOpenResult(RunFrame& f, const Value& v, const Error& err);
void pushStreamWriteResult(RunFrame& f, const Error& err);
// The stream, or the opening error raised unchanged as the fault.
Value mustStreamOpen(const Value& v, const Error& err);

} // namespace orvek
