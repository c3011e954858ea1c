// GIF through giflib: decoding yields the first frame as a palette picture with its offset and
// transparent entry; encoding writes one frame, keeping a palette picture's own palette and
// reducing any other to the 256-colour rgbv palette with Floyd–Steinberg diffusion (giflib only
// packs the indexes).
#include "graphics/image_codecs.h"
#include "kernel/task.h"

#include <algorithm>
#include <array>
#include <gif_lib.h>
#include <memory>
#include <new>
#include <span>
#include <vector>

namespace orvek::graphics {

namespace {

// The codec's failure: a store giflib could not get is a failed allocation, any other its text.
[[noreturn]] void throwGifError(int code) {
    if (code == D_GIF_ERR_NOT_ENOUGH_MEM || code == E_GIF_ERR_NOT_ENOUGH_MEM)
        throw PictureMemoryError("gif");
    const char* text = GifErrorString(code);
    throw ImageError(std::string("gif: ") + (text ? text : "unknown error"));
}

// The input as the decoder reads it, and whether a store it needed for its bytes could not be
// had: giflib then sees a failed read, so no exception crosses its frames.
struct GifInput {
    PictureInput* in;
    bool storeRefused = false;
};

int readGifInput(GifFileType* g, GifByteType* out, int n) {
    auto* input = static_cast<GifInput*>(g->UserData);
    try {
        return static_cast<int>(input->in->read(out, static_cast<size_t>(std::max(n, 0))));
    } catch (const std::bad_alloc&) {
        input->storeRefused = true;
        return 0;
    }
}

// The decoder's failure: a read that failed for want of a store is one of memory.
[[noreturn]] void throwDecodeError(const GifInput& input, int code) {
    if (input.storeRefused) throw PictureMemoryError("gif");
    throwGifError(code);
}

[[noreturn]] void throwDecodeError(GifFileType* g) {
    throwDecodeError(*static_cast<const GifInput*>(g->UserData), g->Error);
}

int writeGifOutput(GifFileType* g, const GifByteType* data, int n) {
    const bool ok = static_cast<PictureOutput*>(g->UserData)->write(data, static_cast<size_t>(n));
    return ok ? n : 0;
}

// Closes the file on every way out.
struct GifCloser {
    GifFileType* g;
    bool reading;
    ~GifCloser() {
        int err = 0;
        if (g && reading) DGifCloseFile(g, &err);
        if (g && !reading) EGifCloseFile(g, &err);
    }
};

// The transparent index of a graphic control extension, or -1.
int transparentOf(GifFileType* g, int code, GifByteType* ext, int current) {
    int transparent = current;
    if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4)
        transparent = (ext[1] & 1) ? ext[4] : -1;
    while (ext) {
        if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) throwDecodeError(g);
    }
    return transparent;
}

Ref<Image> readFrame(GifFileType* g, PictureInput& in, int transparent, bool cells) {
    if (DGifGetImageDesc(g) == GIF_ERROR) throwDecodeError(g);
    const GifImageDesc& d = g->Image;
    if (d.Width <= 0 || d.Height <= 0) throw ImageError("gif: empty frame");
    const auto w = static_cast<uint32_t>(d.Width);
    const auto h = static_cast<uint32_t>(d.Height);
    // LZW codes take at most 12 bits and stand for at most 4096 pixels each: a frame takes at
    // least 12 bits for every 4096 of its pixels.
    if (!in.holds(uint64_t {w} * h * 12 / 4096 / 8)) throw ImageError(pictureTooLarge("gif", w, h));
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    if (!map) throw ImageError("gif: no color table");
    // Only a frame the decoder has accepted meets the cell bound.
    if (cells) requireCellCount("Mat2", d.Height, d.Width);
    Ref<Image> img = allocatePicture(
        ColorModel::Palette, ImageRect {{d.Left, d.Top}, {d.Left + d.Width, d.Top + d.Height}});
    if (!img) throw PictureMemoryError("gif", w, h);
    for (int i = 0; i < map->ColorCount; i++) {
        const GifColorType& c = map->Colors[i];
        img->palette.push_back(
            i == transparent ? ColorFields {} : newColorInternal(c.Red, c.Green, c.Blue, 255));
    }
    static constexpr int kStart[] = {0, 4, 2, 1};
    static constexpr int kStep[] = {8, 8, 4, 2};
    const int passes = d.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; pass++) {
        const int step = d.Interlace ? kStep[pass] : 1;
        for (int y = d.Interlace ? kStart[pass] : 0; y < d.Height; y += step) {
            if (DGifGetLine(g, img->row(d.Top + y), d.Width) == GIF_ERROR) throwDecodeError(g);
        }
    }
    return img;
}

