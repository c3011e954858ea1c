// A check box with a label, toggled by Enter, the space bar or a left click.
#pragma once

#include "tui/form_item.h"
#include "tui/widget.h"

namespace orvek::tui {

// Keeps an on/off value behind a label and reports changes through one callback, while the Widget
// half handles drawing and input and the FormItem half lets a form read the label and set its
// width. The callback is optional, and it starts out empty.
class CheckBox : public Widget, public FormItem {
public:
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::string& label() const override { return label_; }
    void setLabelWidth(int cells) override { labelWidth_ = cells; }
    // Stores the state without calling changed_, so filling in a starting value is not reported as
    // a change.
    void setChecked(bool on) { checked_ = on; }
    bool checked() const { return checked_; }
    void setChangedFunc(std::function<void(bool)> f) { changed_ = std::move(f); }
    void setLabelStyle(Style s) { labelStyle_ = s; }
    void setFieldStyle(Style s) { fieldStyle_ = s; }
    void toggle();

    void draw(Canvas& canvas) override;
    bool handleKey(App& app, const KeyEvent& key) override;
    bool handleMouse(App& app, const MouseEvent& mouse) override;

protected:
    bool focusable() const override { return true; }

private:
    std::string label_;
    int labelWidth_ = 0;
    bool checked_ = false;
    std::function<void(bool)> changed_;
    Style labelStyle_;
    Style fieldStyle_ {colors::kWhite, colors::kNavy, kAttrNone};
};

} // namespace orvek::tui
