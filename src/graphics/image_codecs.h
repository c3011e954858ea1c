// The picture codecs: each decodes a file from a stream, pulling its bytes only as far as the
// picture needs, into a picture that keeps the file's colour model, or encodes a picture row by
// row into an output. A failure is an ImageError carrying the codec's text.
#pragma once

#include "graphics/image.h"
#include "graphics/mat2c.h"
#include "graphics/picture_rows.h"
#include "text/buffered_io.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvek::graphics {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An allocation of a codec that the process could not get: the pixels of a picture its file
// could fill ("<codec>: out of memory for a %d×%d picture") or any store the codec's library
// asked for ("<codec>: out of memory"). A fault of memory, not a damaged file: the language
// reports it as every failed allocation, "out of memory".
class PictureMemoryError : public ImageError {
public:
    PictureMemoryError(std::string_view codec, uint32_t width, uint32_t height);
    explicit PictureMemoryError(std::string_view codec);
};

// What a codec whose library reports errors by a long jump keeps of its failure, to throw once
// the library is left.
struct CodecFailure {
    // The library's text, after the codec's name.
    char message[256] = {};
    // Set when the picture's pixels could not be allocated, with its size.
    bool outOfMemory = false;
    uint32_t width = 0, height = 0;
    // Set when any other store of the library could not be had.
    bool storeRefused = false;
    // Set when an accepted header holds more cells than a colour matrix may, with its size.
    bool tooManyCells = false;
    // Whether the picture is meant for a colour matrix.
    bool cells = false;

    // The matrix maker's fault for too many cells; else a PictureMemoryError, for the pixels or
    // for another store; else the ImageError of the message.
    [[noreturn]] void raise(std::string_view codec) const;
};

// The picture with its pixels, or null when they cannot be allocated; the decoders that
// report errors by a long jump allocate through this, so no exception crosses the codec.
Ref<Image> allocatePicture(ColorModel model, ImageRect bounds) noexcept;

// "<codec>: %d×%d is too large": the text of a header that its file could not fill even at
// its format's largest compression ratio, which a decoder refuses before it allocates.
std::string pictureTooLarge(std::string_view codec, uint32_t width, uint32_t height);

// The most one ancillary part of a file (a text chunk, an embedded profile) may take while a
// decoder holds it; a larger one is refused or skipped, never allocated.
inline constexpr size_t kMaxAncillaryBytes = size_t {4} << 20;

// A picture file as the decoders pull it, in blocks of a bounded size: an endless or huge input
// costs no more memory than the picture it holds. A read error ends the input early and is kept
// for the caller, whose text then stands for the decoder's complaint about the missing bytes.
class PictureInput {
public:
    // size is the input's length when it is known (a regular file), else -1.
    explicit PictureInput(ByteSource& src, int64_t size = -1)
        : src_(src)
        , size_(size) { }
    // Up to n bytes into out; fewer only at the end of the input or after a read error.
    size_t read(void* out, size_t n);
    // Between 1 and n bytes, as many as one read brings, or 0 at the end of the input: for a
    // decoder that takes what comes, so a stream still open after the picture is not waited on.
    size_t readSome(void* out, size_t n);
    // The next n bytes, left for the reads that follow; fewer at the end of the input.
    std::string_view peek(size_t n);
    // Whether the input holds at least n bytes from its start. An input of known length
    // answers from it; another is read ahead, its bytes kept for the reads that follow, but
    // no further than kMaxLookAhead bytes, past which it counts as holding them: so an input
    // that never ends costs no more than that. Only a PNG of more than 16 GB could need more.
    bool holds(uint64_t n);
    const Error& error() const noexcept { return error_; }

    static constexpr uint64_t kMaxLookAhead = uint64_t {16} << 20;

private:
    // One read of the source appended to the buffer; false when it brought nothing.
    bool fill();
    ByteSource& src_;
    const int64_t size_;
    std::string buf_;
    size_t at_ = 0;
    // The bytes read and let go before the buffer's first.
    uint64_t dropped_ = 0;
    bool ended_ = false;
    Error error_;
};

// Where an encoder puts its file's bytes as it makes them.
class PictureOutput {
public:
    virtual ~PictureOutput() = default;
    // False after a failed write, which the output keeps for its owner to report.
    virtual bool write(const void* data, size_t n) noexcept = 0;
};

// The bytes appended to a string; a string that cannot grow fails the write, and says so.
class StringOutput final : public PictureOutput {
public:
    explicit StringOutput(std::string& out) noexcept
        : out_(out) { }
    bool write(const void* data, size_t n) noexcept override;
    bool failed() const noexcept { return failed_; }

private:
    std::string& out_;
    bool failed_ = false;
};

// A decoded picture, or with cells asked for and a PNG of 8-bit colour, the colour matrix it
// was read into, each row straight into the matrix's own cells (Mat2CFromImage's colours).
struct DecodedPicture {
    Ref<Image> image;
    Ref<Mat2C> cells;
};

// With cells set the picture is meant for a colour matrix: a header the decoder has accepted
// whose picture has more cells than a matrix may hold faults as the matrix maker does ("Mat2:
// %d×%d is too large"), before any pixel is allocated. A header the decoder refuses is an
// ImageError, whatever its size.
Ref<Image> decodePng(PictureInput& in);
DecodedPicture decodePngPicture(PictureInput& in, bool cells);
Ref<Image> decodeJpeg(PictureInput& in, bool cells = false);
// The first frame, with its offset and its transparent entry.
Ref<Image> decodeGif(PictureInput& in, bool cells = false);

void encodePng(PictureRows& pic, PictureOutput& out);
// Quality is clamped to 1..100; a side of 65,536 pixels or more fails as the format's limit,
// one of 65,501 to 65,535 as the codec's own.
void encodeJpeg(PictureRows& pic, int32_t quality, PictureOutput& out);
// One frame; 65536 pixels or more on a side fail to encode.
void encodeGif(PictureRows& pic, PictureOutput& out);

} // namespace orvek::graphics
