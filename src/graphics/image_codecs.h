// The picture codecs: each decodes a whole file held in memory into a picture that keeps the
// file's colour model, or encodes a picture into memory. A failure is an ImageError carrying
// the codec's text; nothing of a failed encode is kept.
#pragma once

#include "graphics/image.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace orvek::graphics {

class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whether a header's picture, at the widest model's 8 bytes a pixel, stays within the library's
// memory cap; a decoder refuses one that does not ("<codec>: %d×%d is too large") before
// anything is allocated.
bool pictureWithinCap(uint32_t width, uint32_t height) noexcept;

Ref<Image> decodePng(std::string_view bytes);
std::string encodePng(const Image& img);
Ref<Image> decodeJpeg(std::string_view bytes);
// Quality is clamped to 1..100; 65536 pixels or more on a side fail to encode.
std::string encodeJpeg(const Image& img, int32_t quality);
// The first frame, with its offset and its transparent entry.
Ref<Image> decodeGif(std::string_view bytes);
// One frame; 65536 pixels or more on a side fail to encode.
std::string encodeGif(const Image& img);

} // namespace orvek::graphics
