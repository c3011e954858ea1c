// A text view: text that may carry colour tags, wrapped (at word boundaries by default) or cut
// at the width, aligned left, centred or right. It takes no input.
#pragma once

#include "tui/color_tags.h"
#include "tui/widget.h"

namespace orvek::tui {

enum class Align : uint8_t { Left, Center, Right };

class TextView : public Widget {
public:
    void setText(std::string text) { text_ = std::move(text); }
    const std::string& text() const { return text_; }
    // Whether colour tags are read (off: the text shows as written).
    void setDynamicColors(bool on) { tags_ = on; }
    void setWrap(bool wrap, bool wordWrap = true) {
        wrap_ = wrap;
        wordWrap_ = wordWrap;
    }
    void setAlign(Align a) { align_ = a; }
    void setTextStyle(Style s) { style_ = s; }

    void draw(Canvas& canvas) override;

private:
    std::string text_;
    bool tags_ = false;
    bool wrap_ = true;
    bool wordWrap_ = true;
    Align align_ = Align::Left;
    Style style_;
};

} // namespace orvek::tui
