// Text streams: the reader and writer objects over providers, and the providers the language
// machine needs (strings, process descriptors, the null provider). The reading and writing
// interfaces themselves are the kernel's (kernel/text_io.h).
#pragma once

#include "kernel/text_io.h"
#include "kernel/value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvek {

// A reader object over a rune provider.
class TextReader final : public Object, public TextRead {
public:
    explicit TextReader(std::unique_ptr<TextRead> provider)
        : provider_(std::move(provider)) { }
    RuneResult getNextRune() override { return provider_->getNextRune(); }
    std::string hostTypeName() const override { return "TextReader"; }
    TextRead* asTextRead() override { return this; }

private:
    std::unique_ptr<TextRead> provider_;
};

// A writer object over a sink.
class TextWriter final : public Object, public TextWrite {
public:
    explicit TextWriter(std::unique_ptr<TextWrite> sink)
        : sink_(std::move(sink)) { }
    void writeString(std::string_view s) override { sink_->writeString(s); }
    bool canFlush() const override { return sink_->canFlush(); }
    void flush() override { sink_->flush(); }
    std::string hostTypeName() const override { return "TextWriter"; }
    TextWrite* asTextWrite() override { return this; }

private:
    std::unique_ptr<TextWrite> sink_;
};

// The text sink of captured output; its text can be taken.
class StringBuilder final : public Object, public TextWrite {
public:
    void writeString(std::string_view s) override { buf_.append(s); }
    const std::string& text() const noexcept { return buf_; }
    std::string take() { return std::exchange(buf_, std::string()); }
    std::string hostTypeName() const override { return "StringBuilder"; }
    TextWrite* asTextWrite() override { return this; }

private:
    std::string buf_;
};

// Reads report the end at once; writes vanish.
class NullTextProvider final : public TextRead, public TextWrite {
public:
    RuneResult getNextRune() override { return {0, true}; }
    void writeString(std::string_view) override { }
};

// The characters of a string, then the end. An invalid UTF-8 byte is a fault.
class StringRuneProvider final : public TextRead {
public:
    explicit StringRuneProvider(std::string text, std::string label = "string stream")
        : text_(std::move(text))
        , label_(std::move(label)) { }
    RuneResult getNextRune() override;

private:
    std::string text_;
    std::string label_;
    size_t pos_ = 0;
};

// Buffered reads of a file descriptor, decoding UTF-8 (an invalid byte reads as U+FFFD).
class BufioReaderProvider final : public TextRead {
public:
    BufioReaderProvider(int fd, std::string label, size_t bufSize = 4096, bool ownsFd = false);
    ~BufioReaderProvider() override;
    RuneResult getNextRune() override;
    // Reads a byte; -1 at the end.
    int nextByte();

private:
    bool fill();
    int fd_;
    bool owns_;
    std::string label_;
    std::string buf_;
    size_t pos_ = 0;
    size_t len_ = 0;
    bool eof_ = false;
};

// Writes straight to a file descriptor; with a buffer it is flushable.
class FdTextWriter final : public TextWrite {
public:
    FdTextWriter(int fd, size_t bufSize = 0)
        : fd_(fd)
        , bufSize_(bufSize) { }
    ~FdTextWriter() override { flush(); }
    void writeString(std::string_view s) override;
    bool canFlush() const override { return bufSize_ > 0; }
    void flush() override;

private:
    void writeAll(std::string_view s);
    int fd_;
    size_t bufSize_;
    std::string buf_;
};

Ref<TextReader> newNullTextReader();
Ref<TextWriter> newNullTextWriter();
Ref<TextReader> newStringTextReader(std::string text);
Ref<TextReader> newFdTextReader(int fd, std::string label);
Ref<TextWriter> newFdTextWriter(int fd, size_t bufSize = 0);

} // namespace orvek
