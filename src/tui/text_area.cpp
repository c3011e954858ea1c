// The text area: layout cache, drawing, cursor and selection movement, editing, clipboard.
#include "tui/text_area.h"

#include "tui/text_width.h"

#include <algorithm>
#include <utility>

namespace orvek::tui {

namespace {

// The clipboard of areas that were given none; touched by the screen thread only.
std::string& internalClipboard() {
    // Built on the first call and kept for the rest of the program, so text cut in one area can be
    // pasted into another that also uses the default.
    static std::string clip;
    return clip;
}

// Turns both \r\n and a lone \r into \n, the only line break the cluster steps below look for:
// "a\r\nb\rc" becomes "a\nb\nc".
std::string normaliseNewlines(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] == '\r') {
            out += '\n';
            if (i + 1 < in.size() && in[i + 1] == '\n') i++;
            continue;
        }
        out += in[i];
    }
    return out;
}

} // namespace

TextArea::TextArea() {
    clipWrite_ = [](const std::string& t) { internalClipboard() = t; };
    clipRead_ = [] { return internalClipboard(); };
}

// Either function may be empty: copy() and paste() test for that before calling.
void TextArea::setClipboard(
    std::function<void(const std::string&)> write, std::function<std::string()> read) {
    clipWrite_ = std::move(write);
    clipRead_ = std::move(read);
}

// Has to follow a change of text_, because rows() notices only a different width by itself.
void TextArea::changed() {
    rowsValid_ = false;
}

// showsEnd() must run before Widget::setRect replaces the rectangle. With 10 rows and the cursor
// at the end, a view of 3 rows starts at row 7; grown to 5 rows, it is set to start at row 5 on
// the next draw. A follow request already pending is kept.
void TextArea::setRect(const Rect& r) {
    if (r.w != rect().w || r.h != rect().h) {
        // The old layout still stands here, so the view is judged as it was last shown.
        if (follow_ == Follow::None && showsEnd()) follow_ = Follow::End;
        rowsValid_ = false;
    }
    Widget::setRect(r);
}

void TextArea::setWrap(bool wrap, bool wordWrap) {
    wrap_ = wrap;
    wordWrap_ = wordWrap;
    rowsValid_ = false;
}

// Lays the text out only when the cache is stale. The next relayout overwrites the returned rows,
// so don't hold the reference across an edit. Callers index the result unchecked and rely on at
// least one row, even for empty text.
const std::vector<VisualLine>& TextArea::rows() const {
    const int width = innerRect().w;
    if (!rowsValid_ || rowsWidth_ != width) {
        rows_ = layoutLines(text_, width, wrap_, wordWrap_);
        rowsWidth_ = width;
        rowsValid_ = true;
    }
    return rows_;
}

int TextArea::rowCount() const {
    return static_cast<int>(rows().size());
}

// Drops the selection and works on a read-only area too. The move to the end waits for the next
// draw, when the size is known; a caller that wants to keep its own offsets sets them after this
// call.
void TextArea::setText(std::string text, bool cursorAtEnd) {
    text_ = std::move(text);
    cursor_ = anchor_ = cursorAtEnd ? text_.size() : 0;
    wantColumn_ = -1;
    follow_ = cursorAtEnd ? Follow::End : Follow::None;
    if (!cursorAtEnd) rowOffset_ = colOffset_ = 0;
    changed();
}

// Typing, deleting, cutting and pasting all arrive here through replaceSelection(). Offsets are
// bytes and are clamped to the text; an end before the start becomes a plain insertion at the
// start.
void TextArea::replace(size_t start, size_t end, std::string_view with) {
    start = std::min(start, text_.size());
    end = std::clamp(end, start, text_.size());
    text_.replace(start, end - start, with);
    cursor_ = anchor_ = start + with.size();
    wantColumn_ = -1;
    follow_ = Follow::Cursor;
    changed();
}

// The anchor may lie on either side of the cursor. When they are equal the range is empty and the
// text is inserted.
void TextArea::replaceSelection(std::string_view with) {
    replace(std::min(anchor_, cursor_), std::max(anchor_, cursor_), with);
}

