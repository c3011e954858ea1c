// The mini painter's text: glyphs of the 5×8 bitmap font in a 6×8 cell scaled by textSize, a
// cursor that wraps at the right edge, and UTF-8 texts whose code points up to 255 are glyphs.
#include "graphics/minipaint.h"

#include "kernel/format.h"

namespace orvek::graphics {

namespace {

int64_t scaleOf(const Minipaint& mp) {
    return mp.textSize() < 1 ? 1 : mp.textSize();
}

// The cursor is an Int; a position past its range wraps as the language's own sums do.
int32_t cursorSum(int32_t at, int64_t add) {
    return static_cast<int32_t>(static_cast<uint32_t>(at) + static_cast<uint32_t>(add));
}

} // namespace

void MiniCanvas::drawChar(int64_t x, int64_t y, uint8_t code) {
    const int64_t s = scaleOf(mp_);
    if (x >= cols_ || y >= rows_ || x + 6 * s - 1 < 0 || y + 8 * s - 1 < 0) return;
    const int32_t ink = mp_.ink;
    const int32_t bg = mp_.bg;
    for (int32_t i = 0; i < 5; i++) {
        const uint8_t column = kMiniFont[static_cast<size_t>(code) * 5 + static_cast<size_t>(i)];
        for (int32_t j = 0; j < 8; j++) {
            const bool set = (column >> j) & 1;
            if (!set && bg == ink) continue;
            const int32_t c = set ? ink : bg;
            if (s == 1)
                putPixel(x + i, y + j, c);
            else
                fillRect(x + i * s, y + j * s, s, s, c);
        }
    }
    if (bg == ink) return;
    if (s == 1)
        vSpan(x + 5, y, 8, bg);
    else
        fillRect(x + 5 * s, y, s, 8 * s, bg);
}

void MiniCanvas::writeChar(uint8_t code) {
    const int64_t s = scaleOf(mp_);
    if (code == '\n') {
        mp_.cursorX = 0;
        mp_.cursorY = cursorSum(mp_.cursorY, 8 * s);
        return;
    }
    if (code == '\r') return;
    if (mp_.wrap && int64_t {mp_.cursorX} + 6 * s > cols_) {
        mp_.cursorX = 0;
        mp_.cursorY = cursorSum(mp_.cursorY, 8 * s);
    }
    drawChar(mp_.cursorX, mp_.cursorY, code);
    mp_.cursorX = cursorSum(mp_.cursorX, 6 * s);
}

void MiniCanvas::print(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        int32_t rune;
        i += static_cast<size_t>(decodeUtf8(text, i, rune));
        // Invalid sequences decode to -1 and code points past 255 have no glyph: both skipped.
        if (rune >= 0 && rune <= 255) writeChar(static_cast<uint8_t>(rune));
    }
}

} // namespace orvek::graphics
