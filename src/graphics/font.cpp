// The font record, its checked setters and face rebuilding, and the layout of aligned lines:
// where each line's baseline starts for the twelve alignments.
#include "graphics/font.h"

#include "graphics/painter.h"
#include "kernel/builtin_catalog.h"

#include <cmath>

namespace orvek::graphics {

bool isValidTextAlign(int64_t a) noexcept {
    const int64_t h = a & 0x7;
    const int64_t v = a & 0xf0;
    const bool oneH = h == kAlignLeft || h == kAlignCenter || h == kAlignRight;
    const bool oneV
        = v == kAlignTop || v == kAlignMiddle || v == kAlignBaseline || v == kAlignBottom;
    return oneH && oneV && (a & ~int64_t {0xf7}) == 0;
}

Font::Font(Painter* p)
    : painter(p)
    , color(webColorFields(0)) {
    rebuildFace();
}

Font::Font(Painter* p, const Font& from)
    : painter(p)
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

std::vector<std::string> splitTextLines(std::string_view text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t nl = text.find('\n', start);
        if (nl == std::string_view::npos) {
            lines.emplace_back(text.substr(start));
            return lines;
        }
        lines.emplace_back(text.substr(start, nl - start));
        start = nl + 1;
    }
}

std::vector<std::string_view> splitWords(std::string_view part) {
    std::vector<std::string_view> words;
    size_t i = 0;
    size_t wordStart = std::string_view::npos;
    while (i < part.size()) {
        int32_t rune = 0;
        const int n = decodeUtf8(part, i, rune);
        const bool space = rune >= 0 && isUnicodeSpace(rune);
        if (space && wordStart != std::string_view::npos) {
            words.push_back(part.substr(wordStart, i - wordStart));
            wordStart = std::string_view::npos;
        } else if (!space && wordStart == std::string_view::npos) {
            wordStart = i;
        }
        i += static_cast<size_t>(n);
    }
    if (wordStart != std::string_view::npos) words.push_back(part.substr(wordStart));
    return words;
}

std::vector<PointXY> alignedLineOrigins(PointXY at, int32_t align,
    const std::vector<double>& widths, double asc, double desc, double lh) {
    std::vector<PointXY> out;
    if (widths.empty()) return out;
    const double block = static_cast<double>(widths.size() - 1) * lh + desc;
    double y0 = 0;
    switch (align & 0xf0) {
    case kAlignTop:
        y0 = at.y + asc;
        break;
    case kAlignMiddle:
        y0 = at.y - (block - asc) / 2;
        break;
    case kAlignBaseline:
        y0 = at.y;
        break;
    case kAlignBottom:
        y0 = at.y - block;
        break;
    default:
        raisef("TextAlign: invalid vertical %#x", align & 0xf0);
    }
    double factor = 0;
    switch (align & 0x7) {
    case kAlignLeft:
        break;
    case kAlignCenter:
        factor = 0.5;
        break;
    case kAlignRight:
        factor = 1;
        break;
    default:
        raisef("TextAlign: invalid horizontal %#x", align & 0x7);
    }
    for (size_t i = 0; i < widths.size(); i++)
        out.push_back({at.x - factor * widths[i], y0 + static_cast<double>(i) * lh});
    return out;
}

} // namespace orvek::graphics
