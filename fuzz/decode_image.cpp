// One picture decoder over the input as a whole file: the target's build names it
// (ORVEK_FUZZ_DECODER: decodePng, decodeJpeg or decodeGif). Each input is decoded twice: into a
// picture, and as a picture meant for a colour matrix's cells. A file the decoder refuses is an
// ImageError; a fault of the language escaping either decode is a finding, but for the matrix's
// cell bound ("Mat2: %d×%d is too large") on a header the decoder accepted (the picture's own
// decode then succeeded or ran out of memory). The input reaches the decoder in reads of a few
// kilobytes, as a file's blocks would.
#include "graphics/image_codecs.h"
#include "kernel/error.h"
#include "memory_source.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

// Whether the target's decoder is the PNG one, told by its name: g++ does not compare the
// addresses of two functions at compile time.
#define ORVEK_FUZZ_NAME(x) ORVEK_FUZZ_QUOTE(x)
#define ORVEK_FUZZ_QUOTE(x) #x
constexpr bool kDecodesPng = std::string_view(ORVEK_FUZZ_NAME(ORVEK_FUZZ_DECODER)) == "decodePng";

namespace {

using namespace orvek::graphics;

enum class Outcome { Decoded, OutOfMemory, Refused };

// A template, so the call the other codecs' build leaves out is never looked at.
template <class In> void decodeWith(In& in, bool cells) {
    if constexpr (kDecodesPng)
        (void)decodePngPicture(in, cells);
    else
        (void)ORVEK_FUZZ_DECODER(in, cells);
}

// Whether the fault is the matrix maker's for a picture of more cells than a matrix holds.
bool isCellBound(const std::string& message) {
    unsigned rows = 0, cols = 0;
    int end = -1;
    return std::sscanf(message.c_str(), "Mat2: %u×%u is too large%n", &rows, &cols, &end) == 2
        && end == static_cast<int>(message.size());
}

[[noreturn]] void finding(const orvek::Fault& f, bool cells) {
    std::fprintf(stderr, "a fault escaped the %s decode: %s\n", cells ? "cells'" : "picture's",
        f.message().c_str());
    std::abort();
}

Outcome decode(const uint8_t* data, size_t size, bool cells) {
    orvek::fuzz::MemorySource src(data, size);
    PictureInput in(src);
    try {
        decodeWith(in, cells);
    } catch (const PictureMemoryError&) {
        return Outcome::OutOfMemory;
    } catch (const ImageError&) {
        return Outcome::Refused;
    }
    return Outcome::Decoded;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Outcome picture = Outcome::Refused;
    try {
        picture = decode(data, size, false);
    } catch (const orvek::Fault& f) {
        finding(f, false);
    }
    try {
        (void)decode(data, size, true);
    } catch (const orvek::Fault& f) {
        if (picture == Outcome::Refused || !isCellBound(f.message())) finding(f, true);
    }
    return 0;
}
