// Word wrap of the painter's text, kept apart so that it can be checked with any measure.
#pragma once

#include "kernel/format.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace orvek::graphics {

// Calls fn with each word of a text in turn: the runs between white space.
template <class Fn> void forEachWord(std::string_view text, Fn fn) {
    size_t i = 0;
    size_t wordStart = std::string_view::npos;
    while (i < text.size()) {
        int32_t rune = 0;
        const int n = decodeUtf8(text, i, rune);
        const bool space = rune >= 0 && isUnicodeSpace(rune);
        if (space && wordStart != std::string_view::npos) {
            fn(text.substr(wordStart, i - wordStart));
            wordStart = std::string_view::npos;
        } else if (!space && wordStart == std::string_view::npos) {
            wordStart = i;
        }
        i += static_cast<size_t>(n);
    }
    if (wordStart != std::string_view::npos) fn(text.substr(wordStart));
}

// The words of a stretch of text joined by single spaces, in out: a wrapped line from its
// stretch.
void joinWords(std::string_view stretch, std::string& out);

// Greedy: a line takes the next word while the line with it measures no more than the width.
// Calls emit(begin, end) for each line in order, with the stretch of the text from its first
// word's start to its last word's end, so the lines need not be held. Each word is measured
// once, and a line measures the sum of its words and the spaces between them, as the advances
// of a run of glyphs add up; measuring every longer line again made a wide line quadratic in
// its words.
template <class Measure, class Emit>
void wrapTextLines(std::string_view text, double width, Measure measure, Emit emit) {
    const double space = measure(std::string_view(" "));
    size_t start = 0;
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        size_t lineBegin = 0, lineEnd = 0;
        bool open = false;
        double lineWidth = 0;
        forEachWord(text.substr(start, end - start), [&](std::string_view w) {
            const size_t at = static_cast<size_t>(w.data() - text.data());
            const double wordWidth = measure(w);
            if (open && lineWidth + space + wordWidth <= width) {
                lineWidth += space + wordWidth;
            } else {
                if (open) emit(lineBegin, lineEnd);
                open = true;
                lineBegin = at;
                lineWidth = wordWidth;
            }
            lineEnd = at + w.size();
        });
        if (open) emit(lineBegin, lineEnd);
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
}

} // namespace orvek::graphics
