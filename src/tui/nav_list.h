// A titled, bordered list of one-line items that acts on them: Enter activates the highlighted
// item, and the mouse activates with a single click or only with a double click, as the list is
// made. The folder list of the file browser opens on a click; its file list needs a double
// click, so a single click can pick a file without loading it.
#pragma once

#include "tui/list_box.h"

namespace orvek::tui {

class NavList : public ListBox {
public:
    using ActivateFunc = std::function<void(int index, const std::string& text)>;

    void setOnActivate(ActivateFunc f) { onActivate_ = std::move(f); }
    void setActivateOnClick(bool on) { activateOnClick_ = on; }
    bool activateOnClick() const { return activateOnClick_; }

    // Does nothing for an index outside the items or without a callback.
    void activateIndex(int index);
    // The item under the pointer, or -1 (the border, past the last item, no inner height).
    int mouseIndexAt(const MouseEvent& mouse) const { return itemAt(mouse.x, mouse.y); }

    bool handleKey(App& app, const KeyEvent& key) override;
    bool handleMouse(App& app, const MouseEvent& mouse) override;

private:
    ActivateFunc onActivate_;
    bool activateOnClick_ = false;
};

// A list with the border on and the title set, activating on a double click.
std::shared_ptr<NavList> newNavList(const std::string& title);

} // namespace orvek::tui
