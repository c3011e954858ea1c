// The picture codecs: each decodes a file from a stream, pulling its bytes only as far as the
// picture needs, into a picture that keeps the file's colour model, or encodes a picture into
// memory. A failure is an ImageError carrying the codec's text; nothing of a failed encode is
// kept.
#pragma once

#include "graphics/image.h"
#include "graphics/mat2c.h"
#include "text/buffered_io.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvek::graphics {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A picture within the cap whose pixels the process could not get: a fault of the load, not a
// damaged file ("<codec>: out of memory for a %d×%d picture").
class PictureMemoryError : public ImageError {
public:
    PictureMemoryError(std::string_view codec, uint32_t width, uint32_t height);
};

// The picture with its pixels, or null when they cannot be allocated; the decoders that
// report errors by a long jump allocate through this, so no exception crosses the codec.
Ref<Image> allocatePicture(ColorModel model, ImageRect bounds) noexcept;

// Whether a header's picture, at the widest model's 8 bytes a pixel, stays within the library's
// memory cap; a decoder refuses one that does not ("<codec>: %d×%d is too large") before
// anything is allocated.
bool pictureWithinCap(uint32_t width, uint32_t height) noexcept;

// The most one ancillary part of a file (a text chunk, an embedded profile) may take while a
// decoder holds it; a larger one is refused or skipped, never allocated.
inline constexpr size_t kMaxAncillaryBytes = size_t {4} << 20;

// A picture file as the decoders pull it, in blocks of a bounded size: an endless or huge input
// costs no more memory than the picture it holds. A read error ends the input early and is kept
// for the caller, whose text then stands for the decoder's complaint about the missing bytes.
class PictureInput {
public:
    explicit PictureInput(ByteSource& src)
        : src_(src) { }
    // Up to n bytes into out; fewer only at the end of the input or after a read error.
    size_t read(void* out, size_t n);
    // Between 1 and n bytes, as many as one read brings, or 0 at the end of the input: for a
    // decoder that takes what comes, so a stream still open after the picture is not waited on.
    size_t readSome(void* out, size_t n);
    // The next n bytes, left for the reads that follow; fewer at the end of the input.
    std::string_view peek(size_t n);
    const Error& error() const noexcept { return error_; }

private:
    // One read of the source appended to the buffer; false when it brought nothing.
    bool fill();
    ByteSource& src_;
    std::string buf_;
    size_t at_ = 0;
    bool ended_ = false;
    Error error_;
};

// A decoded picture, or with cells asked for and a PNG of 8-bit colour, the colour matrix it
// was read into, each row straight into the matrix's own cells (Mat2CFromImage's colours).
struct DecodedPicture {
    Ref<Image> image;
    Ref<Mat2C> cells;
};

Ref<Image> decodePng(PictureInput& in);
DecodedPicture decodePngPicture(PictureInput& in, bool cells);
std::string encodePng(const Image& img);
Ref<Image> decodeJpeg(PictureInput& in);
// Quality is clamped to 1..100; more than 65,500 pixels on a side (the codec's limit) fail to
// encode.
std::string encodeJpeg(const Image& img, int32_t quality);
// The first frame, with its offset and its transparent entry.
Ref<Image> decodeGif(PictureInput& in);
// One frame; 65536 pixels or more on a side fail to encode.
std::string encodeGif(const Image& img);

} // namespace orvek::graphics
