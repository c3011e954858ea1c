// A one-line text input with a label: typing, Backspace, Delete, Left, Right, Home and End; paste
// arrives without its newlines. Enter, Tab, Backtab and Esc go to the done callback when one is
// set, otherwise on to the containers (a form moves on with them). Text wider than the entry
// scrolls with the cursor while the input has the focus; without it, its start shows.
#pragma once

#include "tui/form_item.h"
#include "tui/widget.h"

namespace orvek::tui {

class InputField : public Widget, public FormItem {
public:
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::string& label() const override { return label_; }
    void setLabelWidth(int cells) override { labelWidth_ = cells; }
    // The entry area's width in cells; 0: all that the label leaves.
    void setFieldWidth(int cells) { fieldWidth_ = cells; }
    void setText(std::string text);
    const std::string& text() const { return text_; }
    void setLabelStyle(Style s) { labelStyle_ = s; }
    void setFieldStyle(Style s) { fieldStyle_ = s; }
    // Receives Enter, Tab, Backtab and Esc; the key is then used.
    void setDoneFunc(std::function<void(KeyCode)> f) { done_ = std::move(f); }

    void draw(Canvas& canvas) override;
    bool handleKey(App& app, const KeyEvent& key) override;
    bool handlePaste(App& app, const std::string& text) override;
    bool handleMouse(App& app, const MouseEvent& mouse) override;

protected:
    bool focusable() const override { return true; }

private:
    int labelCells() const;
    void insert(std::string_view s);

    std::string label_;
    int labelWidth_ = 0;
    int fieldWidth_ = 0;
    std::string text_;
    size_t cursor_ = 0;
    int offset_ = 0; // the first column of the text shown
    Style labelStyle_;
    Style fieldStyle_ {colors::kWhite, colors::kNavy, kAttrNone};
    std::function<void(KeyCode)> done_;
};

} // namespace orvek::tui
