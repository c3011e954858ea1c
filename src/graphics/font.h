// How a painter draws text: a built-in face, a size, a colour and an alignment, and the layout
// of aligned and word-wrapped lines against an anchor point.
#pragma once

#include "graphics/color.h"
#include "graphics/font_faces.h"
#include "graphics/geometry.h"
#include "graphics/share_lock.h"

#include <cairo.h>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace orvek::graphics {

class Painter;

// TextAlign: one horizontal and one vertical flag.
inline constexpr int32_t kAlignLeft = 1, kAlignCenter = 2, kAlignRight = 4;
inline constexpr int32_t kAlignTop = 16, kAlignMiddle = 32, kAlignBaseline = 64, kAlignBottom = 128;
bool isValidTextAlign(int64_t a) noexcept;

class Font final : public Object, public SharesLock {
public:
    // The default font (regular, 12, black, centerMiddle) with its face built, a record of the
    // painter p holding its lock.
    Font(Painter* p, std::shared_ptr<ShareLock> lock);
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

// Where the lines of a block laid out against a point start: the first baseline follows the
// vertical flag and the block's height, each line moves left by its width times the
// horizontal flag's factor.
struct LineLayout {
    PointXY at;
    double firstBaseline = 0;
    double lineHeight = 0;
    double factor = 0;
    // The baseline origin of line i (from 0) of the given advance width.
    PointXY origin(size_t i, double width) const noexcept {
        return {at.x - factor * width, firstBaseline + static_cast<double>(i) * lineHeight};
    }
};

// The layout of n lines against (x, y) with the alignment; asc, desc and lh are the face's
// metrics.
LineLayout layoutLines(PointXY at, int32_t align, size_t n, double asc, double desc, double lh);

} // namespace orvek::graphics

#include "graphics/font_wrap.h"
