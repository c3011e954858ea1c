// Word wrap of the painter's text, kept apart so that it can be checked with any measure.
#pragma once

#include "kernel/format.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvek::graphics {

// The words of one part: runs of text between white space.
std::vector<std::string_view> splitWords(std::string_view part);

// Greedy: a line takes the next word while the line with it measures no more than the width.
// Each word is measured once, and a line measures the sum of its words and the spaces between
// them, as the advances of a run of glyphs add up; measuring every longer line again made a
// wide line quadratic in its words.
template <class Measure>
std::vector<std::string> wrapTextLines(std::string_view text, double width, Measure measure) {
    std::vector<std::string> lines;
    const double space = measure(std::string(" "));
    size_t start = 0;
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        const std::string_view part = text.substr(
            start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line;
        double lineWidth = 0;
        for (std::string_view w : splitWords(part)) {
            const double wordWidth = measure(std::string(w));
            if (line.empty()) {
                line = w;
                lineWidth = wordWidth;
                continue;
            }
            if (lineWidth + space + wordWidth <= width) {
                line += ' ';
                line += w;
                lineWidth += space + wordWidth;
            } else {
                lines.emplace_back(trimUnicodeSpace(line));
                line = w;
                lineWidth = wordWidth;
            }
        }
        if (!line.empty()) lines.emplace_back(trimUnicodeSpace(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

} // namespace orvek::graphics
