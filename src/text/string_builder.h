// The growable text accumulator: the sink of captured output and of JSON rendering, with the
// indentation and separators that pretty-printed documents need.
#pragma once

#include "kernel/spin_lock.h"
#include "kernel/stack.h"
#include "text/text_stream.h"

namespace orvek {

// Meant for one thread at a time; a builder that pips share takes its lock for each append
// and read, so every append is kept once.
class StringBuilder final : public Object, public TextWrite {
public:
    StringBuilder() = default;
    // A pretty builder writes its indent unit once per nesting level and line feeds as
    // separators; the unit may be empty.
    explicit StringBuilder(std::string indent)
        : pretty_(true)
        , indentString_(std::move(indent)) { }

    void writeLine(std::string_view s) override {
        underLockIfShared(mu_, [&] {
            makeRoom(uint64_t {s.size()} + 1, "StringBuilder.writeLine");
            b_.append(s);
            b_.push_back('\n');
        });
    }
    void writeRune(int32_t r) override;
    void writeString(std::string_view s) override {
        underLockIfShared(mu_, [&] {
            makeRoom(s.size(), "StringBuilder.writeString");
            b_.append(s);
        });
    }
    void writeStringPretty(std::string_view s);
    void writeSpacePretty();
    void writeWhitespacePretty();
    // The level stops at the largest Int, whose indentation no String could hold anyway.
    void nest() {
        underLockIfShared(mu_, [this] {
            if (nestingLevel_ < INT32_MAX) nestingLevel_++;
        });
    }
    void unnest() {
        underLockIfShared(mu_, [this] {
            if (nestingLevel_ > 0) nestingLevel_--;
        });
    }
    // A copy of everything appended so far; the builder keeps it and may go on growing.
    std::string toString() const {
        return underLockIfShared(mu_, [this] { return b_; });
    }
    // The same as a String, made from the builder's own bytes under its lock: one copy.
    Value toValue() const {
        return underLockIfShared(
            mu_, [this] { return Value::ofStr(b_, "StringBuilder.toString"); });
    }
    bool pretty() const noexcept { return pretty_; }
    const std::string& indentString() const noexcept { return indentString_; }
    int32_t nestingLevel() const {
        return underLockIfShared(mu_, [this] { return nestingLevel_; });
    }

    TextWrite* asTextWrite() override { return this; }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "StringBuilder"; }

private:
    // Refuses an append of n bytes that would take the text past the bound of a String, so
    // that toString can always make it; the builder is left as it was. Called under the lock.
    void makeRoom(uint64_t n, std::string_view who) const { checkTextLength(b_.size() + n, who); }

    mutable SpinLock mu_;
    std::string b_;
    // Fixed when the builder is made.
    const bool pretty_ = false;
    const std::string indentString_;
    int32_t nestingLevel_ = 0;
};

Ref<StringBuilder> newStringBuilder();
Ref<StringBuilder> newStringBuilderWithPretty(std::string indent);

// The builder that a _renderJson member appends to: the top of the Z stack, left in place.
// An empty Z stack is its underflow fault; another value there is refused.
StringBuilder& jsonRenderBuilder(ValueStack& zStack);

} // namespace orvek
