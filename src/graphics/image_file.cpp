// Loading and saving pictures: the format signatures, the conversions between pictures and
// the library's rasters, and the file writes of the saves.
#include "graphics/image_file.h"

#include "graphics/graphics_memory.h"
#include "graphics/image_codecs.h"
#include "graphics/pixmap.h"
#include "kernel/error.h"
#include "kernel/format.h"
#include "text/buffered_io.h"
#include "text/file.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <new>

namespace orvek::graphics {

namespace {

// The blocks a picture file is read in: large enough that a big picture takes few reads.
constexpr size_t kPictureBlock = 65536;

// substr clamps to what is there, so a file shorter than the signature compares unequal instead of
// being read past its end.
bool startsWith(std::string_view bytes, std::string_view sig) {
    return bytes.substr(0, sig.size()) == sig;
}

// peek leaves the signature in the buffer, so the chosen decoder reads the file from its first
// byte. head points into that buffer and must not be used once a decoder has begun reading. An
// empty file gives an empty head, which matches no signature and ends as an unknown format.
DecodedPicture decodeByFormat(PictureInput& in, bool cells) {
    const std::string_view head = in.peek(8);
    if (startsWith(head, "\x89PNG\r\n\x1a\n")) return decodePngPicture(in, cells);
    if (startsWith(head, "\xff\xd8")) return {decodeJpeg(in, cells), nullptr};
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a"))
        return {decodeGif(in, cells), nullptr};
    throw ImageError("image: unknown format");
}

// Through the streams' own descriptor layer, so a path holding a NUL byte is refused rather
// than cut short to name another file, and a FIFO that no writer opens is left by a break.
DecodedPicture loadPictureFile(const std::string& path, bool cells) {
    Outcome<std::unique_ptr<FdFile>> opened = FdFile::open(path, O_RDONLY);
    if (!opened) throw ImageError(opened.error()->text());
    PictureInput in(*opened.value(), opened.value()->regularFileSize());
    try {
        DecodedPicture pic = decodeByFormat(in, cells);
        // Checked after a success too: the JPEG source turns the end of input into an
        // end-of-picture marker, so a read error part way can still yield a picture, with its
        // missing rows grey.
        if (in.error()) throw ImageError(in.error()->text());
        return pic;
    } catch (const ImageError&) {
        // The decoder only saw the input end; the read error says why.
        if (in.error()) throw ImageError(in.error()->text());
        throw;
    }
}

// A picture's bytes on their way into the file they replace.
class FileOutput final : public PictureOutput {
public:
    explicit FileOutput(FileReplacement& file) noexcept
        : file_(file) { }
    bool write(const void* data, size_t n) noexcept override { return file_.write(data, n); }

private:
    FileReplacement& file_;
};

} // namespace

PictureMemoryError::PictureMemoryError(std::string_view codec, uint32_t width, uint32_t height)
    : ImageError(
        format("%s: out of memory for a %d×%d picture", codec, int64_t {width}, int64_t {height})) {
}

PictureMemoryError::PictureMemoryError(std::string_view codec)
    : ImageError(format("%s: out of memory", codec)) { }

// tooManyCells is tested first because decodeJpeg can set it together with storeRefused, and the
// matrix's fault must win. requireCellCount takes rows before columns, hence height before width.
void CodecFailure::raise(std::string_view codec) const {
    if (tooManyCells)
        requireCellCount("Mat2", static_cast<int32_t>(height), static_cast<int32_t>(width));
    if (outOfMemory) throw PictureMemoryError(codec, width, height);
    if (storeRefused) throw PictureMemoryError(codec);
    throw ImageError(message);
}

// Catching here keeps the exception out of the codec library's frames; the codec sees a refused
// write, and failed_ lets encodePictureBytes tell lack of memory from an encoder's own failure.
bool StringOutput::write(const void* data, size_t n) noexcept {
    try {
        out_.append(static_cast<const char*>(data), n);
        return true;
    } catch (const std::bad_alloc&) {
        failed_ = true;
        return false;
    }
}

std::string pictureTooLarge(std::string_view codec, uint32_t width, uint32_t height) {
    return format("%s: %d×%d is too large", codec, int64_t {width}, int64_t {height});
}

Ref<Image> allocatePicture(ColorModel model, ImageRect bounds) noexcept {
    try {
        return makeRef<Image>(model, bounds);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Refills only once the buffer is used up, so a long read holds no more than a block at a time:
// 100000 bytes from an empty buffer, with full reads, are copied as 65536 and then 34464.
size_t PictureInput::read(void* out, size_t n) {
    auto* dst = static_cast<char*>(out);
    size_t done = 0;
    while (done < n) {
        if (at_ == buf_.size() && !fill()) break;
        const size_t k = std::min(n - done, buf_.size() - at_);
        std::memcpy(dst + done, buf_.data() + at_, k);
        at_ += k;
        done += k;
    }
    return done;
}

size_t PictureInput::readSome(void* out, size_t n) {
    // Bytes left over from a peek are handed out first, without touching the source, even if they
    // are fewer than n.
    if (at_ == buf_.size() && !fill()) return 0;
    const size_t k = std::min(n, buf_.size() - at_);
    std::memcpy(out, buf_.data() + at_, k);
    at_ += k;
    return k;
}

// The view lies in buf_ and is good only until the next fill, which moves the unread bytes and may
// reallocate them.
std::string_view PictureInput::peek(size_t n) {
    while (buf_.size() - at_ < n && fill()) { }
    return std::string_view(buf_).substr(at_, n);
}

bool PictureInput::holds(uint64_t n) {
    if (size_ >= 0) return n <= static_cast<uint64_t>(size_);
    // The position in the whole input, since n counts from its start and not from the unread
    // bytes. With 40 bytes consumed, n = 100 needs 60 more; n = 30 needs none and holds at once.
    const uint64_t start = dropped_ + at_;
    const uint64_t ahead = n > start ? std::min(n - start, kMaxLookAhead) : 0;
    return peek(static_cast<size_t>(ahead)).size() == ahead;
}

bool PictureInput::fill() {
    if (ended_ || error_) return false;
    // Drops the consumed bytes and moves the unread ones to the front. dropped_ takes over at_
    // before at_ is cleared, so their sum, the position holds relies on, does not change.
    buf_.erase(0, at_);
    dropped_ += at_;
    at_ = 0;
    const size_t had = buf_.size();
    buf_.resize(had + kPictureBlock);
    const IoResult r = src_.read(buf_.data() + had, kPictureBlock);
    // Cuts the block back to what arrived. Bytes that come along with an error are still served;
    // the error stops the next fill.
    buf_.resize(had + r.n);
    if (r.err) error_ = r.err;
    if (r.n == 0) ended_ = true;
    return r.n > 0;
}

Ref<Image> loadImageFile(const std::string& path) {
    return loadPictureFile(path, false).image;
}

Ref<Mat2C> loadMat2CFile(const std::string& path) {
    DecodedPicture pic = loadPictureFile(path, true);
    return pic.cells ? pic.cells : mat2cFromImage(*pic.image);
}

// Cells are filled row by row from the picture's own bounds, which need not start at zero: for a
// GIF frame at (10, 5), cell 0 is the pixel (10, 5).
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
    const ShareHold held(src.storeLock());
    uint8_t* out = img->pix.data();
    // Each pixel is packed with alpha in the top byte, then red, green and blue: 0x80402010 is
    // written as 40 20 10 80 in hex.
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
    // Held until the return, so the cells are read under the matrix's store lock; the picture is
    // allocated before it is taken.
    const ShareHold held(m.storeLock());
    uint8_t* out = img->pix.data();
    for (const ColorFields& c : m.cells()) {
        *out++ = c.rp;
        *out++ = c.gp;
        *out++ = c.bp;
        *out++ = c.ap;
    }
    return img;
}

void encodePicture(PictureRows& pic, ImageFormat format, int32_t quality, PictureOutput& out) {
    if (format == ImageFormat::Jpeg) return encodeJpeg(pic, quality, out);
    if (format == ImageFormat::Gif) return encodeGif(pic, out);
    encodePng(pic, out);
}

std::string encodePictureBytes(PictureRows& pic, ImageFormat format, int32_t quality) {
    // Indexed by ImageFormat, so the order must follow the enum's: Png, Jpeg, Gif.
    static constexpr std::string_view kCodecs[] = {"png", "jpeg", "gif"};
    std::string bytes;
    StringOutput out(bytes);
    try {
        encodePicture(pic, format, quality, out);
    } catch (const ImageError&) {
        if (out.failed()) throw PictureMemoryError(kCodecs[static_cast<size_t>(format)]);
        throw;
    }
    return bytes;
}

std::string encodeImage(const Image& img, ImageFormat format, int32_t quality) {
    PictureRows pic(img);
    return encodePictureBytes(pic, format, quality);
}

void savePictureFile(
    const std::string& path, PictureRows& pic, ImageFormat format, int32_t quality) {
    FileReplacement file(path);
    // A file that could not be created is reported before any row is encoded.
    if (file.error()) raise(file.error());
    FileOutput out(file);
    try {
        encodePicture(pic, format, quality, out);
    } catch (const ImageError&) {
        // The encoder only saw its output refuse; the file's error says why.
        if (file.error()) raise(file.error());
        throw;
    }
    // Reached only when the whole picture has been encoded; any earlier throw skips the commit,
    // and with it the replacement of the old file.
    if (Error e = file.commit()) raise(e);
}

void writeImageFile(const std::string& path, std::string_view bytes) {
    FileReplacement file(path);
    if (!file.write(bytes.data(), bytes.size())) raise(file.error());
    if (Error e = file.commit()) raise(e);
}

} // namespace orvek::graphics
