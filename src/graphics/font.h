// How a painter draws text: a built-in face, a size, a colour and an alignment, and the layout
// of aligned and word-wrapped lines against an anchor point.
#pragma once

#include "graphics/color.h"
#include "graphics/font_faces.h"
#include "graphics/geometry.h"

#include <cairo.h>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::graphics {

class Painter;

// TextAlign: one horizontal and one vertical flag.
inline constexpr int32_t kAlignLeft = 1, kAlignCenter = 2, kAlignRight = 4;
inline constexpr int32_t kAlignTop = 16, kAlignMiddle = 32, kAlignBaseline = 64, kAlignBottom = 128;
bool isValidTextAlign(int64_t a) noexcept;

class Font final : public Object {
public:
    // The default font (regular, 12, black, centerMiddle) with its face built.
    explicit Font(Painter* p);
    // A copy for a saved state; the face is shared.
    Ref<Font> copy() const;

    Painter* painter = nullptr;
    ColorFields color;

    const std::string& family() const noexcept { return family_; }
    double size() const noexcept { return size_; }
    int32_t align() const noexcept { return align_; }
    const FontFace& face() const noexcept { return *face_; }
    // Each stores a checked value; family and size rebuild the face, also when unchanged.
    void setFamily(const std::string& key);
    void setSize(float s);
    void setFamilyAndSize(const std::string& key, float s);
    void setAlign(int64_t a);
    // The face and its size, as a new context or a restored state needs them.
    void writeInto(cairo_t* cr) const;

    static constexpr std::string_view kTypeName = "Font";
    std::string hostTypeName() const override { return std::string(kTypeName); }
    bool isTyped() const override { return true; }
    Type* orvekType() const override;

private:
    Font(Painter* p, const Font& from);
    void rebuildFace();
    std::string family_ = "regular";
    double size_ = 12.0;
    int32_t align_ = 34;
    std::shared_ptr<const FontFace> face_;
};

// Splits at every "\n": an empty text is one empty line, a trailing break adds an empty line.
std::vector<std::string> splitTextLines(std::string_view text);
// Word wrap to `width` as measured by `measure`: parts between breaks are broken at white
// space, a word wider than the width stands alone, lines are trimmed and empty parts dropped.
template <class Measure>
std::vector<std::string> wrapTextLines(std::string_view text, double width, Measure measure);

// The baseline origin of each of n lines laid out against (x, y): widths[i] is line i's
// advance; asc, desc and lh the face's metrics.
std::vector<PointXY> alignedLineOrigins(PointXY at, int32_t align,
    const std::vector<double>& widths, double asc, double desc, double lh);

} // namespace orvek::graphics

#include "graphics/font_wrap.h"