TextArea::Selection TextArea::selection() const {
    const size_t s = std::min(anchor_, cursor_);
    const size_t e = std::max(anchor_, cursor_);
    return {text_.substr(s, e - s), s, e};
}

// The end becomes the cursor and the start the anchor, so a start greater than the end selects the
// same range with the cursor on its left.
void TextArea::select(size_t start, size_t end) {
    anchor_ = std::min(start, text_.size());
    cursor_ = std::min(end, text_.size());
    wantColumn_ = -1;
    follow_ = Follow::Cursor;
}

// Returns the column in x and the row in y. A cursor behind a full wrapped row moves to the next
// one: "abcd" in 4 cells gives column 0, row 1, though the layout has only row 0. The row can thus
// be one past the last, and must be clamped before it is used as an index.
Point TextArea::cursorRowCol() const {
    const std::vector<VisualLine>& rs = rows();
    const size_t r = lineOf(rs, cursor_);
    int col = columnIn(text_, rs[r], cursor_);
    int row = static_cast<int>(r);
    const int width = innerRect().w;
    if (wrap_ && width > 0 && col >= width) {
        row++;
        col = 0;
    }
    return {col, row};
}

// Takes the row first, while offset() holds the column in x. Clearing the follow request keeps the
// next draw from moving the view back to the cursor.
void TextArea::setOffset(int row, int column) {
    rowOffset_ = std::max(0, row);
    colOffset_ = std::max(0, column);
    follow_ = Follow::None;
}

// Clusters can only be measured forwards, so this walks from the start of the line until one
// reaches pos. For "x中" and pos 4 the steps end at 1 and 4, and the result is 1. A newline counts
// as a step of its own.
size_t TextArea::prevCluster(size_t pos) const {
    if (pos == 0) return 0;
    if (text_[pos - 1] == '\n') return pos - 1;
    const size_t nl = text_.rfind('\n', pos - 1);
    size_t p = nl == std::string::npos ? 0 : nl + 1;
    for (;;) {
        const size_t next = clusterEnd(std::string_view(text_).substr(0, pos), p);
        if (next >= pos) return p;
        p = next;
    }
}

size_t TextArea::nextCluster(size_t pos) const {
    if (pos >= text_.size()) return text_.size();
    if (text_[pos] == '\n') return pos + 1;
    const size_t nl = text_.find('\n', pos);
    const size_t lineEnd = nl == std::string::npos ? text_.size() : nl;
    return clusterEnd(std::string_view(text_).substr(0, lineEnd), pos);
}

// Rows above the text give its start and rows below it its end, so a drag past either edge selects
// up to there.
size_t TextArea::offsetAt(int row, int column) const {
    const std::vector<VisualLine>& rs = rows();
    if (row < 0) return 0;
    if (row >= static_cast<int>(rs.size())) return text_.size();
    return offsetAtColumn(text_, rs[static_cast<size_t>(row)], std::max(0, column));
}

// Leaving the anchor in place is what extends a selection. The wanted column is not touched;
// callers reset or keep it.
void TextArea::moveCursor(size_t to, bool extend) {
    cursor_ = std::min(to, text_.size());
    if (!extend) anchor_ = cursor_;
    follow_ = Follow::Cursor;
}

// The wanted column is remembered from the first of several vertical moves, so passing through a
// short row does not lose it. Moves are clamped to the first and last row; from row 2, a page of 3
// up lands on row 0, and only a further move up, with no row left, goes to offset 0. Down does the
// same towards the end of the text.
void TextArea::verticalMove(int by, bool extend) {
    const Point rc = cursorRowCol();
    if (wantColumn_ < 0) wantColumn_ = rc.x;
    const int last = static_cast<int>(rows().size()) - 1;
    const int target = std::clamp(rc.y + by, 0, last);
    const int keep = wantColumn_;
    moveCursor(target == rc.y && by < 0 ? 0 : offsetAt(target, wantColumn_), extend);
    if (target == rc.y && by > 0) moveCursor(text_.size(), extend);
    wantColumn_ = keep;
}

