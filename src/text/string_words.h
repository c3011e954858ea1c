// The text algorithms behind the str:: words, on byte strings that normally hold UTF-8:
// trimming Unicode white space, splitting, replacing and simple case mapping. Offsets count
// bytes, and bytes that are not valid UTF-8 pass through unless a function says otherwise.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// The text without Unicode white space at its start or end. The walk stops at the first character
// that is not white space, and at a byte that is not valid UTF-8.
std::string_view trimStartText(std::string_view s) noexcept;
std::string_view trimEndText(std::string_view s) noexcept;

// The pieces between non-overlapping occurrences of sep, found from the left: k occurrences
// give k + 1 pieces. An empty separator cuts the text into its UTF-8 sequences (a byte that
// starts none is a piece of its own), and then an empty text gives no piece at all.
std::vector<std::string_view> splitText(std::string_view s, std::string_view sep);
// The lines of the text: one line feed at the very end is dropped, carriage returns stay.
std::vector<std::string_view> splitLinesText(std::string_view s);

// Every non-overlapping occurrence of old, from the left, replaced by repl. An empty old
// puts repl before, between and after the UTF-8 sequences.
std::string replaceText(std::string_view s, std::string_view old, std::string_view repl);

// Every character through its simple (one-to-one) case mapping; a byte that is not part of
// a valid sequence becomes U+FFFD.
std::string mapSimpleCase(std::string_view s, bool upper);

// The lengths of what replaceText and mapSimpleCase would make, found without making it, so
// that a result too long for a String is refused before its bytes are written.
uint64_t replacedTextLength(std::string_view s, std::string_view old, std::string_view repl);
uint64_t simpleCaseLength(std::string_view s, bool upper);

// The length of the UTF-8 sequence at i, 1 for a byte that starts no valid sequence.
size_t utf8SequenceLength(std::string_view s, size_t i) noexcept;

} // namespace orvek
