// The kinds of token as bits: the tokenizer's, and the kind a number literal reads as, which
// the casts of text to numbers ask for as well.
#pragma once

#include <cstdint>

namespace orvek {

namespace TokenType {
inline constexpr int32_t EndOfInput = 0;
inline constexpr int32_t Ident = 0x1;
inline constexpr int32_t CompoundIdent = 0x2;
inline constexpr int32_t Int = 0x4;
inline constexpr int32_t Uint = 0x8;
inline constexpr int32_t Float = 0x10;
inline constexpr int32_t Bool = 0x20;
inline constexpr int32_t String = 0x40;
inline constexpr int32_t RawString = 0x80;
inline constexpr int32_t Rune = 0x100;
inline constexpr int32_t Literal = 0x200;
inline constexpr int32_t Null = 0x800;
inline constexpr int32_t Comment = 0x1000;
inline constexpr int32_t Newline = 0x2000;
} // namespace TokenType

} // namespace orvek
