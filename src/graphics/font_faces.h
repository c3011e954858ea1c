// The process's six built-in faces: their bytes, carried in the program, and the table that
// parses each at most once, on first use. A Font opens a face of its own from the parsed bytes,
// because one FreeType face must not be used by two threads at once.
#pragma once

#include "kernel/error.h"

#include <cairo.h>
#include <memory>
#include <span>
#include <string_view>

namespace orvek::graphics {

// The family keys in the order `names` lists them.
std::span<const std::string_view> fontFamilyKeys() noexcept;
bool isFontFamilyKey(std::string_view key) noexcept;

// A face at one size, ready for the context, with its metrics in pixels. Shared by a Font and
// the copies a push makes of it.
class FontFace {
public:
    FontFace(cairo_font_face_t* f, double px, double lh, double asc, double desc)
        : face(f)
        , size(px)
        , lineHeight(lh)
        , ascent(asc)
        , descent(desc) { }
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;
    cairo_font_face_t* const face;
    const double size, lineHeight, ascent, descent;
};

// Fills the table with the six keys, not yet parsed; the library's installation calls it.
void makeFontFaceTable();
// A new face of the key at the size (points at 72 dpi, so a point is a pixel). An unknown key
// faults "Font.family: unknown %q", a parse failure "Font: parse %s: %w", on every use.
std::shared_ptr<const FontFace> openFontFace(std::string_view key, double size);

} // namespace orvek::graphics
