// Cell widths and grapheme clusters of UTF-8 text. Widths are those of the C library's wcwidth,
// the ones ncursesw places characters by, so the layer's idea of the cursor column never parts
// from the terminal library's; utf8proc only finds where clusters begin and end, so wrapping and
// selection never split one.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::tui {

// Makes LC_CTYPE the environment's, or "C.UTF-8" when that is not UTF-8, so that wcwidth knows
// every character. Once per process; LC_ALL and the other categories are left alone.
void ensureTerminalLocale();

// The cells a code point takes: wcwidth's answer, where a character it refuses (a control
// or unassigned code point) counts as the U+FFFD shown in its place.
int codePointWidth(char32_t cp);

// One code point decoded from the text at pos; a byte that begins no valid sequence decodes as
// U+FFFD of length 1.
struct Decoded {
    char32_t cp;
    size_t length;
};
Decoded decodeUtf8(std::string_view text, size_t pos);
void appendUtf8(std::string& out, char32_t cp);

// A grapheme cluster: its bytes in the text and the cells it takes on the screen.
struct Cluster {
    size_t begin;
    size_t end;
    int width;
};

// The end of the cluster that begins at pos.
size_t clusterEnd(std::string_view text, size_t pos);
// The clusters of the text in order.
std::vector<Cluster> clustersOf(std::string_view text);
// The cells the whole text takes.
int textWidth(std::string_view text);
// The width of one cluster's bytes, and the text that shows it: characters the C library
// refuses become U+FFFD, and a cluster that would begin with a zero-width character gets a
// blank before it to sit on.
int clusterWidth(std::string_view cluster);
std::string clusterDisplay(std::string_view cluster);

} // namespace orvek::tui
