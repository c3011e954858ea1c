// Colour tags in text: "[red]" turns the text that follows red, "[yellow:navy]" sets the
// background too, "[-]" returns to the view's own style, and "[[" shows one "[". A bracket that
// begins no tag shows as written.
#pragma once

#include "tui/style.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvek::tui {

struct StyledText {
    std::string text;
    // The style from each byte offset of text on, in order; the first run begins at 0.
    std::vector<std::pair<size_t, Style>> runs;

    Style styleAt(size_t pos) const;
};

StyledText parseColorTags(std::string_view tagged, Style base);
// Text from outside made safe for a view that reads tags: it then shows as written.
std::string escapeTags(std::string_view text);

} // namespace orvek::tui
