// Named pages of which one shows at a time, each filling the container.
#pragma once

#include "tui/widget.h"

#include <string>
#include <vector>

namespace orvek::tui {

class Pages : public Widget {
public:
    // Adds the page, or replaces the page of that name; shown: it becomes the page on show.
    void addPage(const std::string& name, WidgetPtr page, bool shown);
    void removePage(const std::string& name);
    // Shows the named page (nothing for an unknown name). The focus is the caller's to move.
    void switchTo(const std::string& name);
    const std::string& current() const { return current_; }
    bool hasPage(const std::string& name) const;
    Widget* page(const std::string& name) const;

    Widget* focusTarget() override;
    Widget* childAt(int x, int y) override;
    void draw(Canvas& canvas) override;

private:
    std::vector<std::pair<std::string, WidgetPtr>> pages_;
    std::string current_;
};

} // namespace orvek::tui
