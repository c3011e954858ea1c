// Error values (returned by the front end and the embedding interface) and the one fault
// exception that words raise. A fault is caught only by the run loop's recovery, the
// embedding interface and the entry of every thread.
#pragma once

#include "kernel/assert.h"
#include "kernel/format.h"

#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace orvek {

enum class ErrorKind { Plain, RunFault, Located, EventLoopRestart };

// One error: its full text and, for an error made with "%w", the error it wraps.
class ErrorNode {
public:
    explicit ErrorNode(std::string text, Error cause = nullptr)
        : text_(std::move(text))
        , cause_(std::move(cause)) { }
    virtual ~ErrorNode() = default;
    const std::string& text() const noexcept { return text_; }
    const Error& cause() const noexcept { return cause_; }
    virtual ErrorKind kind() const noexcept { return ErrorKind::Plain; }

private:
    std::string text_;
    Error cause_;
};

Error makeError(std::string text);
// "out of memory": the error of work that a refused allocation ended, made once at start-up, so
// that telling it takes no memory.
const Error& errOutOfMemory() noexcept;

// Formats an error; the first Error argument (the one a "%w" verb consumes) becomes the cause.
template <class... A> Error errorf(std::string_view fmt, const A&... args) {
    std::string text = format(fmt, args...);
    Error cause;
    ((cause = cause ? cause : FmtArg(args).error()), ...);
    return std::make_shared<ErrorNode>(std::move(text), std::move(cause));
}

inline bool isKind(const Error& e, ErrorKind k) {
    return e && e->kind() == k;
}

// The result of an operation that returns a value or an error (g++ 12 has no std::expected).
template <class T> class Outcome {
public:
    Outcome(T v)
        : v_(std::move(v)) { }
    Outcome(Error e)
        : e_(std::move(e)) { }
    bool ok() const noexcept { return !e_; }
    explicit operator bool() const noexcept { return ok(); }
    // The value of an outcome known to hold one; callers test ok() first.
    const T& value() const& {
        ORVEK_ASSERT(v_.has_value());
        return *v_;
    }
    T&& value() && {
        ORVEK_ASSERT(v_.has_value());
        return std::move(*v_);
    }
    const Error& error() const noexcept { return e_; }

private:
    std::optional<T> v_;
    Error e_;
};

// The fault a failing word raises: a text, or an error value whose text is the message.
class Fault : public std::exception {
public:
    explicit Fault(std::string message)
        : message_(std::move(message)) { }
    explicit Fault(Error error)
        : message_(error ? error->text() : std::string())
        , error_(std::move(error)) { }
    const std::string& message() const noexcept { return message_; }
    const Error& error() const noexcept { return error_; }
    const char* what() const noexcept override { return message_.c_str(); }
    // The fault as an error value (the raised error itself when there is one).
    Error asError() const { return error_ ? error_ : makeError(message_); }

private:
    std::string message_;
    Error error_;
};

[[noreturn]] void raise(std::string message);
[[noreturn]] void raise(Error error);

template <class... A>
[[noreturn]] __attribute__((cold, noinline)) void raisef(std::string_view fmt, const A&... args) {
    raise(format(fmt, args...));
}

// The error of a text that would pass the bound of a String (raiseTextTooLong's message), for
// operations that answer with an error instead of a fault.
Error textTooLongError(std::string_view who);

// Raises an error value as a fault, and does nothing for no error.
inline void raiseIf(const Error& e) {
    if (e) raise(e);
}

} // namespace orvek
