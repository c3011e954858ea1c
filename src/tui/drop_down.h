// A drop-down: a face showing the current option (or a placeholder while there is none) that
// opens a list of options drawn over its neighbours. Closed, Enter and the space bar open it;
// open, Up and Down move the highlight, Enter chooses, Esc closes. A click on the face opens
// or closes it, a click on an option chooses it, a click elsewhere closes it, and so does the
// focus moving elsewhere. A draw hook runs
// at every drawing (before the drawing) and the widget's key filter sees every key first.
#pragma once

#include "tui/form_item.h"
#include "tui/widget.h"

#include <vector>

namespace orvek::tui {

class DropDown : public Widget, public FormItem {
public:
    void setLabel(std::string label) { label_ = std::move(label); }
    const std::string& label() const override { return label_; }
    void setLabelWidth(int cells) override { labelWidth_ = cells; }
    // The face's width in cells; 0: all that the label leaves.
    void setFaceWidth(int cells) { faceWidth_ = cells; }
    // The face's text while no option is current.
    void setPlaceholder(std::string text) { placeholder_ = std::move(text); }

    // Adds an option; chosen runs when it is chosen, before the selected callback.
    void addOption(std::string text, std::function<void()> chosen = {});
    void clearOptions();
    int optionCount() const { return static_cast<int>(options_.size()); }
    const std::string& optionText(int index) const;
    // -1: no option is current and the face shows the placeholder.
    void setCurrentOption(int index);
    int currentOption() const { return current_; }
    void setSelectedFunc(std::function<void(int, const std::string&)> f) {
        selected_ = std::move(f);
    }

    bool isOpen() const { return open_; }
    // The option highlighted in the open list.
    int highlighted() const { return highlighted_; }
    void open(App& app);
    void close(App& app);
    void choose(App& app, int index);

    void setDrawHook(std::function<void()> f) { drawHook_ = std::move(f); }
    void setFaceStyles(Style normal, Style focused) {
        faceStyle_ = normal;
        faceFocusStyle_ = focused;
    }
    void setListStyles(Style item, Style highlighted) {
        listStyle_ = item;
        listHighlightStyle_ = highlighted;
    }

    void draw(Canvas& canvas) override;
    bool handleKey(App& app, const KeyEvent& key) override;
    bool handleMouse(App& app, const MouseEvent& mouse) override;

protected:
    bool focusable() const override { return true; }

private:
    struct Option {
        std::string text;
        std::function<void()> chosen;
    };
    Rect faceRect() const;
    void drawList(Frame& frame);

    std::string label_;
    int labelWidth_ = 0;
    int faceWidth_ = 0;
    std::string placeholder_;
    std::vector<Option> options_;
    int current_ = -1;
    int highlighted_ = 0;
    bool open_ = false;
    Rect listRect_;
    int listFirst_ = 0;
    std::function<void(int, const std::string&)> selected_;
    std::function<void()> drawHook_;
    Style faceStyle_ {colors::kWhite, colors::kNavy, kAttrNone};
    Style faceFocusStyle_ {colors::kNavy, colors::kWhite, kAttrNone};
    Style listStyle_ {colors::kBlack, colors::kSilver, kAttrNone};
    Style listHighlightStyle_ {colors::kWhite, colors::kBlue, kAttrNone};
};

} // namespace orvek::tui
