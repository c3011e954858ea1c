// One picture decoder over the input as a whole file: the target's build names it
// (ORVEK_FUZZ_DECODER: decodePng, decodeJpeg or decodeGif). A file it refuses is an ImageError.
// The PNG target decodes each input twice: into a picture, and into a colour matrix's cells.
// The input reaches the decoder in reads of a few kilobytes, as a file's blocks would.
#include "graphics/image_codecs.h"
#include "text/buffered_io.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

class InputSource final : public orvek::ByteSource {
public:
    InputSource(const uint8_t* data, size_t size)
        : data_(data)
        , size_(size) { }
    orvek::IoResult read(char* buf, size_t len) override {
        const size_t n = std::min({len, size_ - at_, size_t {4096}});
        if (n == 0) return {0, len != 0, nullptr};
        std::memcpy(buf, data_ + at_, n);
        at_ += n;
        return {n, false, nullptr};
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

} // namespace

// Whether the target's decoder is the PNG one, told by its name: g++ does not compare the
// addresses of two functions at compile time.
#define ORVEK_FUZZ_NAME(x) ORVEK_FUZZ_QUOTE(x)
#define ORVEK_FUZZ_QUOTE(x) #x
constexpr bool kDecodesPng = std::string_view(ORVEK_FUZZ_NAME(ORVEK_FUZZ_DECODER)) == "decodePng";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvek::graphics;
    {
        InputSource src(data, size);
        PictureInput in(src);
        try {
            (void)ORVEK_FUZZ_DECODER(in);
        } catch (const ImageError&) { }
    }
    if constexpr (kDecodesPng) {
        InputSource src(data, size);
        PictureInput in(src);
        try {
            (void)decodePngPicture(in, true);
        } catch (const ImageError&) { }
    }
    return 0;
}
