// Line buffers: text sinks that keep only their newest lines, with a change counter that
// another thread reads without a lock; the same behind a mutex; and the TextWrite over one.
#pragma once

#include "kernel/spin_lock.h"
#include "text/text_stream.h"

#include <atomic>
#include <memory>
#include <mutex>

namespace orvek {

class StringLineBufferer {
public:
    virtual ~StringLineBufferer() = default;
    virtual void append(std::string_view text) = 0;
    virtual void appendLine(std::string_view text) = 0;
    virtual int32_t getTick() const noexcept = 0;
    virtual std::string toString() const = 0;
    // The kept text as a String, made from the kept bytes themselves; a text longer than a
    // String may be is refused naming who before anything is copied.
    virtual Value toValue(std::string_view who) const = 0;
};

// At most maxLines newline-terminated lines and the unterminated text after the last one, each
// kept whole: only whole lines leave, the oldest first. A line that would grow longer than a
// String may be is refused, naming the writer, before anything changes.
// One thread at a time appends and reads; getTick may be called from any thread.
class StringLineBuffer final : public StringLineBufferer {
public:
    explicit StringLineBuffer(int32_t maxLines)
        : maxLines_(maxLines) { }
    void append(std::string_view text) override;
    void appendLine(std::string_view text) override {
        append(text);
        append("\n");
    }
    int32_t getTick() const noexcept override { return ticks_.load(std::memory_order_acquire); }
    std::string toString() const override { return buffer_.substr(start_); }
    Value toValue(std::string_view who) const override {
        return Value::ofStr(std::string_view(buffer_).substr(start_), who);
    }
    int32_t lines() const noexcept { return lines_; }

private:
    void dropLeadingLines(int32_t count);
    int32_t lines_ = 0;
    int32_t maxLines_;
    std::atomic<int32_t> ticks_ {0};
    // The kept text is buffer_ from start_ on: lines that leave only move start_, and the
    // bytes before it are given back once they make up half of the buffer, so that a flood of
    // short lines costs no copy of the kept ones per line.
    std::string buffer_;
    size_t start_ = 0;
    // Where the unterminated tail begins: just after the buffer's last newline.
    size_t tailStart_ = 0;
};

// The buffer behind a mutex, for writers and readers on different threads. The tick moves
// inside the same locked section as the change, so a reader that reads the tick and then the
// text has every append the tick counts.
class StringLineBufferSync final : public StringLineBufferer {
public:
    explicit StringLineBufferSync(int32_t maxLines)
        : b_(std::make_unique<StringLineBuffer>(maxLines)) { }
    void append(std::string_view text) override {
        std::lock_guard lock(mu_);
        b_->append(text);
    }
    // Both appends under one hold of the mutex: no reader sees the text without its newline.
    void appendLine(std::string_view text) override {
        std::lock_guard lock(mu_);
        b_->appendLine(text);
    }
    int32_t getTick() const noexcept override { return b_->getTick(); }
    std::string toString() const override {
        std::lock_guard lock(mu_);
        return b_->toString();
    }
    Value toValue(std::string_view who) const override {
        std::lock_guard lock(mu_);
        return b_->toValue(who);
    }

private:
    std::unique_ptr<StringLineBuffer> b_;
    mutable std::mutex mu_;
};

// A TextWrite whose writes go into a line buffer; closing and flushing it do nothing. Over a
// plain buffer it is meant for one thread at a time, but it takes a lock of its own for each
// write and read once threads may share it: the shell hands a plain one to a line as its
// output, and pips the line starts may write to it while the shell reads it.
class LineBufferTextWriter final : public Object,
                                   public TextWrite,
                                   public Closeable,
                                   public Flushable {
    // Under the plain buffer's lock; a synchronised buffer holds its own. It comes before its
    // uses, which need its result type.
    template <class Op> decltype(auto) locked(Op&& op) const {
        if (!plain_) return op();
        return underLockIfShared(mu_, op);
    }

public:
    explicit LineBufferTextWriter(std::shared_ptr<StringLineBufferer> slb);
    void writeLine(std::string_view s) override {
        locked([&] { slb_->appendLine(s); });
    }
    void writeRune(int32_t r) override;
    void writeString(std::string_view s) override {
        locked([&] { slb_->append(s); });
    }
    void close() override { }
    void flush() override { }
    std::string toString() const {
        return locked([this] { return slb_->toString(); });
    }
    // The text as a String, refused naming who when it is longer than a String may be.
    Value toValue(std::string_view who) const {
        return locked([&] { return slb_->toValue(who); });
    }
    const std::shared_ptr<StringLineBufferer>& getStringLineBuffer() const noexcept { return slb_; }

    TextWrite* asTextWrite() override { return this; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "LineBufferTextWriter"; }

private:
    std::shared_ptr<StringLineBufferer> slb_;
    const bool plain_;
    mutable SpinLock mu_;
};

std::unique_ptr<StringLineBuffer> newStringLineBuffer(int32_t maxLines);
std::unique_ptr<StringLineBufferSync> newStringLineBufferSync(int32_t maxLines);
Ref<LineBufferTextWriter> newLineBufferTextWriter(int32_t maxLines);
Ref<LineBufferTextWriter> newLineBufferTextWriterSync(int32_t maxLines);

} // namespace orvek
