// The byte stream interfaces and the four records that wrap one provider each: TextReader,
// TextWriter, ByteReader and ByteWriter. The text interfaces and the two optional capabilities
// are the kernel's (kernel/text_io.h). End of input is a flag beside the value; every failure
// is a fault worded by the provider.
#pragma once

#include "kernel/error.h"
#include "kernel/iterator.h"
#include "kernel/text_io.h"
#include "text/shared_use.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace orvek {

class RunFrame;

struct ByteResult {
    uint8_t byte = 0;
    bool eof = false;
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

// The providers behind the records have the same operations as the stream interfaces; the
// names say which side of a record a class stands on.
using TextReadProvider = TextRead;
using TextWriteProvider = TextWrite;
using ByteReadProvider = ByteRead;
using ByteWriteProvider = ByteWrite;

ByteRead* asByteRead(Object* o) noexcept;
ByteWrite* asByteWrite(Object* o) noexcept;

// A provider that several threads may use at once, by a lock of its own (the process-stream
// writers) or by holding nothing (the null stream): the record over it takes no lock.
class ThreadSafeProvider {
public:
    virtual ~ThreadSafeProvider() = default;
};

// The lock of a stream record. Its holder may wait on its source for as long as the source
// takes (a pipe, a terminal, a socket), so a thread that finds it held spins a little, then
// sleeps in short slices, and gives up with a fault when its run is broken: a wait of a run is
// always one that a break ends. Taking it free costs one atomic exchange, as a SpinLock does.
class StreamLock {
public:
    void lock() {
        if (held_.exchange(true, std::memory_order_acquire)) lockSlowly();
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

private:
    bool tryLock() noexcept {
        return !held_.load(std::memory_order_relaxed)
            && !held_.exchange(true, std::memory_order_acquire);
    }
    void lockSlowly();
    std::atomic<bool> held_ {false};
};

// The lock of a record's operations, held for each whole operation (a line read, a close)
// once threads may share the record, so that two pips using one get every line, rune and byte
// once instead of corrupting the provider's buffer.
class RecordLock {
public:
    explicit RecordLock(bool needed) noexcept
        : needed_(needed) { }
    // Whether the operations take the lock now.
    bool taken() const noexcept { return threadsMayShare() && needed_; }
    // The operation's result, the lock held while it runs where it is needed.
    template <class Op> decltype(auto) with(Op&& op) {
        const ShareGuard<StreamLock> hold(mu_, needed_);
        return op();
    }

private:
    StreamLock mu_;
    const bool needed_;
};

class TextReader final : public Object, public TextRead, public Closeable, public Iterable {
public:
    explicit TextReader(std::unique_ptr<TextReadProvider> p);
    // Called for every rune that the parser and foreach take, so the way without the lock is
    // spelled out: a test and the provider's call.
    RuneResult getNextRune() override {
        if (!lock_.taken()) [[likely]]
            return p_->getNextRune();
        return lock_.with([this] { return p_->getNextRune(); });
    }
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
    RecordLock lock_;
};

class TextWriter final : public Object, public TextWrite, public Closeable, public Flushable {
public:
    explicit TextWriter(std::unique_ptr<TextWriteProvider> p);
    void writeLine(std::string_view s) override {
        lock_.with([&] { return p_->writeLine(s); });
    }
    void writeRune(int32_t r) override {
        lock_.with([&] { return p_->writeRune(r); });
    }
    void writeString(std::string_view s) override {
        lock_.with([&] { return p_->writeString(s); });
    }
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
    RecordLock lock_;
};

class ByteReader final : public Object, public ByteRead, public Closeable {
public:
    explicit ByteReader(std::unique_ptr<ByteReadProvider> p);
    ByteResult getNextByte() override {
        return lock_.with([&] { return p_->getNextByte(); });
    }
    std::string readBytes(int32_t n) override {
        return lock_.with([&] { return p_->readBytes(n); });
    }
    void close() override;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "ByteReader"; }

private:
    std::unique_ptr<ByteReadProvider> p_;
    Closeable* closer_;
    RecordLock lock_;
};

class ByteWriter final : public Object, public ByteWrite, public Closeable, public Flushable {
public:
    explicit ByteWriter(std::unique_ptr<ByteWriteProvider> p);
    void writeBytes(std::string_view bytes) override {
        lock_.with([&] { return p_->writeBytes(bytes); });
    }
    void writeNextByte(uint8_t b) override {
        lock_.with([&] { return p_->writeNextByte(b); });
    }
    void close() override;
    void flush() override;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "ByteWriter"; }

private:
    std::unique_ptr<ByteWriteProvider> p_;
    Closeable* closer_;
    Flushable* flusher_;
    RecordLock lock_;
};

// The remaining runes of a reader; several iterators on one reader share its position, each
// read under the reader's lock. An iterator belongs to the pip that walks it (the loop words
// fault when two step one at once, kernel/ops_control.cpp), so the rune read last is a plain
// field.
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
