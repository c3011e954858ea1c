// The menu's pending highlight, its options and its key filter.
#include "tui/menu_drop_down.h"

#include "tui/shell_styles.h"

namespace orvek::tui {

void menuListPending(MenuDropDown& menu, bool pending) {
    menu.setListStyles(kMenuStyle, pending ? kMenuStyle : kMenuFocusStyle);
}

void MenuDropDown::setPending(bool on) {
    pending_ = on;
    menuListPending(*this, on);
}

void MenuDropDown::setItems(const std::vector<MenuItem>& items, int width) {
    clearOptions();
    for (const MenuItem& item : items) {
        const bool inert = item.separator || !item.action;
        addOption(menuItemText(item, width), [this, inert, action = item.action] {
            setCurrentOption(-1);
            setPending(true);
            if (!inert) action();
        });
    }
    setCurrentOption(-1);
}

void MenuDropDown::noticeOpening() {
    if (isOpen() == wasOpen_) return;
    wasOpen_ = isOpen();
    setPending(true);
}

std::optional<KeyEvent> MenuDropDown::filterKey(const KeyEvent& key) {
    // Keys read together are handled with no drawing between them: an opening by the key
    // before this one is noticed now, or it would undo this key's effect when next drawn.
    noticeOpening();
    if (!isOpen()) {
        if (key.code == KeyCode::Enter || key.code == KeyCode::Down) {
            setPending(true);
            return KeyEvent::key(KeyCode::Enter);
        }
        return key;
    }
    if (!pending_) return key;
    switch (key.code) {
    case KeyCode::Up:
    case KeyCode::Down:
        setPending(false);
        return std::nullopt;
    case KeyCode::Enter:
        setPending(false);
        return key;
    case KeyCode::Esc:
        setPending(true);
        return key;
    default:
        return key;
    }
}

std::shared_ptr<MenuDropDown> newMenuDropDown(
    std::string title, int faceWidth, const std::vector<MenuItem>& items) {
    auto menu = std::make_shared<MenuDropDown>();
    menu->setFaceWidth(faceWidth);
    menu->setPlaceholder(std::move(title));
    menu->setBackground(kMenuStyle);
    menu->setFaceStyles(kMenuStyle, kMenuFocusStyle);
    menu->setPending(true);
    menu->setItems(items, menuShortcutColumn(items));
    // The widget owns both hooks, so they never outlive it.
    MenuDropDown* self = menu.get();
    menu->setDrawHook([self] { self->noticeOpening(); });
    menu->setKeyFilter([self](const KeyEvent& k) { return self->filterKey(k); });
    return menu;
}

} // namespace orvek::tui