// Vertical moves return early to keep the wanted column; the others fall out of the switch and
// reset it. Home and End work on the wrapped row, or on the whole text with Ctrl.
bool TextArea::moveKey(const KeyEvent& key) {
    const bool extend = key.mods & kModShift;
    const std::vector<VisualLine>& rs = rows();
    const VisualLine& row = rs[lineOf(rs, cursor_)];
    const int page = std::max(1, innerRect().h);
    switch (key.code) {
    case KeyCode::Left:
        moveCursor(prevCluster(cursor_), extend);
        break;
    case KeyCode::Right:
        moveCursor(nextCluster(cursor_), extend);
        break;
    case KeyCode::Up:
        verticalMove(-1, extend);
        return true;
    case KeyCode::Down:
        verticalMove(1, extend);
        return true;
    case KeyCode::PageUp:
        verticalMove(-page, extend);
        return true;
    case KeyCode::PageDown:
        verticalMove(page, extend);
        return true;
    case KeyCode::Home:
        moveCursor(key.mods & kModCtrl ? 0 : row.begin, extend);
        break;
    case KeyCode::End:
        moveCursor(key.mods & kModCtrl ? text_.size() : row.end, extend);
        break;
    default:
        return false;
    }
    wantColumn_ = -1;
    return true;
}

bool TextArea::editKey(const KeyEvent& key) {
    if (key.isText()) {
        std::string s;
        appendUtf8(s, key.rune);
        replaceSelection(s);
        return true;
    }
    switch (key.code) {
    case KeyCode::Enter:
        replaceSelection("\n");
        return true;
    case KeyCode::Tab:
        replaceSelection("\t");
        return true;
    case KeyCode::Backspace:
        // With nothing selected, the anchor moves over one cluster and that range is replaced by
        // nothing. At the start of the text the range stays empty and nothing is removed.
        if (!hasSelection()) anchor_ = prevCluster(cursor_);
        replaceSelection("");
        return true;
    case KeyCode::Delete:
        if (!hasSelection()) anchor_ = nextCluster(cursor_);
        replaceSelection("");
        return true;
    default:
        break;
    }
    if (key.isCtrl('x')) {
        cut();
        return true;
    }
    if (key.isCtrl('v')) {
        paste();
        return true;
    }
    return false;
}

// Moving and copying come before the read-only test, so both still work in a read-only area.
bool TextArea::handleKey(App&, const KeyEvent& key) {
    if (moveKey(key)) return true;
    if (key.isCtrl('c')) {
        copy();
        return true;
    }
    return !readOnly_ && editKey(key);
}

void TextArea::copy() {
    if (hasSelection() && clipWrite_) clipWrite_(selection().text);
}

void TextArea::cut() {
    if (readOnly_ || !hasSelection()) return;
    copy();
    replaceSelection("");
}

void TextArea::paste() {
    if (readOnly_ || !clipRead_) return;
    const std::string t = normaliseNewlines(clipRead_());
    // Replacing with an empty string would delete the selection, so an empty clipboard is ignored.
    if (!t.empty()) replaceSelection(t);
}

bool TextArea::handlePaste(App&, const std::string& text) {
    if (readOnly_) return false;
    replaceSelection(normaliseNewlines(text));
    return true;
}

bool TextArea::handleMouse(App&, const MouseEvent& m) {
    const Rect in = innerRect();
    // Turns screen cells into layout cells: with row offset 7, a press on the second visible row
    // means row 8.
    const int row = m.y - in.y + rowOffset_;
    const int col = m.x - in.x + colOffset_;
    switch (m.action) {
    case MouseAction::Press:
        if (m.button != MouseButton::Left) return false;
        moveCursor(offsetAt(row, col), m.mods & kModShift);
        wantColumn_ = -1;
        return true;
    case MouseAction::Drag:
        moveCursor(offsetAt(row, col), true);
        wantColumn_ = -1;
        return true;
    case MouseAction::Release:
        return true;
    case MouseAction::WheelUp:
        // The wheel moves the view and leaves the cursor; the follow request is cleared so that
        // the next draw does not undo the scroll.
        rowOffset_ = std::max(0, rowOffset_ - 1);
        follow_ = Follow::None;
        return true;
    case MouseAction::WheelDown:
        rowOffset_ = std::min(rowOffset_ + 1, std::max(0, rowCount() - in.h));
        follow_ = Follow::None;
        return true;
    default:
        return false;
    }
}

