// Drawing a text view row by row with the styles of its colour tags.
#include "tui/text_view.h"

#include "tui/text_layout.h"
#include "tui/text_width.h"

namespace orvek::tui {

void TextView::draw(Canvas& canvas) {
    Style base = style_;
    if (base.bg == Color::none()) base.bg = background().bg;
    Widget::draw(canvas);
    const Rect in = innerRect();
    if (in.empty()) return;
    const StyledText st = tags_ ? parseColorTags(text_, base) : StyledText {text_, {{0, base}}};
    const std::vector<VisualLine> rows = layoutLines(st.text, in.w, wrap_, wordWrap_);
    Canvas c = canvas.sub(in);
    for (int r = 0; r < in.h && r < static_cast<int>(rows.size()); r++) {
        VisualLine row = rows[static_cast<size_t>(r)];
        // Blanks at the edges of a wrapped row do not count when it is centred or pushed right.
        if (align_ != Align::Left) {
            while (row.end > row.begin && st.text[row.end - 1] == ' ')
                row.end--;
        }
        const int width = columnIn(st.text, row, row.end);
        int x = in.x;
        if (align_ == Align::Center) x += std::max(0, (in.w - width) / 2);
        if (align_ == Align::Right) x += std::max(0, in.w - width);
        int col = 0;
        for (size_t p = row.begin; p < row.end;) {
            const size_t next = clusterEnd(std::string_view(st.text).substr(0, row.end), p);
            const std::string_view cluster = std::string_view(st.text).substr(p, next - p);
            const int w = cellsAt(cluster, col);
            if (cluster == "\t") {
                c.fill({x + col, in.y + r, w, 1}, st.styleAt(p));
            } else {
                c.putCluster(x + col, in.y + r, cluster, st.styleAt(p));
            }
            col += w;
            p = next;
        }
    }
}

} // namespace orvek::tui
