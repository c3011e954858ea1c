// A drop-down made to behave as a menu of a menu bar: its face shows the menu's title, choosing
// an entry runs it and shows the title again, and its list shows no highlight while pending,
// that is from the moment it opens until the first Up or Down, so that opening a menu does not
// look like choosing its first entry.
#pragma once

#include "tui/drop_down.h"
#include "tui/menu_item.h"

#include <memory>
#include <optional>

namespace orvek::tui {

class MenuDropDown : public DropDown {
public:
    bool pending() const { return pending_; }
    // Sets the flag and the list's looks with it.
    void setPending(bool on);
    // Replaces the options by the entries' texts at the width; no option is current after.
    void setItems(const std::vector<MenuItem>& items, int width);

private:
    friend std::shared_ptr<MenuDropDown> newMenuDropDown(
        std::string title, int faceWidth, const std::vector<MenuItem>& items);
    // The draw hook, and the first step of each key: opening or closing, by whatever means,
    // makes the menu pending again.
    void noticeOpening();
    std::optional<KeyEvent> filterKey(const KeyEvent& key);

    bool pending_ = true;
    bool wasOpen_ = false;
};

// A menu titled title whose face is faceWidth cells wide, holding the entries.
std::shared_ptr<MenuDropDown> newMenuDropDown(
    std::string title, int faceWidth, const std::vector<MenuItem>& items);

// Applies the flag to the list's looks: while pending the highlighted entry looks like the rest.
void menuListPending(MenuDropDown& menu, bool pending);

} // namespace orvek::tui
