// A button: a centred label pressed with Enter, the space bar or a left click.
#pragma once

#include "tui/widget.h"

namespace orvek::tui {

class Button : public Widget {
public:
    explicit Button(std::string label)
        : label_(std::move(label)) { }

    void setLabel(std::string label) { label_ = std::move(label); }
    const std::string& label() const { return label_; }
    void setPressedFunc(std::function<void()> f) { pressed_ = std::move(f); }
    // The looks unfocused, focused and disabled.
    void setStyles(Style normal, Style focused, Style disabled) {
        normal_ = normal;
        focused_ = focused;
        disabledStyle_ = disabled;
    }
    void press();

    void draw(Canvas& canvas) override;
    bool handleKey(App& app, const KeyEvent& key) override;
    bool handleMouse(App& app, const MouseEvent& mouse) override;

protected:
    bool focusable() const override { return true; }

private:
    std::string label_;
    std::function<void()> pressed_;
    Style normal_ {colors::kWhite, colors::kBlue, kAttrNone};
    Style focused_ {colors::kBlue, colors::kWhite, kAttrNone};
    Style disabledStyle_ {colors::kSilver, colors::kNavy, kAttrNone};
};

} // namespace orvek::tui