// The rgbv palette: four levels of red, green and blue combined with four shades, so that
// the greys and the colour cube share 256 entries.
const std::array<ColorFields, 256>& rgbvPalette() {
    static const std::array<ColorFields, 256> table = [] {
        std::array<ColorFields, 256> t {};
        for (int r = 0, i = 0; r != 4; r++) {
            for (int v = 0; v != 4; v++, i += 16) {
                for (int g = 0, j = v - r; g != 4; g++) {
                    for (int b = 0; b != 4; b++, j++) {
                        const int den = std::max({r, g, b});
                        int cr = 17 * v, cg = 17 * v, cb = 17 * v;
                        if (den != 0) {
                            const int num = 17 * (4 * den + v);
                            cr = r * num / den, cg = g * num / den, cb = b * num / den;
                        }
                        t[static_cast<size_t>(i + (j & 15))]
                            = newColorInternal(static_cast<uint8_t>(cr), static_cast<uint8_t>(cg),
                                static_cast<uint8_t>(cb), 255);
                    }
                }
            }
        }
        return t;
    }();
    return table;
}

int nearest(const std::array<ColorFields, 256>& pal, const int32_t c[4]) {
    int best = 0;
    int64_t bestDist = INT64_MAX;
    for (int i = 0; i < 256; i++) {
        const ColorFields& p = pal[static_cast<size_t>(i)];
        const int32_t q[4] = {p.rp * 0x101, p.gp * 0x101, p.bp * 0x101, p.ap * 0x101};
        int64_t d = 0;
        for (int k = 0; k < 4; k++)
            d += int64_t {c[k] - q[k]} * (c[k] - q[k]);
        if (d < bestDist) bestDist = d, best = i;
    }
    return best;
}

// Floyd–Steinberg over the premultiplied 16-bit components, a row at a time from the top:
// each pixel's error goes 7/16 to the right, 3/16 below left, 5/16 below and 1/16 below right.
class RgbvDither {
public:
    explicit RgbvDither(int32_t width)
        : cur_(static_cast<size_t>(width + 2) * 4, 0)
        , next_(cur_.size(), 0) { }
    // The palette indexes of row y, the row after the one before.
    void row(PictureRows& pic, int32_t y, uint8_t* out);

private:
    std::vector<int32_t> cur_, next_;
};

void RgbvDither::row(PictureRows& pic, int32_t y, uint8_t* out) {
    const auto& pal = rgbvPalette();
    // Millions of pixels take long to quantise (a minute on a board): a break must reach it.
    const Task* run = threadRunTask();
    if (run && run->stopRequested()) throw ImageError("gif: encoding interrupted");
    std::fill(next_.begin(), next_.end(), 0);
    const uint8_t* src = pic.row(y);
    for (int32_t x = 0; x < pic.width(); x++) {
        const Rgba16 s = pic.at16(src, x);
        const uint32_t sv[4] = {s.r, s.g, s.b, s.a};
        int32_t c[4];
        int32_t* e = &cur_[static_cast<size_t>(x + 1) * 4];
        for (int k = 0; k < 4; k++)
            c[k] = std::clamp(static_cast<int32_t>(sv[k]) + e[k] / 16, 0, 0xffff);
        const int idx = nearest(pal, c);
        out[x] = static_cast<uint8_t>(idx);
        const ColorFields& p = pal[static_cast<size_t>(idx)];
        const int32_t q[4] = {p.rp * 0x101, p.gp * 0x101, p.bp * 0x101, p.ap * 0x101};
        for (int k = 0; k < 4; k++) {
            const int32_t err = c[k] - q[k];
            cur_[static_cast<size_t>(x + 2) * 4 + k] += err * 7;
            next_[static_cast<size_t>(x) * 4 + k] += err * 3;
            next_[static_cast<size_t>(x + 1) * 4 + k] += err * 5;
            next_[static_cast<size_t>(x + 2) * 4 + k] += err;
        }
    }
    std::swap(cur_, next_);
}

