// The mini painter: pixel-exact shapes and bitmap text written as palette indexes into the
// matrix of a blit source, every cell through one clipping write.
#pragma once

#include "graphics/blit_params.h"
#include "graphics/share_lock.h"
#include "kernel/value.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace orvek {
class RunFrame;
} // namespace orvek

namespace orvek::graphics {

class Mat2i1;
class Mat2i4;

// The 256 glyphs of five column bytes each; bit 0 of a byte is the glyph's top row.
extern const std::array<uint8_t, 1280> kMiniFont;

// The painter's state; the shapes are drawn by a MiniCanvas made for each call. Every member
// holds the painter's lock once threads may share values (share_lock.h), so two pips drawing
// with one painter take turns with its ink and cursor.
class Minipaint final : public Object {
public:
    // NewMinipaint: a one-bit, four-bit or eight-bit source; faults name the refused kind.
    static Ref<Minipaint> make(const Ref<BlitSrc>& src);

    const Ref<BlitSrc>& blitSrc() const noexcept { return src_; }
    int32_t ink = 1;
    int32_t bg = 0;
    int32_t cursorX = 0;
    int32_t cursorY = 0;
    bool wrap = true;
    int32_t textSize() const noexcept { return textSize_; }
    // Any value below 1 is stored as 1.
    void setTextSize(int32_t s) noexcept { textSize_ = s < 1 ? 1 : s; }
    int32_t width() const { return src_->rowsCols().cols; }
    int32_t height() const { return src_->rowsCols().rows; }
    ShareLock& lock() const noexcept { return lock_; }

    static constexpr std::string_view kTypeName = "Minipaint";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    explicit Minipaint(Ref<BlitSrc> src) noexcept
        : src_(std::move(src)) { }
    const Ref<BlitSrc> src_;
    int32_t textSize_ = 1;
    mutable ShareLock lock_;
};

// One drawing call on a mini painter: the target matrix looked up once and held with its lock
// for the call, since another pip may give the blit source a new one or write its cells, 64-bit
// coordinates (so no intermediate of a shape overflows where 32 bits would not), and a look at
// the calling frame's break request every 65,536 steps of a long loop. A null frame never
// breaks. The caller holds the mini painter's lock.
class MiniCanvas {
public:
    MiniCanvas(Minipaint& mp, const RunFrame* frame);

    void putPixel(int64_t x, int64_t y, int32_t c);
    void vSpan(int64_t x, int64_t y, int64_t h, int32_t c);
    void hSpan(int64_t x, int64_t y, int64_t w, int32_t c);
    void fillRect(int64_t x, int64_t y, int64_t w, int64_t h, int32_t c);
    void drawRect(int64_t x, int64_t y, int64_t w, int64_t h, int32_t c);
    void drawLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t c);
    void drawTriangle(
        int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t c);
    void fillTriangle(
        int64_t x0, int64_t y0, int64_t x1, int64_t y1, int64_t x2, int64_t y2, int32_t c);
    void drawCircle(int64_t x0, int64_t y0, int64_t r, int32_t c);
    void fillCircle(int64_t x0, int64_t y0, int64_t r, int32_t c);
    void drawEllipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int32_t c);
    void fillEllipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int32_t c);
    void drawRoundRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int32_t c);
    void fillRoundRect(int64_t x, int64_t y, int64_t w, int64_t h, int64_t r, int32_t c);
    void fillScreen(int32_t c) { fillRect(0, 0, cols_, rows_, c); }

    // Text in the bitmap font, with the painter's ink, bg, textSize, cursor and wrap.
    void drawChar(int64_t x, int64_t y, uint8_t code);
    void writeChar(uint8_t code);
    void print(std::string_view text);

private:
    void writeLine(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t c);
    void drawCircleHelper(int64_t x0, int64_t y0, int64_t r, int32_t corners, int32_t c);
    void fillCircleHelper(
        int64_t x0, int64_t y0, int64_t r, int32_t corners, int64_t delta, int32_t c);
    void ellipseOf(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int32_t c, bool fill);
    template <class N>
    void ellipse(int64_t x0, int64_t y0, int64_t rx, int64_t ry, int32_t c, bool fill);
    template <class N> void triangleSpans(const std::array<int64_t, 6>& v, int32_t c);
    void step();

    Minipaint& mp_;
    const RunFrame* frame_;
    BlitSrcKind kind_;
    const BlitSrcParts target_;
    const StoreHold held_;
    int64_t rows_ = 0, cols_ = 0;
    Mat2i1* bits_ = nullptr;
    Mat2i4* nibbles_ = nullptr;
    uint8_t* bytes_ = nullptr;
    uint32_t steps_ = 0;
};

} // namespace orvek::graphics
