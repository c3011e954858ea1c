// One entry of a menu: its label, the shortcut shown beside it (shown only; the key is bound
// elsewhere), whether it is inert, and what choosing it runs.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace orvek::tui {

struct MenuItem {
    std::string label;
    std::string shortcut;
    // An inert entry: choosing it only closes the menu.
    bool separator = false;
    std::function<void()> action;
};

// The rule between groups of entries.
MenuItem menuSeparator();

// The option's text: the label alone for an inert entry or one without shortcut; otherwise the
// label padded with blanks to width characters, two blanks and the shortcut.
std::string menuItemText(const MenuItem& item, int width);

// The width that lines up a menu's shortcuts: the most characters among the labels of its
// entries that show a shortcut and are not inert; 0 when there is none.
int menuShortcutColumn(const std::vector<MenuItem>& items);

} // namespace orvek::tui
