// The built-in faces. Their bytes are placed in the program by the assembler at build time
// (Latin Modern, under the GUST Font License, from the system's font package); FreeType checks
// each once under its guard, and every Font then opens its own face under one lock, since the
// FreeType library object serves one thread at a time.
#include "graphics/font_faces.h"

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <array>
#include <mutex>
#include <string>

#define ORVEK_FONT_BLOB(sym, file)                                                                 \
    asm(".section .rodata\n.balign 16\n.hidden " #sym "\n.global " #sym "\n" #sym ":\n"            \
        ".incbin \"" ORVEK_FONT_DIR "/" file "\"\n.hidden " #sym "_end\n.global " #sym             \
        "_end\n" #sym "_end:\n.previous\n");                                                       \
    extern "C" const unsigned char sym[];                                                          \
    extern "C" const unsigned char sym##_end[];

ORVEK_FONT_BLOB(orvek_font_regular, "lmroman10-regular.otf")
ORVEK_FONT_BLOB(orvek_font_bold, "lmroman10-bold.otf")
ORVEK_FONT_BLOB(orvek_font_italic, "lmroman10-italic.otf")
ORVEK_FONT_BLOB(orvek_font_bold_italic, "lmroman10-bolditalic.otf")
ORVEK_FONT_BLOB(orvek_font_mono, "lmmono10-regular.otf")
ORVEK_FONT_BLOB(orvek_font_small_caps, "lmromancaps10-regular.otf")
#undef ORVEK_FONT_BLOB

namespace orvek::graphics {

namespace {

constexpr std::array<std::string_view, 6> kKeys
    = {"regular", "bold", "italic", "boldItalic", "mono", "smallCaps"};

struct FaceEntry {
    std::string_view key;
    const unsigned char* begin;
    const unsigned char* end;
    std::once_flag once;
    Error parseError;
};

std::array<FaceEntry, 6>* gTable = nullptr;

// The FreeType library and the lock under which faces are opened and closed.
std::mutex& ftLock() {
    static std::mutex m;
    return m;
}

FT_Library ftLibrary() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        if (FT_Init_FreeType(&l) != 0) return static_cast<FT_Library>(nullptr);
        return l;
    }();
    return lib;
}

std::string ftErrorText(FT_Error e) {
    const char* s = FT_Error_String(e);
    return s ? std::string(s) : "FreeType error " + std::to_string(e);
}

FaceEntry& entryOf(std::string_view key) {
    if (gTable)
        for (FaceEntry& e : *gTable)
            if (e.key == key) return e;
    raisef("Font.family: unknown %q", key);
}

// Opens a face of the entry's bytes; the caller holds the lock.
FT_Error openFace(const FaceEntry& e, FT_Face* out) {
    FT_Library lib = ftLibrary();
    if (!lib) return FT_Err_Cannot_Open_Resource;
    return FT_New_Memory_Face(lib, e.begin, static_cast<FT_Long>(e.end - e.begin), 0, out);
}

const cairo_user_data_key_t kFaceKey {};

constexpr double kMaxFontPixels = 16384;

void closeFace(void* face) {
    std::lock_guard lock(ftLock());
    FT_Done_Face(static_cast<FT_Face>(face));
}

} // namespace

FontFace::~FontFace() {
    cairo_font_face_destroy(face);
}

std::span<const std::string_view> fontFamilyKeys() noexcept {
    return kKeys;
}

bool isFontFamilyKey(std::string_view key) noexcept {
    for (std::string_view k : kKeys)
        if (k == key) return true;
    return false;
}

void makeFontFaceTable() {
    static std::array<FaceEntry, 6> table {{
        {kKeys[0], orvek_font_regular, orvek_font_regular_end, {}, {}},
        {kKeys[1], orvek_font_bold, orvek_font_bold_end, {}, {}},
        {kKeys[2], orvek_font_italic, orvek_font_italic_end, {}, {}},
        {kKeys[3], orvek_font_bold_italic, orvek_font_bold_italic_end, {}, {}},
        {kKeys[4], orvek_font_mono, orvek_font_mono_end, {}, {}},
        {kKeys[5], orvek_font_small_caps, orvek_font_small_caps_end, {}, {}},
    }};
    gTable = &table;
}

std::shared_ptr<const FontFace> openFontFace(std::string_view key, double requested) {
    // FreeType keeps sizes in 26.6 fixed point below 2^16 pixels; a face beyond what any
    // pixmap can show is drawn at the largest size, and one below a 64th at the smallest.
    const double size = std::clamp(requested, 1.0 / 64, kMaxFontPixels);
    FaceEntry& e = entryOf(key);
    std::call_once(e.once, [&e] {
        std::lock_guard lock(ftLock());
        FT_Face probe = nullptr;
        if (const FT_Error err = openFace(e, &probe)) {
            e.parseError = makeError(ftErrorText(err));
            return;
        }
        FT_Done_Face(probe);
    });
    if (e.parseError) raisef("Font: parse %s: %w", key, e.parseError);
    std::unique_lock lock(ftLock());
    FT_Face ft = nullptr;
    if (const FT_Error err = openFace(e, &ft))
        raisef("Font: parse %s: %w", key, makeError(ftErrorText(err)));
    FT_Set_Char_Size(ft, 0, static_cast<FT_F26Dot6>(size * 64 + 0.5), 72, 72);
    const FT_Size_Metrics& m = ft->size->metrics;
    const double lineHeight = m.height / 64.0;
    const double ascent = m.ascender / 64.0;
    const double descent = -m.descender / 64.0;
    lock.unlock();
    cairo_font_face_t* cf = cairo_ft_font_face_create_for_ft_face(ft, FT_LOAD_NO_HINTING);
    cairo_font_face_set_user_data(cf, &kFaceKey, ft, closeFace);
    return std::make_shared<const FontFace>(cf, size, lineHeight, ascent, descent);
}

} // namespace orvek::graphics
