// One picture decoder over the input as a whole file: the target's build names it
// (ORVEK_FUZZ_DECODER: decodePng, decodeJpeg or decodeGif). A file it refuses is an ImageError.
#include "graphics/image_codecs.h"

#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        (void)orvek::graphics::ORVEK_FUZZ_DECODER(
            std::string_view(reinterpret_cast<const char*>(data), size));
    } catch (const orvek::graphics::ImageError&) { }
    return 0;
}
