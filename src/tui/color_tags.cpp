// Parsing and escaping colour tags.
#include "tui/color_tags.h"

#include <algorithm>

namespace orvek::tui {

namespace {

// Applies a tag's content to the style; false when it is no tag.
bool applyTag(std::string_view tag, Style base, Style& style) {
    if (tag == "-") {
        style = base;
        return true;
    }
    // Without a colon, substr(0, npos) takes the whole tag as the foreground. "yellow:navy" gives
    // both parts, and ":navy" leaves the foreground as it is.
    const size_t colon = tag.find(':');
    const std::string_view fg = tag.substr(0, colon);
    const std::string_view bg = colon == std::string_view::npos ? "" : tag.substr(colon + 1);
    if (fg.empty() && bg.empty()) return false;
    // Changes go to a copy, so a tag with a good foreground but an unknown background leaves style
    // untouched.
    Style next = style;
    if (fg == "-") {
        next.fg = base.fg;
    } else if (!fg.empty()) {
        const std::optional<Color> c = colorByName(fg);
        if (!c) return false;
        next.fg = *c;
    }
    if (bg == "-") {
        next.bg = base.bg;
    } else if (!bg.empty()) {
        const std::optional<Color> c = colorByName(bg);
        if (!c) return false;
        next.bg = *c;
    }
    style = next;
    return true;
}

} // namespace

Style StyledText::styleAt(size_t pos) const {
    // Finds the first run that begins after pos; the one before it covers pos. With runs at 0 and
    // 5, position 4 gets the first and 5 the second.
    auto it = std::upper_bound(runs.begin(), runs.end(), pos,
        [](size_t p, const std::pair<size_t, Style>& r) { return p < r.first; });
    return it == runs.begin() ? Style {} : std::prev(it)->second;
}

StyledText parseColorTags(std::string_view tagged, Style base) {
    StyledText out;
    Style style = base;
    out.runs.emplace_back(0, base);
    for (size_t i = 0; i < tagged.size();) {
        if (tagged[i] != '[') {
            out.text += tagged[i++];
            continue;
        }
        // Tested before any tag, so "[[red]" shows as "[red]" and sets no colour.
        if (i + 1 < tagged.size() && tagged[i + 1] == '[') {
            out.text += '[';
            i += 2;
            continue;
        }
        const size_t close = tagged.find(']', i + 1);
        const size_t open = tagged.find('[', i + 1);
        // The "]" must come before the next "[": in "[a [red]x" the first bracket is plain text
        // and "[red]" still counts.
        if (close != std::string_view::npos && (open == std::string_view::npos || close < open)
            && applyTag(tagged.substr(i + 1, close - i - 1), base, style)) {
            // Tags with no text between them share an offset, so the later style replaces the run
            // instead of adding a second one there.
            if (out.runs.back().first == out.text.size()) {
                out.runs.back().second = style;
            } else {
                out.runs.emplace_back(out.text.size(), style);
            }
            i = close + 1;
            continue;
        }
        out.text += tagged[i++];
    }
    return out;
}

std::string escapeTags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c == '[') out += '[';
    }
    return out;
}

} // namespace orvek::tui
