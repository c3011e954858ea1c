// The font record, its checked setters and face rebuilding, and the layout of aligned lines:
// where each line's baseline starts for the twelve alignments.
#include "graphics/font.h"

#include "graphics/painter.h"
#include "kernel/builtin_catalog.h"

#include <cmath>
#include <utility>

namespace orvek::graphics {

// Tests the bits in 64-bit form, before setAlign narrows them. 34 (32 + 2) passes; 35 fails
// because its low bits, 3, match no single horizontal flag, and 0 fails for having neither flag.
bool isValidTextAlign(int64_t a) noexcept {
    const int64_t h = a & 0x7;
    const int64_t v = a & 0xf0;
    const bool oneH = h == kAlignLeft || h == kAlignCenter || h == kAlignRight;
    const bool oneV
        = v == kAlignTop || v == kAlignMiddle || v == kAlignBaseline || v == kAlignBottom;
    // Bit 3 and everything above bit 7 lie outside both masks, so they have to be refused
    // separately: 42 (34 + 8) would otherwise pass.
    return oneH && oneV && (a & ~int64_t {0xf7}) == 0;
}

Font::Font(Painter* p, std::shared_ptr<ShareLock> lock)
    : SharesLock(std::move(lock))
    , painter(p)
    , color(webColorFields(0)) {
    rebuildFace();
}

// Takes over the built face instead of calling rebuildFace, so a copy opens no face and leaves the
// painter's context untouched.
Font::Font(Painter* p, const Font& from)
    : SharesLock(from.sharedLock())
    , painter(p)
    , color(from.color)
    , family_(from.family_)
    , size_(from.size_)
    , align_(from.align_)
    , face_(from.face_) { }

Ref<Font> Font::copy() const {
    return Ref<Font>(new Font(painter, *this));
}

Type* Font::orvekType() const {
    return builtinType(BuiltinType::Font);
}

void Font::rebuildFace() {
    face_ = openFontFace(family_, size_);
    // Only the painter's current font may change the context; another record keeps its new face
    // until writeInto is called for it.
    if (painter && painter->isCurrent(this)) writeInto(painter->context());
}

void Font::writeInto(cairo_t* cr) const {
    cairo_set_font_face(cr, face_->face);
    cairo_set_font_size(cr, face_->size);
}

void Font::setFamily(const std::string& key) {
    if (!isFontFamilyKey(key)) raisef("Font.family: unknown %q", key);
    family_ = key;
    rebuildFace();
}

namespace {

// A face cannot be built at an infinite size, so one fails as a size that is not finite.
void requireUsableSize(float s) {
    // Written as a negated comparison so that NaN, which compares false with everything, is
    // refused along with zero and negatives.
    if (!(s > 0)) raisef("Font.size: must be positive, got %v", static_cast<double>(s));
    if (std::isinf(s)) raisef("Font.size: must be finite, got %v", static_cast<double>(s));
}

} // namespace

void Font::setSize(float s) {
    requireUsableSize(s);
    size_ = static_cast<double>(s);
    rebuildFace();
}

void Font::setFamilyAndSize(const std::string& key, float s) {
    if (!isFontFamilyKey(key)) raisef("Font.family: unknown %q", key);
    family_ = key;
    requireUsableSize(s);
    size_ = static_cast<double>(s);
    rebuildFace();
}

void Font::setAlign(int64_t a) {
    if (!isValidTextAlign(a))
        raisef("Font.align: need one horizontal and one vertical flag, got %#x", a);
    align_ = static_cast<int32_t>(a);
}

// The stretch must not view the buffer of out, which is cleared before the words are read. A
// stretch without words leaves out empty.
void joinWords(std::string_view stretch, std::string& out) {
    out.clear();
    forEachWord(stretch, [&](std::string_view w) {
        if (!out.empty()) out += ' ';
        out += w;
    });
}

LineLayout layoutLines(PointXY at, int32_t align, size_t n, double asc, double desc, double lh) {
    LineLayout l {at, 0, lh, 0};
    // Distance from the first baseline to the bottom of the last line. No lines count as one,
    // since n - 1 would wrap round in size_t.
    const double block = n == 0 ? desc : static_cast<double>(n - 1) * lh + desc;
    switch (align & 0xf0) {
    case kAlignTop:
        l.firstBaseline = at.y + asc;
        break;
    case kAlignMiddle:
        // Centres the span from asc above the first baseline to block below it. With n = 3, lh =
        // 20, asc = 10 and desc = 4, block is 44 and the baseline is at.y - 17, so the text spans
        // at.y - 27 to at.y + 27.
        l.firstBaseline = at.y - (block - asc) / 2;
        break;
    case kAlignBaseline:
        l.firstBaseline = at.y;
        break;
    case kAlignBottom:
        l.firstBaseline = at.y - block;
        break;
    default:
        raisef("TextAlign: invalid vertical %#x", align & 0xf0);
    }
    switch (align & 0x7) {
    // The factor stays 0, so origin starts each line at the anchor's x.
    case kAlignLeft:
        break;
    case kAlignCenter:
        l.factor = 0.5;
        break;
    case kAlignRight:
        l.factor = 1;
        break;
    default:
        raisef("TextAlign: invalid horizontal %#x", align & 0x7);
    }
    return l;
}

} // namespace orvek::graphics
