// Cell widths by wcwidth and grapheme clusters by utf8proc.
#include "tui/text_width.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <langinfo.h>
#include <mutex>
#include <utf8proc.h>

namespace orvek::tui {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Reads the LC_CTYPE in force at the call, so it tells something only after setlocale has run.
bool isUtf8Codeset() {
    const char* cs = ::nl_langinfo(CODESET);
    return cs != nullptr && (std::strcmp(cs, "UTF-8") == 0 || std::strcmp(cs, "utf8") == 0);
}

// The cells of one code point as the cluster holds it, before a leading blank is added.
// Printable ASCII is most of what a screen shows: one byte, one cell, one cluster.
bool plainAscii(unsigned char c) {
    return c >= 0x20 && c < 0x7F;
}

// Expects the locale to be set already; each caller runs ensureTerminalLocale first.
int rawWidth(char32_t cp) {
    const int w = ::wcwidth(static_cast<wchar_t>(cp));
    return w < 0 ? 1 : w;
}

} // namespace

void ensureTerminalLocale() {
    static std::once_flag once;
    std::call_once(once, [] {
        std::setlocale(LC_CTYPE, "");
        if (!isUtf8Codeset()) std::setlocale(LC_CTYPE, "C.UTF-8");
    });
}

// Adds no leading blank: a lone combining accent gives 0 here but 1 from clusterWidth.
int codePointWidth(char32_t cp) {
    ensureTerminalLocale();
    return rawWidth(cp);
}

// pos must lie below text.size(): at the end it still reports length 1, which would carry a caller
// past the text.
Decoded decodeUtf8(std::string_view text, size_t pos) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data()) + pos;
    const size_t left = text.size() - pos;
    utf8proc_int32_t cp = 0;
    const utf8proc_ssize_t n = utf8proc_iterate(s, static_cast<utf8proc_ssize_t>(left), &cp);
    // Length 1 rather than 0 keeps the loops that step by it moving over bad bytes.
    if (n <= 0) return {kReplacement, 1};
    return {static_cast<char32_t>(cp), static_cast<size_t>(n)};
}

void appendUtf8(std::string& out, char32_t cp) {
    uint8_t buf[4];
    const utf8proc_ssize_t n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(cp), buf);
    if (n <= 0) {
        // Recurses once at most, since U+FFFD itself always encodes.
        appendUtf8(out, kReplacement);
        return;
    }
    out.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(n));
}

// pos must be a cluster's start, because the break state begins empty here. For "e" followed by
// U+0301 the byte after "e" is 0xCC, so the shortcut is passed over and the loop returns pos + 3.
size_t clusterEnd(std::string_view text, size_t pos) {
    if (pos >= text.size()) return text.size();
    // Two ASCII characters never join (but CR LF, which is no printable pair).
    if (plainAscii(static_cast<unsigned char>(text[pos]))
        && (pos + 1 == text.size() || static_cast<unsigned char>(text[pos + 1]) < 0x80))
        return pos + 1;
    Decoded first = decodeUtf8(text, pos);
    size_t end = pos + first.length;
    utf8proc_int32_t state = 0;
    char32_t prev = first.cp;
    while (end < text.size()) {
        const Decoded next = decodeUtf8(text, end);
        // The state must carry over from pair to pair: flags, for one, join regional indicators
        // two by two, which the neighbouring pair alone can't show.
        if (utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(prev),
                static_cast<utf8proc_int32_t>(next.cp), &state))
            break;
        prev = next.cp;
        end += next.length;
    }
    return end;
}

int clusterWidth(std::string_view cluster) {
    if (cluster.size() == 1 && plainAscii(static_cast<unsigned char>(cluster[0]))) return 1;
    ensureTerminalLocale();
    int width = 0;
    for (size_t i = 0; i < cluster.size();) {
        const Decoded d = decodeUtf8(cluster, i);
        const int w = rawWidth(d.cp);
        // Counts the blank that clusterDisplay puts first; the two must change together, or the
        // drawn text and its counted cells part.
        if (i == 0 && w == 0) width = 1;
        width += w;
        i += d.length;
    }
    return width;
}

std::string clusterDisplay(std::string_view cluster) {
    if (cluster.size() == 1 && plainAscii(static_cast<unsigned char>(cluster[0])))
        return std::string(cluster);
    ensureTerminalLocale();
    std::string out;
    for (size_t i = 0; i < cluster.size();) {
        const Decoded d = decodeUtf8(cluster, i);
        // Asks wcwidth directly because rawWidth would turn the refusal, -1, into 1. CR LF thus
        // shows as two U+FFFD, matching its width of 2.
        const int w = ::wcwidth(static_cast<wchar_t>(d.cp));
        if (i == 0 && w == 0) out += ' ';
        appendUtf8(out, w < 0 ? kReplacement : d.cp);
        i += d.length;
    }
    return out;
}

std::vector<Cluster> clustersOf(std::string_view text) {
    std::vector<Cluster> out;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = clusterEnd(text, pos);
        out.push_back({pos, end, clusterWidth(text.substr(pos, end - pos))});
        pos = end;
    }
    return out;
}

// A tab counts as one refused character here, whatever its column; cellsAt is what knows tab
// stops.
int textWidth(std::string_view text) {
    int width = 0;
    for (size_t pos = 0; pos < text.size();) {
        const size_t end = clusterEnd(text, pos);
        width += clusterWidth(text.substr(pos, end - pos));
        pos = end;
    }
    return width;
}

} // namespace orvek::tui
