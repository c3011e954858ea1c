// Word wrap of the painter's text, kept apart so that it can be checked with any measure.
#pragma once

#include "kernel/format.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvek::graphics {

// The words of one part: runs of text between white space.
std::vector<std::string_view> splitWords(std::string_view part);

template <class Measure>
std::vector<std::string> wrapTextLines(std::string_view text, double width, Measure measure) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t nl = text.find('\n', start);
        const std::string_view part = text.substr(
            start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        std::string line;
        for (std::string_view w : splitWords(part)) {
            if (line.empty()) {
                line = w;
                continue;
            }
            std::string longer = line + " " + std::string(w);
            if (measure(longer) <= width) {
                line = std::move(longer);
            } else {
                lines.emplace_back(trimUnicodeSpace(line));
                line = w;
            }
        }
        if (!line.empty()) lines.emplace_back(trimUnicodeSpace(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    return lines;
}

} // namespace orvek::graphics
