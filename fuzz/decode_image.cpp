// One picture decoder over the input as a whole file: the target's build names it
// (ORVEK_FUZZ_DECODER: decodePng, decodeJpeg or decodeGif). A file it refuses is an ImageError.
// The PNG target decodes each input twice: into a picture, and into a colour matrix's cells.
// The input reaches the decoder in reads of a few kilobytes, as a file's blocks would.
#include "graphics/image_codecs.h"
#include "kernel/error.h"
#include "memory_source.h"

#include <cstdint>
#include <string_view>

// Whether the target's decoder is the PNG one, told by its name: g++ does not compare the
// addresses of two functions at compile time.
#define ORVEK_FUZZ_NAME(x) ORVEK_FUZZ_QUOTE(x)
#define ORVEK_FUZZ_QUOTE(x) #x
constexpr bool kDecodesPng = std::string_view(ORVEK_FUZZ_NAME(ORVEK_FUZZ_DECODER)) == "decodePng";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvek::graphics;
    {
        orvek::fuzz::MemorySource src(data, size);
        PictureInput in(src);
        try {
            (void)ORVEK_FUZZ_DECODER(in);
        } catch (const ImageError&) { }
    }
    if constexpr (kDecodesPng) {
        orvek::fuzz::MemorySource src(data, size);
        PictureInput in(src);
        try {
            (void)decodePngPicture(in, true);
        } catch (const ImageError&) {
        } catch (const orvek::Fault&) {
            // A header of more cells than a matrix may hold is the language's fault, raised
            // as NewMat2CFromFile raises it.
        }
    }
    return 0;
}
