// Lays text out in rows: lines split at newlines and, with wrapping, at the width, between
// grapheme clusters and by preference after a blank. Shared by the text area and the text view.
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

namespace orvek::tui {

inline constexpr int kTabWidth = 4;

// One row of laid-out text: the bytes [begin, end), the newline excluded.
struct VisualLine {
    size_t begin;
    size_t end;
};

// Rows of the text at the width (wrapping only when wrap is on; a width below 1 wraps nothing).
std::vector<VisualLine> layoutLines(std::string_view text, int width, bool wrap, bool wordWrap);
// The cells a cluster takes when it begins at the column (a tab reaches the next tab stop).
int cellsAt(std::string_view cluster, int column);
// The column at which the byte offset pos of a row lies.
int columnIn(std::string_view text, const VisualLine& line, size_t pos);
// The offset in the row whose cluster covers the column, or the row's end past its last.
size_t offsetAtColumn(std::string_view text, const VisualLine& line, int column);
// The row holding the offset: the last row that begins at or before it.
size_t lineOf(const std::vector<VisualLine>& lines, size_t pos);

} // namespace orvek::tui
