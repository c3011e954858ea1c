// The kinds of token as bits: the tokenizer's, and the kind a number literal reads as, which
// the casts of text to numbers ask for as well.
#pragma once

#include "kernel/bit_set.h"

#include <cstdint>

namespace orvek {

// A literal's kind comes with the Literal bit (Int | Literal); the language sees the bits as
// one Int.
enum class TokenType : int32_t {
    EndOfInput = 0,
    Ident = 0x1,
    CompoundIdent = 0x2,
    Int = 0x4,
    Uint = 0x8,
    Float = 0x10,
    Bool = 0x20,
    String = 0x40,
    RawString = 0x80,
    Rune = 0x100,
    Literal = 0x200,
    Null = 0x800,
    Comment = 0x1000,
    Newline = 0x2000,
};
template <> inline constexpr bool kBitSet<TokenType> = true;

} // namespace orvek
