// Pictures in files and streams: loading recognises the format by its first bytes; a save
// encodes in memory first and only then creates or truncates the file, so an encoder failure
// leaves an existing file as it was.
#pragma once

#include "graphics/image.h"
#include "graphics/mat2c.h"

#include <string>
#include <string_view>

namespace orvek::graphics {

class Pixmap;

enum class ImageFormat : uint8_t { Png, Jpeg, Gif };

// newImageFromFile: the picture, or an ImageError with the text to throw ("open %s: %s" naming
// the path, a read error's text, "image: unknown format", or the decoder's own); a
// PictureMemoryError when the pixels could not be allocated. The file is read only as far as
// its decoder asks, so an endless input costs no more than the picture in its first bytes.
Ref<Image> loadImageFile(const std::string& path);
// NewMat2CFromFile: loadImageFile's picture as Mat2CFromImage makes it, with its errors; a PNG
// of 8-bit colour is decoded straight into the matrix's cells.
Ref<Mat2C> loadMat2CFile(const std::string& path);
// Mat2CFromImage: straight colours by the 16-bit rule; an empty picture faults as NewMat2C.
Ref<Mat2C> mat2cFromImage(const Image& img);
// The premultiplied 8-bit view of a pixmap or a colour matrix, as the encoders read it.
Ref<Image> imageOfPixmap(const Pixmap& p);
Ref<Image> imageOfMat2C(const Mat2C& m);

// The encoded bytes, or an ImageError with the encoder's text; quality is used by JPEG only.
std::string encodeImage(const Image& img, ImageFormat format, int32_t quality);
// Writes the bytes to the file, created with 0666 less the umask or truncated; a failure to
// create, write or close faults naming the path.
void writeImageFile(const std::string& path, std::string_view bytes);

} // namespace orvek::graphics
