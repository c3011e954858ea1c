// PNG through libpng: decoding keeps palette, gray and 16-bit pictures in their own models;
// encoding keeps palette and gray pictures and writes others as RGB when every pixel is opaque,
// straight RGBA otherwise. libpng reports errors by a long jump, so the jumping functions hold
// no object with a destructor between setjmp and the jump.
#include "graphics/graphics_memory.h"
#include "graphics/image_codecs.h"
#include "graphics/mat2c.h"
#include "kernel/format.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <png.h>

namespace orvek::graphics {

namespace {

struct PngState {
    std::jmp_buf jump;
    // A refused store is any that libpng or zlib asked for.
    CodecFailure failure;
};

// libpng's and zlib's stores, refused as a failed allocation is when the system cannot give
// them now, so a block that would be granted and then fail as it is touched is never taken.
png_voidp allocateForPng(png_structp png, png_alloc_size_t n) {
    void* p = allocatable(n, 1) ? std::malloc(n) : nullptr;
    if (!p) static_cast<PngState*>(png_get_mem_ptr(png))->failure.storeRefused = true;
    return p;
}

void freeForPng(png_structp, png_voidp p) {
    std::free(p);
}

void onPngError(png_structp png, png_const_charp msg) {
    auto* st = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(st->failure.message, sizeof st->failure.message, "png: %s", msg);
    std::longjmp(st->jump, 1);
}

void onWarning(png_structp, png_const_charp) { }

// A store the input could not get for its bytes is libpng's own failure of memory, so no
// exception crosses its frames.
void readPngInput(png_structp png, png_bytep out, size_t n) {
    size_t got = 0;
    bool refused = false;
    try {
        got = static_cast<PictureInput*>(png_get_io_ptr(png))->read(out, n);
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    if (refused) {
        static_cast<PngState*>(png_get_error_ptr(png))->failure.storeRefused = true;
        png_error(png, "out of memory");
    }
    if (got != n) png_error(png, "unexpected end of data");
}

void writePngOutput(png_structp png, png_bytep data, size_t n) {
    if (!static_cast<PictureOutput*>(png_get_io_ptr(png))->write(data, n))
        png_error(png, "write error");
}

void flushNothing(png_structp) { }

// The model a file's header gives, after the transformations set up for it.
ColorModel modelFor(png_structp png, png_infop info) {
    const int type = png_get_color_type(png, info);
    const int depth = png_get_bit_depth(png, info);
    const bool trns = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (type == PNG_COLOR_TYPE_PALETTE) {
        if (depth < 8) png_set_packing(png);
        return ColorModel::Palette;
    }
    if (depth < 8) png_set_expand_gray_1_2_4_to_8(png);
    const bool gray = (type & PNG_COLOR_MASK_COLOR) == 0;
    const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || trns;
    if (gray && !alpha) return depth == 16 ? ColorModel::Gray16 : ColorModel::Gray;
    if (gray) png_set_gray_to_rgb(png);
    if (trns) png_set_tRNS_to_alpha(png);
    if (!alpha) png_set_add_alpha(png, depth == 16 ? 0xffff : 0xff, PNG_FILLER_AFTER);
    if (depth == 16) return alpha ? ColorModel::NRGBA16 : ColorModel::RGBA16;
    return alpha ? ColorModel::NRGBA : ColorModel::RGBA;
}

void readPalette(png_structp png, png_infop info, Image& img) {
    png_colorp colors = nullptr;
    int n = 0;
    png_get_PLTE(png, info, &colors, &n);
    png_bytep alphas = nullptr;
    int na = 0;
    png_get_tRNS(png, info, &alphas, &na, nullptr);
    img.palette.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i++) {
        const uint8_t a = i < na ? alphas[i] : 255;
        img.palette[static_cast<size_t>(i)]
            = newColorInternal(colors[i].red, colors[i].green, colors[i].blue, a);
    }
}

// A colour matrix of the picture's size, or null when its cells cannot be allocated.
Ref<Mat2C> allocateCells(uint32_t w, uint32_t h) noexcept {
    try {
        return newMat2C(static_cast<int32_t>(h), static_cast<int32_t>(w));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Where libpng puts row y of a picture read into a colour matrix: the back half of the row's
// own cells, which colorsOfStraightRow then turns into colours in place.
uint8_t* cellRowTail(Mat2C& m, uint32_t y) noexcept {
    const auto w = static_cast<size_t>(m.shape.cols);
    return reinterpret_cast<uint8_t*>(m.cells().data() + y * w) + 4 * w;
}

void colorsInPlace(Mat2C& m, uint32_t y) noexcept {
    const auto w = static_cast<size_t>(m.shape.cols);
    colorsOfStraightRow(cellRowTail(m, y), m.cells().data() + y * w, w);
}

// The fewest bytes a PNG of this header can be: its rows, each with its filter byte, packed at
// deflate's largest ratio, 1032 to 1 (a match of 258 bytes in two bits). Zero for a header
// libpng will refuse on its own.
uint64_t fewestPngBytes(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType) {
    static constexpr uint8_t kChannels[] = {1, 0, 3, 1, 2, 0, 4};
    const bool known = colorType < sizeof kChannels && kChannels[colorType] != 0
        && (depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16);
    if (!known || w == 0 || h == 0) return 0;
    const uint64_t row = 1 + (uint64_t {w} * kChannels[colorType] * depth + 7) / 8;
    // A row is below 2^35 bytes; past 2^64 bytes of rows the file is past every input.
    if (row > UINT64_MAX / h) return UINT64_MAX / 1032;
    return (row * h + 1031) / 1032;
}

// Whether a header libpng has accepted may go on: a picture meant for a colour matrix must fit
// in a matrix's cells. A refusal is left in f.
bool headerFits(CodecFailure& f, png_structp png, png_infop info) {
    const uint32_t w = png_get_image_width(png, info);
    const uint32_t h = png_get_image_height(png, info);
    // libpng's own limits hold both sides below 2^31.
    if (!f.cells || cellCountFits(static_cast<int32_t>(h), static_cast<int32_t>(w))) return true;
    f.tooManyCells = true;
    f.width = w, f.height = h;
    return false;
}

// Reads the header, judges it (headerFits), then reads the rows into a picture it makes.
// With st.failure.cells set, a picture of 8-bit colour is read into a colour matrix instead, each
// row straight into its cells. Returns false after a jump or a refusal, kept in st.failure.
bool readPng(PngState& st, PictureInput& in, DecodedPicture& out) {
    png_structp png = png_create_read_struct_2(
        PNG_LIBPNG_VER_STRING, &st, onPngError, onWarning, &st, allocateForPng, freeForPng);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        st.failure.storeRefused = true;
        return false;
    }
    if (setjmp(st.jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_set_read_fn(png, &in, readPngInput);
    // The picture's own size is judged against the file. Of the ancillary chunks only the
    // transparency changes the pixels; the others (texts, profiles, gamma) are skipped as they
    // are read, so a chunk length that claims gigabytes costs no memory, and what libpng
    // still buffers gets a bounded size.
    png_set_user_limits(png, 0x7fffffff, 0x7fffffff);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, -1);
    png_set_chunk_malloc_max(png, kMaxAncillaryBytes);
    png_read_info(png, info);
    if (!headerFits(st.failure, png, info)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    const uint32_t w = png_get_image_width(png, info);
    const uint32_t h = png_get_image_height(png, info);
    const ColorModel model = modelFor(png, info);
    const int passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);
    // In the two 8-bit colour models every pixel is four straight bytes, opaque in RGBA.
    const bool intoCells
        = st.failure.cells && (model == ColorModel::NRGBA || model == ColorModel::RGBA);
    if (intoCells)
        out.cells = allocateCells(w, h);
    else
        out.image = allocatePicture(
            model, ImageRect {{0, 0}, {static_cast<int32_t>(w), static_cast<int32_t>(h)}});
    if (!out.cells && !out.image) {
        st.failure.outOfMemory = true;
        st.failure.width = w, st.failure.height = h;
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    if (model == ColorModel::Palette) readPalette(png, info, *out.image);
    for (int pass = 0; pass < passes; pass++) {
        for (uint32_t y = 0; y < h; y++) {
            if (!intoCells) {
                png_read_row(png, out.image->row(static_cast<int32_t>(y)), nullptr);
                continue;
            }
            png_read_row(png, cellRowTail(*out.cells, y), nullptr);
            // An interlaced row is complete only after the last pass.
            if (pass == passes - 1) colorsInPlace(*out.cells, y);
        }
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// What the encoder writes: the header's fields and how each row is made, set before libpng
// is entered. A picture stored as the file holds it is written from its own rows; any other
// is turned into straight RGB or RGBA in the row buffer.
struct PngPlan {
    PictureRows* pic = nullptr;
    int colorType = 0, depth = 8;
    bool stored = true;
    uint8_t* buffer = nullptr;
    png_color plte[256] = {};
    uint8_t trns[256] = {};
    int plteLen = 0, trnsLen = 0;
};

// Row y as the file holds it: the stored bytes, or straight colours made in the buffer.
const uint8_t* planRow(const PngPlan& plan, int32_t y) noexcept {
    const uint8_t* row = plan.pic->row(y);
    if (plan.stored) return row;
    const bool alpha = plan.colorType == PNG_COLOR_TYPE_RGB_ALPHA;
    uint8_t* p = plan.buffer;
    for (int32_t x = 0; x < plan.pic->width(); x++) {
        const ColorFields c = straightFrom16(plan.pic->at16(row, x));
        *p++ = c.r;
        *p++ = c.g;
        *p++ = c.b;
        if (alpha) *p++ = c.a;
    }
    return plan.buffer;
}

bool writePng(PngState& st, const PngPlan& plan, PictureOutput& out) {
    png_structp png = png_create_write_struct_2(
        PNG_LIBPNG_VER_STRING, &st, onPngError, onWarning, &st, allocateForPng, freeForPng);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        st.failure.storeRefused = true;
        return false;
    }
    if (setjmp(st.jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, &out, writePngOutput, flushNothing);
    const ImageRect b = plan.pic->bounds();
    png_set_IHDR(png, info, static_cast<uint32_t>(plan.pic->width()),
        static_cast<uint32_t>(plan.pic->height()), plan.depth, plan.colorType, PNG_INTERLACE_NONE,
        PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (plan.plteLen > 0) png_set_PLTE(png, info, plan.plte, plan.plteLen);
    if (plan.trnsLen > 0) png_set_tRNS(png, info, plan.trns, plan.trnsLen, nullptr);
    png_write_info(png, info);
    for (int32_t y = b.min.y; y < b.max.y; y++)
        png_write_row(png, planRow(plan, y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

void planPalette(PictureRows& pic, PngPlan& plan) {
    plan.colorType = PNG_COLOR_TYPE_PALETTE;
    const std::vector<ColorFields>& palette = pic.palette();
    plan.plteLen = static_cast<int>(std::min(palette.size(), size_t {256}));
    for (int i = 0; i < plan.plteLen; i++) {
        const ColorFields& c = palette[static_cast<size_t>(i)];
        plan.plte[i] = {c.r, c.g, c.b};
        plan.trns[i] = c.a;
        if (c.a != 255) plan.trnsLen = i + 1;
    }
    // An index past the palette reads as opaque black, which the file's palette then holds:
    // libpng refuses to write an index its palette lacks.
    plan.plteLen = std::max(plan.plteLen, 1 + pic.highestIndex());
}

} // namespace

void encodePng(PictureRows& pic, PictureOutput& out) {
    auto plan = std::make_unique<PngPlan>();
    plan->pic = &pic;
    std::vector<uint8_t> buffer;
    if (pic.model() == ColorModel::Palette) {
        planPalette(pic, *plan);
    } else if (pic.model() == ColorModel::Gray || pic.model() == ColorModel::Gray16) {
        plan->colorType = PNG_COLOR_TYPE_GRAY;
        plan->depth = pic.model() == ColorModel::Gray16 ? 16 : 8;
    } else {
        const bool withAlpha = !pic.opaque();
        plan->colorType = withAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        plan->stored = false;
        buffer.resize(static_cast<size_t>(std::max(pic.width(), 0)) * (withAlpha ? 4 : 3));
        plan->buffer = buffer.data();
    }
    PngState st;
    if (writePng(st, *plan, out)) return;
    st.failure.raise("png");
}

// The header is measured against the file as soon as it is read, before libpng looks for the
// pixels: a damaged one that claims a picture its file could not hold is refused as too large,
// one that claims nothing sensible is left to libpng. The cell bound waits until libpng has
// accepted the header (headerFits).
DecodedPicture decodePngPicture(PictureInput& in, bool cells) {
    const std::string_view bytes = in.peek(26);
    if (bytes.size() >= 26 && bytes.substr(12, 4) == "IHDR") {
        auto be32 = [&](size_t at) {
            uint32_t v = 0;
            for (size_t i = 0; i < 4; i++)
                v = (v << 8) | static_cast<uint8_t>(bytes[at + i]);
            return v;
        };
        const uint32_t w = be32(16);
        const uint32_t h = be32(20);
        const auto depth = static_cast<uint8_t>(bytes[24]);
        const auto colorType = static_cast<uint8_t>(bytes[25]);
        if (!in.holds(fewestPngBytes(w, h, depth, colorType)))
            throw ImageError(pictureTooLarge("png", w, h));
    }
    PngState st;
    st.failure.cells = cells;
    DecodedPicture out;
    if (readPng(st, in, out)) return out;
    st.failure.raise("png");
}

Ref<Image> decodePng(PictureInput& in) {
    return decodePngPicture(in, false).image;
}

} // namespace orvek::graphics
