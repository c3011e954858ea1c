// Row layout of text with wrapping at cluster boundaries and, preferably, after blanks.
#include "tui/text_layout.h"

#include "tui/text_width.h"

#include <algorithm>

namespace orvek::tui {

int cellsAt(std::string_view cluster, int column) {
    if (cluster == "\t") return kTabWidth - column % kTabWidth;
    return clusterWidth(cluster);
}

namespace {

// Appends the rows of one line (no newline inside) that begins at offset begin.
void layoutLine(std::string_view text, size_t begin, size_t end, int width, bool wrap,
    bool wordWrap, std::vector<VisualLine>& out) {
    size_t rowBegin = begin;
    int col = 0;
    size_t breakAt = 0; // the offset after the last blank of the row, 0 for none
    int breakCol = 0;
    for (size_t pos = begin; pos < end;) {
        const size_t next = clusterEnd(text.substr(0, end), pos);
        const std::string_view cluster = text.substr(pos, next - pos);
        const int w = cellsAt(cluster, col);
        if (wrap && width > 0 && col + w > width && pos > rowBegin) {
            if (wordWrap && breakAt > rowBegin && cluster != " ") {
                out.push_back({rowBegin, breakAt});
                rowBegin = breakAt;
                col -= breakCol;
                // Tabs in the carried part keep the widths they had; close enough for a tab.
            } else {
                out.push_back({rowBegin, pos});
                rowBegin = pos;
                col = 0;
            }
            breakAt = 0;
            continue;
        }
        col += w;
        pos = next;
        if (cluster == " " || cluster == "\t") {
            breakAt = pos;
            breakCol = col;
        }
    }
    out.push_back({rowBegin, end});
}

} // namespace

std::vector<VisualLine> layoutLines(std::string_view text, int width, bool wrap, bool wordWrap) {
    std::vector<VisualLine> out;
    size_t begin = 0;
    for (;;) {
        size_t nl = text.find('\n', begin);
        const size_t end = nl == std::string_view::npos ? text.size() : nl;
        layoutLine(text, begin, end, width, wrap, wordWrap, out);
        if (nl == std::string_view::npos) break;
        begin = nl + 1;
    }
    return out;
}

int columnIn(std::string_view text, const VisualLine& line, size_t pos) {
    int col = 0;
    for (size_t p = line.begin; p < pos && p < line.end;) {
        const size_t next = clusterEnd(text.substr(0, line.end), p);
        col += cellsAt(text.substr(p, next - p), col);
        p = next;
    }
    return col;
}

size_t offsetAtColumn(std::string_view text, const VisualLine& line, int column) {
    int col = 0;
    for (size_t p = line.begin; p < line.end;) {
        const size_t next = clusterEnd(text.substr(0, line.end), p);
        const int w = cellsAt(text.substr(p, next - p), col);
        if (column < col + w) return p;
        col += w;
        p = next;
    }
    return line.end;
}

size_t lineOf(const std::vector<VisualLine>& lines, size_t pos) {
    auto it = std::upper_bound(
        lines.begin(), lines.end(), pos, [](size_t p, const VisualLine& l) { return p < l.begin; });
    return it == lines.begin() ? 0 : static_cast<size_t>(it - lines.begin() - 1);
}

} // namespace orvek::tui
