// Loading and saving pictures: the format signatures, the conversions between pictures and
// the library's rasters, and the file writes of the saves.
#include "graphics/image_file.h"

#include "graphics/image_codecs.h"
#include "graphics/pixmap.h"
#include "kernel/error.h"
#include "text/buffered_io.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>

namespace orvek::graphics {

namespace {

constexpr size_t kMaxPictureFile = INT32_MAX;

bool startsWith(std::string_view bytes, std::string_view sig) {
    return bytes.substr(0, sig.size()) == sig;
}

// Through the streams' own descriptor layer, so a path holding a NUL byte is refused rather
// than cut short to name another file, and a FIFO that no writer opens is left by a break.
std::string readWholeFile(const std::string& path) {
    Outcome<std::unique_ptr<FdFile>> opened = FdFile::open(path, O_RDONLY);
    if (!opened) throw ImageError(opened.error()->text());
    FdFile& file = *opened.value();
    // Read straight into a buffer of the file's size: growing one by appends copies a large
    // picture file several times over.
    struct stat st { };
    const bool sized = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    std::string bytes(sized ? static_cast<size_t>(st.st_size) + 1 : 65536, '\0');
    size_t used = 0;
    for (;;) {
        if (used == bytes.size()) bytes.resize(bytes.size() * 2);
        const IoResult r = file.read(bytes.data() + used, bytes.size() - used);
        if (r.err) throw ImageError(r.err->text());
        if (r.eof) break;
        used += r.n;
        // A device that never ends (/dev/zero) stops where a whole-file read of text does.
        if (used > kMaxPictureFile) throw ImageError(sysError("read", path, EFBIG)->text());
    }
    bytes.resize(used);
    return bytes;
}

} // namespace

Ref<Image> loadImageFile(const std::string& path) {
    const std::string bytes = readWholeFile(path);
    if (startsWith(bytes, "\x89PNG\r\n\x1a\n")) return decodePng(bytes);
    if (startsWith(bytes, "\xff\xd8")) return decodeJpeg(bytes);
    if (startsWith(bytes, "GIF87a") || startsWith(bytes, "GIF89a")) return decodeGif(bytes);
    throw ImageError("image: unknown format");
}

Ref<Mat2C> mat2cFromImage(const Image& img) {
    Ref<Mat2C> m = newMat2C(img.height(), img.width());
    auto cells = m->cells();
    size_t i = 0;
    for (int32_t y = img.bounds.min.y; y < img.bounds.max.y; y++) {
        for (int32_t x = img.bounds.min.x; x < img.bounds.max.x; x++)
            cells[i++] = straightFrom16(img.at16(x, y));
    }
    return m;
}

Ref<Image> imageOfPixmap(const Pixmap& p) {
    const RgbaImage& src = p.image();
    auto img = makeRef<Image>(ColorModel::RGBA, src.bounds);
    uint8_t* out = img->pix.data();
    for (const uint32_t px : src.pixels()) {
        *out++ = static_cast<uint8_t>(px >> 16);
        *out++ = static_cast<uint8_t>(px >> 8);
        *out++ = static_cast<uint8_t>(px);
        *out++ = static_cast<uint8_t>(px >> 24);
    }
    return img;
}

Ref<Image> imageOfMat2C(const Mat2C& m) {
    auto img = makeRef<Image>(ColorModel::RGBA, ImageRect {{0, 0}, {m.shape.cols, m.shape.rows}});
    uint8_t* out = img->pix.data();
    for (const ColorFields& c : m.cells()) {
        *out++ = c.rp;
        *out++ = c.gp;
        *out++ = c.bp;
        *out++ = c.ap;
    }
    return img;
}

std::string encodeImage(const Image& img, ImageFormat format, int32_t quality) {
    if (format == ImageFormat::Jpeg) return encodeJpeg(img, quality);
    if (format == ImageFormat::Gif) return encodeGif(img);
    return encodePng(img);
}

void writeImageFile(const std::string& path, std::string_view bytes) {
    Outcome<std::unique_ptr<FdFile>> opened = FdFile::open(path, O_WRONLY | O_CREAT | O_TRUNC);
    if (!opened) raise(opened.error()->text());
    FdFile& file = *opened.value();
    if (const IoResult r = file.write(bytes.data(), bytes.size()); r.err) raise(r.err->text());
    if (Error e = file.close()) raise(e->text());
}

} // namespace orvek::graphics
