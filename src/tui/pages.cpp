// Page switching.
#include "tui/pages.h"

namespace orvek::tui {

// Keeps pages in a list searched by name and remembers the one on show by name alone, looking it
// up again at each use. When that name matches no page, focus and hit tests yield null and drawing
// stops after the container itself. Replacing a page keeps its place in the list.
void Pages::addPage(const std::string& name, WidgetPtr page, bool shown) {
    adopt(*page);
    bool replaced = false;
    for (auto& [n, p] : pages_)
        if (n == name) {
            release(*p);
            p = std::move(page);
            replaced = true;
            break;
        }
    if (!replaced) pages_.emplace_back(name, std::move(page));
    if (shown) current_ = name;
}

void Pages::removePage(const std::string& name) {
    for (auto it = pages_.begin(); it != pages_.end(); ++it)
        if (it->first == name) {
            release(*it->second);
            pages_.erase(it);
            break;
        }
    // No other page takes over, so nothing shows until a name is set again.
    if (current_ == name) current_.clear();
}

void Pages::switchTo(const std::string& name) {
    if (hasPage(name)) current_ = name;
}

bool Pages::hasPage(const std::string& name) const {
    return page(name) != nullptr;
}

Widget* Pages::page(const std::string& name) const {
    for (const auto& [n, p] : pages_)
        if (n == name) return p.get();
    return nullptr;
}

Widget* Pages::focusTarget() {
    Widget* p = page(current_);
    return p != nullptr ? p->focusTarget() : nullptr;
}

Widget* Pages::childAt(int x, int y) {
    Widget* p = page(current_);
    return p != nullptr && p->rect().contains(x, y) ? p : nullptr;
}

void Pages::draw(Canvas& canvas) {
    Widget::draw(canvas);
    Widget* p = page(current_);
    if (p == nullptr) return;
    // A page hidden during a resize gets its new rectangle here, before it draws.
    p->setRect(innerRect());
    Canvas c = canvas.sub(innerRect());
    p->draw(c);
}

} // namespace orvek::tui
