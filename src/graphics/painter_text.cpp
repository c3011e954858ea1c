// Text laid out in the current face: lines found at breaks or by word wrap, placed by the
// alignment and drawn as glyphs. A line is made into glyphs only when it is drawn, and a long
// one a piece at a time, so a text of millions of characters holds little beyond itself.
#include "graphics/font.h"
#include "graphics/painter_shapes.h"
#include "kernel/format.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace orvek::graphics {

namespace {

// The most bytes of a line made into glyphs at once: 24 bytes a glyph are held for each.
constexpr size_t kGlyphPiece = 4096;

// Invalid UTF-8 would put the context in its error state: each stray byte becomes U+FFFD.
std::string validUtf8(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        int32_t rune = 0;
        const int n = decodeUtf8(s, i, rune);
        if (rune < 0) {
            appendUtf8(out, 0xFFFD);
        } else {
            out.append(s.substr(i, static_cast<size_t>(n)));
        }
        i += static_cast<size_t>(n);
    }
    return out;
}

// The glyphs of a piece of a line from (x, y) along its baseline, and their advance.
struct GlyphRun {
    std::vector<cairo_glyph_t> glyphs;
    double width = 0;
};

void appendGlyphs(cairo_scaled_font_t* sf, std::string_view text, double x, double y,
    std::vector<cairo_glyph_t>& out) {
    cairo_glyph_t* glyphs = nullptr;
    int count = 0;
    if (cairo_scaled_font_text_to_glyphs(sf, x, y, text.data(), static_cast<int>(text.size()),
            &glyphs, &count, nullptr, nullptr, nullptr)
        == CAIRO_STATUS_SUCCESS)
        out.insert(out.end(), glyphs, glyphs + count);
    cairo_glyph_free(glyphs);
}

double advanceOf(cairo_scaled_font_t* sf, const cairo_glyph_t* glyphs, size_t n) {
    if (n == 0) return 0;
    cairo_text_extents_t ext;
    cairo_scaled_font_glyph_extents(sf, glyphs, static_cast<int>(n), &ext);
    return ext.x_advance;
}

// The rasteriser's text functions end a text at a NUL, which would lose what follows it: a
// NUL is drawn instead as the glyph a face gives for a character it lacks (index 0).
GlyphRun glyphRun(cairo_scaled_font_t* sf, std::string_view piece, double x, double y) {
    GlyphRun run;
    const std::string valid = validUtf8(piece);
    const std::string_view text = valid;
    double at = x;
    for (size_t start = 0;;) {
        const size_t nul = std::min(text.find('\0', start), text.size());
        const size_t from = run.glyphs.size();
        if (nul > start) appendGlyphs(sf, text.substr(start, nul - start), at, y, run.glyphs);
        at += advanceOf(sf, run.glyphs.data() + from, run.glyphs.size() - from);
        if (nul == text.size()) break;
        run.glyphs.push_back({0, at, y});
        at += advanceOf(sf, &run.glyphs.back(), 1);
        start = nul + 1;
    }
    run.width = at - x;
    return run;
}

// Where the piece of a line that starts at `from` ends: kGlyphPiece bytes on, moved back to
// the start of a character. A run of continuation bytes longer than a character's is stray
// bytes, each drawn alone, so a cut among them changes nothing.
size_t pieceEnd(std::string_view line, size_t from) {
    size_t end = std::min(line.size(), from + kGlyphPiece);
    for (int k = 0; k < 3 && end < line.size() && end > from + 1
         && (static_cast<uint8_t>(line[end]) & 0xC0) == 0x80;
         k++)
        end--;
    return end;
}

// The advance of a text in the face, found a piece at a time.
double textAdvance(cairo_scaled_font_t* sf, std::string_view line) {
    double width = 0;
    for (size_t from = 0; from < line.size();) {
        const size_t end = pieceEnd(line, from);
        width += glyphRun(sf, line.substr(from, end - from), 0, 0).width;
        from = end;
    }
    return width;
}

void showGlyphs(cairo_t* cr, const GlyphRun& run) {
    if (!run.glyphs.empty())
        cairo_show_glyphs(cr, run.glyphs.data(), static_cast<int>(run.glyphs.size()));
}

// A line of one piece is made into glyphs once, which give its width and are then moved to
// its origin; a longer one is measured first and then drawn a piece at a time.
void drawTextLine(cairo_t* cr, std::string_view line, const LineLayout& layout, size_t i) {
    cairo_scaled_font_t* sf = cairo_get_scaled_font(cr);
    if (line.size() <= kGlyphPiece) {
        GlyphRun run = glyphRun(sf, line, 0, 0);
        const PointXY o = layout.origin(i, run.width);
        for (cairo_glyph_t& g : run.glyphs) {
            g.x += o.x;
            g.y += o.y;
        }
        return showGlyphs(cr, run);
    }
    const PointXY o = layout.origin(i, layout.factor == 0 ? 0 : textAdvance(sf, line));
    double x = o.x;
    for (size_t from = 0; from < line.size();) {
        const size_t end = pieceEnd(line, from);
        const GlyphRun run = glyphRun(sf, line.substr(from, end - from), x, o.y);
        showGlyphs(cr, run);
        x += run.width;
        from = end;
    }
}

} // namespace

double measureText(Painter& p, std::string_view line) {
    return textAdvance(cairo_get_scaled_font(p.context()), line);
}

namespace {

// The layout of n lines against a point in the painter's font, whose colour becomes the
// context's source.
LineLayout layoutInFont(Painter& p, PointXY at, size_t n) {
    const Font& font = *p.state().font;
    const FontFace& face = font.face();
    p.setSourceColor(font.color);
    return layoutLines(p.mapPt(at), font.align(), n, face.ascent, face.descent, face.lineHeight);
}

void drawBrokenText(Painter& p, std::string_view text, PointXY at) {
    const auto n = 1 + static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
    const LineLayout layout = layoutInFont(p, at, n);
    size_t start = 0;
    for (size_t i = 0; i < n; i++) {
        const size_t nl = std::min(text.find('\n', start), text.size());
        drawTextLine(p.context(), text.substr(start, nl - start), layout, i);
        start = nl + 1;
    }
}

// The lines are found before the first is drawn, since their count places them: each is kept
// as the length of its stretch of the text, in the narrowest integer that holds the text's
// length, so a text of millions of short lines takes a few bytes a line.
template <class Length>
void drawWrappedText(Painter& p, std::string_view text, PointXY at, double width) {
    cairo_scaled_font_t* sf = cairo_get_scaled_font(p.context());
    std::vector<Length> lengths;
    size_t last = 0;
    wrapTextLines(
        text, width, [sf](std::string_view w) { return textAdvance(sf, w); },
        [&](size_t, size_t end) {
            lengths.push_back(static_cast<Length>(end - last));
            last = end;
        });
    if (lengths.empty()) return;
    const LineLayout layout = layoutInFont(p, at, lengths.size());
    std::string line;
    size_t start = 0;
    for (size_t i = 0; i < lengths.size(); i++) {
        joinWords(text.substr(start, lengths[i]), line);
        drawTextLine(p.context(), line, layout, i);
        start += lengths[i];
    }
}

} // namespace

void drawText(Painter& p, std::string_view text, PointXY at, std::optional<double> wrapWidth) {
    if (!wrapWidth)
        drawBrokenText(p, text, at);
    else if (text.size() <= UINT32_MAX)
        drawWrappedText<uint32_t>(p, text, at, *wrapWidth);
    else
        drawWrappedText<size_t>(p, text, at, *wrapWidth);
    p.recoverContext();
}

} // namespace orvek::graphics
