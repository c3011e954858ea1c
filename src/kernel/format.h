// The one formatter of the system: printf-style verbs plus %q (quoted string), %v (a value's
// default printed form), %T (a value's type name) and %w (a wrapped error's text).
#pragma once

#include "kernel/value.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace orvek {

class ErrorNode;
using Error = std::shared_ptr<const ErrorNode>;

// One formatting argument, kept by kind so that %T and %v can name it.
class FmtArg {
public:
    enum class Kind { Str, Int, Uint, F64, F32, Bool, Val, Err };

    FmtArg(const char* s)
        : kind_(Kind::Str)
        , s_(s) { }
    FmtArg(std::string_view s)
        : kind_(Kind::Str)
        , s_(s) { }
    FmtArg(const std::string& s)
        : kind_(Kind::Str)
        , s_(s) { }
    FmtArg(bool b)
        : kind_(Kind::Bool)
        , i_(b) { }
    FmtArg(int v)
        : kind_(Kind::Int)
        , i_(v) { }
    FmtArg(long v)
        : kind_(Kind::Int)
        , i_(v) { }
    FmtArg(long long v)
        : kind_(Kind::Int)
        , i_(v) { }
    FmtArg(unsigned v)
        : kind_(Kind::Uint)
        , u_(v) { }
    FmtArg(unsigned long v)
        : kind_(Kind::Uint)
        , u_(v) { }
    FmtArg(unsigned long long v)
        : kind_(Kind::Uint)
        , u_(v) { }
    FmtArg(double d)
        : kind_(Kind::F64)
        , d_(d) { }
    FmtArg(float f)
        : kind_(Kind::F32)
        , d_(static_cast<double>(f)) { }
    FmtArg(const Value& v)
        : kind_(Kind::Val)
        , v_(&v) { }
    FmtArg(const Error& e)
        : kind_(Kind::Err)
        , e_(&e) { }

    Kind kind() const noexcept { return kind_; }
    std::string_view str() const noexcept { return s_; }
    int64_t i64() const noexcept { return i_; }
    uint64_t u64() const noexcept { return u_; }
    double f64() const noexcept { return d_; }
    const Value& value() const noexcept { return *v_; }
    Error error() const;

private:
    Kind kind_;
    std::string_view s_;
    union {
        int64_t i_ = 0;
        uint64_t u_;
        double d_;
        const Value* v_;
        const Error* e_;
    };
};

// The text the format makes of the arguments. One longer than a String may be is refused with
// "WHO: the result would be longer than 2147483647 bytes" (kernel/value.h), before any of it is
// built where the text arguments alone lead past the bound, else before the piece that would.
std::string vformat(
    std::string_view fmt, std::span<const FmtArg> args, std::string_view who = "String");

template <class... A> std::string format(std::string_view fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return vformat(fmt, {});
    } else {
        const FmtArg list[] = {FmtArg(args)...};
        return vformat(fmt, list);
    }
}

// A string quoted and escaped as "%q" prints it.
std::string quote(std::string_view s);
// The default printed form ("%v") of a value: Uint without "u", Float with the shortest
// digits of its single-precision value, null as "<nil>".
std::string defaultForm(const Value& v);
// Shortest-digits text of a float in the "%v" style (1e+06, 0.1, 3.1415927).
std::string formatFloatShortest(double d, bool singlePrecision);

// Appends the UTF-8 encoding of a code point (U+FFFD for an invalid one).
void appendUtf8(std::string& out, int32_t cp);
// Decodes one code point at s[i]; returns the length consumed and -1 as the rune for a
// byte that starts no valid sequence (length 1 then).
int decodeUtf8(std::string_view s, size_t i, int32_t& rune);
// Unicode printable: letters, marks, numbers, punctuation, symbols and the ASCII space.
bool isPrintableRune(int32_t r);
// The Unicode white-space characters.
bool isUnicodeSpace(int32_t cp);
// The text without the Unicode white space at its ends.
std::string_view trimUnicodeSpace(std::string_view s) noexcept;

} // namespace orvek
