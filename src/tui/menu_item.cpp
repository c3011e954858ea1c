// The texts of menu entries. Widths count characters, not bytes or cells, so that the ellipsis
// of "Load…" weighs as much as a letter.
#include "tui/menu_item.h"

#include "tui/text_width.h"

#include <algorithm>

namespace orvek::tui {

namespace {

int charCount(std::string_view text) {
    int n = 0;
    for (size_t at = 0; at < text.size(); at += decodeUtf8(text, at).length)
        n++;
    return n;
}

bool showsShortcut(const MenuItem& item) {
    return !item.separator && !item.shortcut.empty();
}

} // namespace

MenuItem menuSeparator() {
    return {"\u2500\u2500\u2500\u2500\u2500\u2500\u2500\u2500", "", true, {}};
}

std::string menuItemText(const MenuItem& item, int width) {
    if (!showsShortcut(item)) return item.label;
    std::string text = item.label;
    text.append(static_cast<size_t>(std::max(0, width - charCount(item.label))), ' ');
    return text + "  " + item.shortcut;
}

int menuShortcutColumn(const std::vector<MenuItem>& items) {
    int width = 0;
    for (const MenuItem& item : items)
        if (showsShortcut(item)) width = std::max(width, charCount(item.label));
    return width;
}

} // namespace orvek::tui
