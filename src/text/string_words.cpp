// The text algorithms of the str:: words. Unicode data comes from utf8proc, except the one
// place where its mapping is not the simple one-to-one mapping (see mapRune).
#include "text/string_words.h"

#include "kernel/format.h"

#include <utf8proc.h>

#include <algorithm>
#include <cstring>

namespace orvek {

namespace {

constexpr int32_t kReplacementRune = 0xFFFD;

bool isContinuationByte(unsigned char b) noexcept {
    return (b & 0xC0) == 0x80;
}

// The start of the character that ends at `end`, or npos when the bytes before `end` do not
// end with a valid UTF-8 sequence.
size_t lastSequenceStart(std::string_view s, size_t end, int32_t& rune) noexcept {
    size_t start = end - 1;
    while (start > 0 && end - start < 4 && isContinuationByte(static_cast<unsigned char>(s[start])))
        start--;
    const int n = decodeUtf8(s, start, rune);
    if (rune < 0 || start + static_cast<size_t>(n) != end) return std::string_view::npos;
    return start;
}

// utf8proc maps ß to the capital sharp s, which is a special casing and not the character's
// simple upper-case mapping (it has none), so that one character is left as it is.
int32_t mapRune(int32_t r, bool upper) noexcept {
    if (upper) return r == 0xDF ? r : utf8proc_toupper(r);
    return utf8proc_tolower(r);
}

// One-byte separators (commas, tabs, line feeds) are the common case: counting them first
// sizes the list once, and the search is a plain byte scan.
std::vector<std::string_view> splitAtByte(std::string_view s, char sep) {
    std::vector<std::string_view> pieces;
    pieces.reserve(static_cast<size_t>(std::count(s.begin(), s.end(), sep)) + 1);
    const char* from = s.data();
    const char* const end = s.data() + s.size();
    for (const char* at;
         (at = static_cast<const char*>(std::memchr(from, sep, static_cast<size_t>(end - from))));
         from = at + 1)
        pieces.emplace_back(from, static_cast<size_t>(at - from));
    pieces.emplace_back(from, static_cast<size_t>(end - from));
    return pieces;
}

} // namespace

size_t utf8SequenceLength(std::string_view s, size_t i) noexcept {
    if (static_cast<unsigned char>(s[i]) < 0x80) return 1;
    int32_t rune;
    return static_cast<size_t>(decodeUtf8(s, i, rune));
}

std::string_view trimStartText(std::string_view s) noexcept {
    size_t i = 0;
    while (i < s.size()) {
        int32_t rune;
        const int n = decodeUtf8(s, i, rune);
        if (rune < 0 || !isUnicodeSpace(rune)) break;
        i += static_cast<size_t>(n);
    }
    return s.substr(i);
}

std::string_view trimEndText(std::string_view s) noexcept {
    size_t end = s.size();
    while (end > 0) {
        int32_t rune;
        const size_t start = lastSequenceStart(s, end, rune);
        if (start == std::string_view::npos || !isUnicodeSpace(rune)) break;
        end = start;
    }
    return s.substr(0, end);
}

std::vector<std::string_view> splitText(std::string_view s, std::string_view sep) {
    std::vector<std::string_view> pieces;
    if (sep.empty()) {
        for (size_t i = 0; i < s.size();) {
            const size_t n = utf8SequenceLength(s, i);
            pieces.push_back(s.substr(i, n));
            i += n;
        }
        return pieces;
    }
    if (sep.size() == 1) return splitAtByte(s, sep[0]);
    size_t from = 0;
    for (size_t at; (at = s.find(sep, from)) != std::string_view::npos; from = at + sep.size())
        pieces.push_back(s.substr(from, at - from));
    pieces.push_back(s.substr(from));
    return pieces;
}

std::vector<std::string_view> splitLinesText(std::string_view s) {
    if (s.empty()) return {};
    if (s.back() == '\n') s.remove_suffix(1);
    return splitText(s, "\n");
}

std::string replaceText(std::string_view s, std::string_view old, std::string_view repl) {
    std::string out;
    if (old.empty()) {
        out.reserve(static_cast<size_t>(
            std::min(s.size() + uint64_t {repl.size()} * (s.size() + 1), kMaxTextBytes)));
        out.append(repl);
        for (size_t i = 0; i < s.size();) {
            const size_t n = utf8SequenceLength(s, i);
            out.append(s.substr(i, n));
            out.append(repl);
            i += n;
        }
        return out;
    }
    out.reserve(s.size());
    size_t from = 0;
    for (size_t at; (at = s.find(old, from)) != std::string_view::npos; from = at + old.size()) {
        out.append(s.substr(from, at - from));
        out.append(repl);
    }
    out.append(s.substr(from));
    return out;
}

namespace {

// Hands each character of s through its simple case mapping to take, an ASCII one without
// the Unicode tables; a byte that is not part of a valid sequence becomes U+FFFD.
template <class Take> void forEachCaseMappedRune(std::string_view s, bool upper, Take&& take) {
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            const bool change = upper ? (b >= 'a' && b <= 'z') : (b >= 'A' && b <= 'Z');
            take(static_cast<int32_t>(change ? b ^ 0x20 : b));
            i++;
            continue;
        }
        int32_t rune;
        i += static_cast<size_t>(decodeUtf8(s, i, rune));
        take(rune < 0 ? kReplacementRune : mapRune(rune, upper));
    }
}

uint64_t utf8Length(int32_t r) noexcept {
    return r < 0x80 ? 1 : r < 0x800 ? 2 : r < 0x10000 ? 3 : 4;
}

} // namespace

std::string mapSimpleCase(std::string_view s, bool upper) {
    std::string out;
    out.reserve(s.size());
    forEachCaseMappedRune(s, upper, [&out](int32_t r) {
        if (r < 0x80) {
            out += static_cast<char>(r);
        } else {
            appendUtf8(out, r);
        }
    });
    return out;
}

uint64_t simpleCaseLength(std::string_view s, bool upper) {
    uint64_t n = 0;
    forEachCaseMappedRune(s, upper, [&n](int32_t r) { n += utf8Length(r); });
    return n;
}

uint64_t replacedTextLength(std::string_view s, std::string_view old, std::string_view repl) {
    uint64_t sequences = 0;
    if (old.empty()) {
        for (size_t i = 0; i < s.size(); i += utf8SequenceLength(s, i))
            sequences++;
        return s.size() + (sequences + 1) * repl.size();
    }
    uint64_t found = 0;
    for (size_t at = s.find(old); at != std::string_view::npos; at = s.find(old, at + old.size()))
        found++;
    return s.size() - found * old.size() + found * repl.size();
}

} // namespace orvek
