// The activating list's keys and mouse.
#include "tui/nav_list.h"

#include "tui/app.h"

namespace orvek::tui {

std::shared_ptr<NavList> newNavList(const std::string& title) {
    auto list = std::make_shared<NavList>();
    list->setBorder(true);
    list->setTitle(title);
    return list;
}

void NavList::activateIndex(int index) {
    if (index < 0 || index >= itemCount() || !onActivate_) return;
    // The callback may reload the list: it gets its own copy of the text.
    const std::string text = itemText(index);
    onActivate_(index, text);
}

bool NavList::handleKey(App& app, const KeyEvent& key) {
    if (key.code == KeyCode::Enter) {
        activateIndex(current());
        return true;
    }
    return ListBox::handleKey(app, key);
}

bool NavList::handleMouse(App& app, const MouseEvent& m) {
    if (!rect().contains(m.x, m.y)) return false;
    switch (m.action) {
    case MouseAction::Press: {
        if (m.button != MouseButton::Left) return false;
        app.setFocus(this);
        const int index = mouseIndexAt(m);
        if (index < 0) return true;
        setCurrent(index);
        // The second press of a double click activates only the lists that wait for it; the
        // others acted on the first press already.
        if ((m.clicks == 2) != activateOnClick_) activateIndex(index);
        return true;
    }
    case MouseAction::WheelUp:
        if (current() > 0) setCurrent(current() - 1);
        return true;
    case MouseAction::WheelDown:
        if (current() + 1 < itemCount()) setCurrent(current() + 1);
        return true;
    default:
        return false;
    }
}

} // namespace orvek::tui
