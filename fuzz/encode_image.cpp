// Saving a picture and loading it back: a picture of any colour model, size and offset built
// from the input is encoded as PNG, JPEG and GIF, and each file decoded again (an empty one
// may be refused). No encoder may
// change the picture it saves. The PNG must give back every pixel's straight 8-bit colour (16
// bits of grey for a 16-bit grey picture), a palette picture's GIF its palette's colours with
// the first clear entry clear and every other opaque, and every file the picture's size.
#include "graphics/image_codecs.h"
#include "graphics/image_file.h"
#include "memory_source.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace orvek;
using namespace orvek::graphics;

// The input's bytes in order, then zeros.
class Bytes {
public:
    Bytes(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size) { }
    uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    size_t left() const { return size_ - at_; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

[[noreturn]] void fail(const char* what, int x = -1, int y = -1) {
    std::fprintf(stderr, "%s (pixel %d, %d)\n", what, x, y);
    std::abort();
}

Ref<Image> build(Bytes& in) {
    const auto model = static_cast<ColorModel>(in.next() % 8);
    const int32_t w = in.next() % 33;
    const int32_t h = in.next() % 33;
    const int32_t x0 = static_cast<int8_t>(in.next()) / 8;
    const int32_t y0 = static_cast<int8_t>(in.next()) / 8;
    auto img = makeRef<Image>(model, ImageRect {{x0, y0}, {x0 + w, y0 + h}});
    if (model == ColorModel::Palette) {
        const size_t n = in.next();
        for (size_t i = 0; i < n; i++) {
            const uint8_t r = in.next(), g = in.next(), b = in.next(), a = in.next();
            img->palette.push_back(newColorInternal(r, g, b, a));
        }
    }
    // The pixels repeat what is left of the input.
    std::vector<uint8_t> rest;
    while (in.left())
        rest.push_back(in.next());
    for (size_t i = 0; i < img->pix.size(); i++)
        img->pix[i] = rest.empty() ? 0 : rest[i % rest.size()];
    return img;
}

Ref<Image> load(const std::string& file, const char* codec) {
    orvek::fuzz::MemorySource src(file.data(), file.size());
    PictureInput in(src);
    try {
        if (codec[0] == 'p') return decodePng(in);
        if (codec[0] == 'j') return decodeJpeg(in);
        return decodeGif(in);
    } catch (const ImageError& e) {
        std::fprintf(stderr, "%s: %s\n", codec, e.what());
        fail("a saved picture does not load");
    }
}

void sameSize(const Image& img, const Image& back) {
    if (back.width() != img.width() || back.height() != img.height())
        fail("the loaded picture's size differs");
}

// The straight colour a pixel reads as; any colour of a clear pixel is the same.
ColorFields seen(const Image& img, int32_t x, int32_t y) {
    ColorFields c = straightFrom16(img.at16(x, y));
    if (c.a == 0) return ColorFields {};
    return {c.r, c.g, c.b, c.a, 0, 0, 0, 0};
}

// A PNG of 8-bit colour holds each pixel's straight colour (seen), which the picture loaded
// from it keeps as it is; read through the 16-bit rule it could be a step off.
ColorFields stored(const Image& img, int32_t x, int32_t y) {
    if (img.model != ColorModel::NRGBA) return seen(img, x, y);
    const uint8_t* p = img.row(y) + static_cast<size_t>(x - img.bounds.min.x) * 4;
    if (p[3] == 0) return ColorFields {};
    return {p[0], p[1], p[2], p[3], 0, 0, 0, 0};
}

void differs(const char* what, const ColorFields& want, const ColorFields& got, int x, int y) {
    std::fprintf(stderr, "want %d %d %d %d, got %d %d %d %d\n", want.r, want.g, want.b, want.a,
        got.r, got.g, got.b, got.a);
    fail(what, x, y);
}

void checkPng(const Image& img, const Image& back) {
    sameSize(img, back);
    for (int32_t y = 0; y < img.height(); y++) {
        for (int32_t x = 0; x < img.width(); x++) {
            const int32_t ix = img.bounds.min.x + x, iy = img.bounds.min.y + y;
            const int32_t bx = back.bounds.min.x + x, by = back.bounds.min.y + y;
            if (img.model == ColorModel::Gray16) {
                if (img.at16(ix, iy).r != back.at16(bx, by).r) fail("png: grey differs", x, y);
            } else if (!(seen(img, ix, iy) == stored(back, bx, by))) {
                differs("png: colour differs", seen(img, ix, iy), stored(back, bx, by), x, y);
            }
        }
    }
}

void checkGif(const Image& img, const Image& back) {
    sameSize(img, back);
    if (img.model != ColorModel::Palette || img.palette.empty()) return;
    const size_t n = std::min(img.palette.size(), size_t {256});
    size_t clear = SIZE_MAX;
    for (size_t i = 0; i < n && clear == SIZE_MAX; i++)
        if (img.palette[i].a == 0) clear = i;
    for (int32_t y = 0; y < img.height(); y++) {
        for (int32_t x = 0; x < img.width(); x++) {
            const size_t index = img.row(img.bounds.min.y + y)[x];
            ColorFields want {0, 0, 0, 255, 0, 0, 0, 0};
            if (index == clear) {
                want = {};
            } else if (index < n) {
                const ColorFields& c = img.palette[index];
                want = {c.r, c.g, c.b, 255, 0, 0, 0, 0};
            }
            const ColorFields got = seen(back, back.bounds.min.x + x, back.bounds.min.y + y);
            if (!(got == want)) differs("gif: colour differs", want, got, x, y);
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 6) return 0;
    Bytes in(data, size);
    const int32_t quality = in.next() - 20;
    Ref<Image> img = build(in);
    const auto pixels = img->pix;
    const bool empty = img->width() == 0 || img->height() == 0;
    struct Codec {
        const char* name;
        void (*check)(const Image&, const Image&);
    };
    const Codec codecs[] = {{"png", checkPng}, {"jpeg", sameSize}, {"gif", checkGif}};
    for (const Codec& codec : codecs) {
        std::string file;
        try {
            const ImageFormat format = codec.name[0] == 'p' ? ImageFormat::Png
                : codec.name[0] == 'j'                      ? ImageFormat::Jpeg
                                                            : ImageFormat::Gif;
            file = encodeImage(*img, format, quality);
        } catch (const ImageError& e) {
            if (empty) continue;
            std::fprintf(stderr, "%s: %s\n", codec.name, e.what());
            fail("a picture does not save");
        }
        if (img->pix != pixels) fail("the encoder changed the picture");
        if (empty) continue;
        codec.check(*img, *load(file, codec.name));
    }
    return 0;
}