// Whether the cursor stands at the end of the text, nothing selected, on a row the view shows.
// Before the area has a size there is no view to keep, and an area at its end counts as
// showing it.
bool TextArea::showsEnd() const {
    if (hasSelection() || cursor_ != text_.size()) return false;
    const Rect in = innerRect();
    if (in.empty()) return true;
    const int row = cursorRowCol().y;
    return row >= rowOffset_ && row < rowOffset_ + in.h;
}

// Steps the offsets so that the cursor shows, once after it moved. At the end of the text the
// view is set afresh: an offset kept from an earlier, longer layout would leave blank rows
// under the text, or the end hidden under the view.
void TextArea::followCursor() {
    const Rect in = innerRect();
    if (follow_ == Follow::None || in.empty()) return;
    // Taken only once the area has a size, so a request made earlier survives until then. Clearing
    // it lets later scrolling stand.
    const Follow how = std::exchange(follow_, Follow::None);
    const Point rc = cursorRowCol();
    if (how == Follow::End) {
        rowOffset_ = std::max(0, rc.y - in.h + 1);
    } else if (rc.y < rowOffset_) {
        rowOffset_ = rc.y;
    } else if (rc.y >= rowOffset_ + in.h) {
        rowOffset_ = rc.y - in.h + 1;
    }
    if (wrap_) {
        colOffset_ = 0;
        return;
    }
    // Without wrapping, the view shifts sideways just far enough: column 25 in 20 cells gives
    // offset 25 - 20 + 1 = 6.
    if (rc.x < colOffset_) colOffset_ = rc.x;
    if (rc.x >= colOffset_ + in.w) colOffset_ = rc.x - in.w + 1;
}

void TextArea::draw(Canvas& canvas) {
    Widget::draw(canvas);
    const Rect in = innerRect();
    if (in.empty()) return;
    // Must run before the rows are drawn, as it settles both offsets used below.
    followCursor();
    Style base = style_;
    if (base.bg == Color::none()) base.bg = background().bg;
    Style sel = selectionStyle_;
    // A selection style without colours takes those of the text and adds only its attributes.
    if (sel.fg == Color::none() && sel.bg == Color::none()) {
        sel = base;
        sel.attrs |= selectionStyle_.attrs;
    }
    const Selection s {{}, std::min(anchor_, cursor_), std::max(anchor_, cursor_)};
    const std::vector<VisualLine>& rs = rows();
    Canvas c = canvas.sub(in);
    for (int r = 0; r < in.h; r++) {
        const int index = rowOffset_ + r;
        if (index >= static_cast<int>(rs.size())) break;
        const VisualLine& row = rs[static_cast<size_t>(index)];
        int col = 0;
        for (size_t p = row.begin; p < row.end;) {
            const size_t next = clusterEnd(std::string_view(text_).substr(0, row.end), p);
            const std::string_view cluster = std::string_view(text_).substr(p, next - p);
            // The width depends on the column as well, which matters for tabs; they are painted as
            // a run of filled cells below.
            const int w = cellsAt(cluster, col);
            const Style st = p >= s.start && p < s.end ? sel : base;
            const int x = in.x + col - colOffset_;
            if (cluster == "\t") {
                c.fill({x, in.y + r, w, 1}, st);
            } else {
                c.put(x, in.y + r, cluster, st);
            }
            col += w;
            p = next;
        }
    }
    if (hasFocus()) {
        const Point rc = cursorRowCol();
        c.setCursor(in.x + rc.x - colOffset_, in.y + rc.y - rowOffset_);
    }
}

} // namespace orvek::tui