// The screen, the colour map and the transparent entry of a one-frame file whose colours are
// the palette's, reaching the highest index a pixel holds.
void putScreen(
    GifFileType* g, PictureRows& pic, std::span<const ColorFields> palette, int32_t most) {
    const size_t n = std::min(palette.size(), size_t {256});
    // One past the palette reads as opaque black, and giflib would fold an index past the map
    // onto another colour.
    const size_t used = std::max(n, static_cast<size_t>(most + 1));
    int bits = 1;
    while ((size_t {1} << bits) < used)
        bits++;
    std::vector<GifColorType> colors(size_t {1} << bits, GifColorType {0, 0, 0});
    int transparent = -1;
    for (size_t i = 0; i < n; i++) {
        const ColorFields& c = palette[i];
        colors[i] = {c.r, c.g, c.b};
        if (transparent < 0 && c.a == 0) transparent = static_cast<int>(i);
    }
    ColorMapObject* map = GifMakeMapObject(1 << bits, colors.data());
    if (!map) throw PictureMemoryError("gif");
    EGifSetGifVersion(g, true);
    // A frame keeps its offset; bounds reaching below zero (a pixmap of negative size) start
    // at the screen's corner instead.
    const ImageRect b = pic.bounds();
    const int put = EGifPutScreenDesc(
        g, std::max(b.min.x, 0) + pic.width(), std::max(b.min.y, 0) + pic.height(), bits, 0, map);
    GifFreeMapObject(map);
    if (put == GIF_ERROR) throwGifError(g->Error);
    if (transparent < 0) return;
    GraphicsControlBlock gcb {DISPOSAL_UNSPECIFIED, false, 0, transparent};
    GifByteType ext[4];
    const size_t len = EGifGCBToExtension(&gcb, ext);
    if (EGifPutExtension(g, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(len), ext) == GIF_ERROR)
        throwGifError(g->Error);
}

} // namespace

// An extension is read block by block and kept no further than its graphic control fields, so
// a file's comments and application data take no memory however long they run.
Ref<Image> decodeGif(PictureInput& in, bool cells) {
    int err = 0;
    GifInput input {&in};
    GifFileType* g = DGifOpen(&input, readGifInput, &err);
    if (!g) throwDecodeError(input, err);
    GifCloser closer {g, true};
    int transparent = -1;
    for (;;) {
        GifRecordType type;
        if (DGifGetRecordType(g, &type) == GIF_ERROR) throwDecodeError(g);
        if (type == IMAGE_DESC_RECORD_TYPE) return readFrame(g, in, transparent, cells);
        if (type == TERMINATE_RECORD_TYPE) throw ImageError("gif: no image");
        if (type == EXTENSION_RECORD_TYPE) {
            int code = 0;
            GifByteType* ext = nullptr;
            if (DGifGetExtension(g, &code, &ext) == GIF_ERROR) throwDecodeError(g);
            transparent = transparentOf(g, code, ext, transparent);
        }
    }
}

// A palette picture is written from its own rows; any other is dithered a row at a time.
void encodeGif(PictureRows& pic, PictureOutput& out) {
    if (pic.width() >= 65536 || pic.height() >= 65536)
        throw ImageError("gif: image is too large to encode");
    if (pic.width() <= 0 || pic.height() <= 0) throw ImageError("gif: empty image");
    const bool dither = pic.model() != ColorModel::Palette || pic.palette().empty();
    const std::span<const ColorFields> palette
        = dither ? std::span<const ColorFields>(rgbvPalette()) : pic.palette();
    const int32_t most = dither ? 0 : pic.highestIndex();
    int err = 0;
    GifFileType* g = EGifOpen(&out, writeGifOutput, &err);
    if (!g) throwGifError(err);
    GifCloser closer {g, false};
    putScreen(g, pic, palette, most);
    const ImageRect b = pic.bounds();
    if (EGifPutImageDesc(g, std::max(b.min.x, 0), std::max(b.min.y, 0), pic.width(), pic.height(),
            false, nullptr)
        == GIF_ERROR)
        throwGifError(g->Error);
    // giflib writes into the line it is given (it masks each index), so it gets a copy.
    std::vector<GifByteType> line(static_cast<size_t>(pic.width()));
    std::unique_ptr<RgbvDither> ditherer;
    if (dither) ditherer = std::make_unique<RgbvDither>(pic.width());
    for (int32_t y = b.min.y; y < b.max.y; y++) {
        if (ditherer)
            ditherer->row(pic, y, line.data());
        else
            std::copy_n(pic.row(y), line.size(), line.data());
        if (EGifPutLine(g, line.data(), pic.width()) == GIF_ERROR) throwGifError(g->Error);
    }
    closer.g = nullptr;
    if (EGifCloseFile(g, &err) == GIF_ERROR) throwGifError(err);
}

} // namespace orvek::graphics
