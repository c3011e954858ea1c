// A multi-line text area, editable or read-only: wrapping at the width (at word boundaries),
// a cursor and a selection moved by keys and the mouse, scroll offsets that the caller may read
// and set, whole-text replacement with the cursor at the start or the end, replacement of the
// selection, and cut, copy and paste through a clipboard the caller may supply.
//
// Offsets into the text are byte offsets; they always lie between grapheme clusters.
#pragma once

#include "tui/text_layout.h"
#include "tui/widget.h"

#include <functional>
#include <string>
#include <vector>

namespace orvek::tui {

class TextArea : public Widget {
public:
    TextArea();

    const std::string& text() const { return text_; }
    // Replaces the whole text with no selection; the cursor at the end (and the view scrolled to
    // the end at the next drawing, its last row the cursor's) or at the start (the view at the
    // top).
    void setText(std::string text, bool cursorAtEnd);
    // Replaces the bytes [start, end) and puts the cursor after the new text.
    void replace(size_t start, size_t end, std::string_view with);
    // Replaces the selection, or inserts at the cursor when there is none.
    void replaceSelection(std::string_view with);

    bool hasSelection() const { return anchor_ != cursor_; }
    // The selected text and its bounds (start <= end); empty at the cursor when none.
    struct Selection {
        std::string text;
        size_t start;
        size_t end;
    };
    Selection selection() const;
    // Selects [start, end) with the cursor at end; start == end clears the selection.
    void select(size_t start, size_t end);
    size_t cursor() const { return cursor_; }

    // The cursor's row and column among the laid-out rows at the present width (a cursor
    // after a row filled to the wrap width stands at the start of the next).
    Point cursorRowCol() const;
    // The scroll offsets: the first row shown and, without wrapping, the first column.
    Point offset() const { return {colOffset_, rowOffset_}; }
    // Sets the offsets and stops the view from following the cursor until it next moves.
    void setOffset(int row, int column);
    // Rows of the text at the present width.
    int rowCount() const;

    void setWrap(bool wrap, bool wordWrap = true);
    bool wrap() const { return wrap_; }
    // A read-only area moves its cursor, selects and copies, but changes nothing.
    void setReadOnly(bool on) { readOnly_ = on; }
    bool readOnly() const { return readOnly_; }
    void setTextStyle(Style s) { style_ = s; }
    void setSelectionStyle(Style s) { selectionStyle_ = s; }

    // Where copy and cut put text and paste takes it from; without these a clipboard inside
    // the process serves.
    void setClipboard(
        std::function<void(const std::string&)> write, std::function<std::string()> read);
    // The edit commands of the keys Ctrl+C, Ctrl+X and Ctrl+V.
    void copy();
    void cut();
    void paste();

    // A size change re-wraps the text; a view that showed the end of the text shows it again.
    void setRect(const Rect& r) override;
    void draw(Canvas& canvas) override;
    bool handleKey(App& app, const KeyEvent& key) override;
    bool handlePaste(App& app, const std::string& text) override;
    bool handleMouse(App& app, const MouseEvent& mouse) override;

protected:
    bool focusable() const override { return true; }

private:
    const std::vector<VisualLine>& rows() const;
    void moveCursor(size_t to, bool extend);
    bool moveKey(const KeyEvent& key);
    bool editKey(const KeyEvent& key);
    size_t prevCluster(size_t pos) const;
    size_t nextCluster(size_t pos) const;
    size_t offsetAt(int row, int column) const;
    void verticalMove(int rows, bool extend);
    void followCursor();
    bool showsEnd() const;
    void changed();

    std::string text_;
    size_t cursor_ = 0;
    size_t anchor_ = 0;
    int rowOffset_ = 0;
    int colOffset_ = 0;
    int wantColumn_ = -1;
    // What the next drawing scrolls to: nothing, the cursor (into view, moving as little as it
    // can), or the end of the text (its last row at the bottom of the view, or the top row 0).
    enum class Follow : uint8_t { None, Cursor, End };
    Follow follow_ = Follow::None;
    bool wrap_ = true;
    bool wordWrap_ = true;
    bool readOnly_ = false;
    Style style_;
    Style selectionStyle_ {Color::none(), Color::none(), kAttrReverse};
    std::function<void(const std::string&)> clipWrite_;
    std::function<std::string()> clipRead_;
    mutable std::vector<VisualLine> rows_;
    mutable int rowsWidth_ = -1;
    mutable bool rowsValid_ = false;
};

} // namespace orvek::tui
