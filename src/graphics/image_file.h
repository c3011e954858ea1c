// Pictures in files and streams: loading recognises the format by its first bytes; a save
// encodes row by row straight into a new file that replaces the old one only once it is whole,
// so a failed save leaves an existing file as it was.
#pragma once

#include "graphics/image.h"
#include "graphics/image_codecs.h"
#include "graphics/mat2c.h"

#include <string>
#include <string_view>

namespace orvek::graphics {

class Pixmap;

enum class ImageFormat : uint8_t { Png, Jpeg, Gif };

// newImageFromFile: the picture, or an ImageError with the text to throw ("open %s: %s" naming
// the path, a read error's text, "image: unknown format", or the decoder's own); a
// PictureMemoryError when a store of the decoder could not be allocated. The file is read only
// as far as its decoder asks, so an endless input costs no more than the picture in its first
// bytes.
Ref<Image> loadImageFile(const std::string& path);
// NewMat2CFromFile: loadImageFile's picture as Mat2CFromImage makes it, with its errors, and
// the matrix maker's fault for a picture of more cells than a matrix holds, found as soon as
// the decoder has accepted its header; a PNG of 8-bit colour is decoded straight into the
// matrix's cells.
Ref<Mat2C> loadMat2CFile(const std::string& path);
// Mat2CFromImage: straight colours by the 16-bit rule; an empty picture faults as NewMat2C.
Ref<Mat2C> mat2cFromImage(const Image& img);
// The premultiplied 8-bit view of a pixmap or a colour matrix, as the encoders read it.
Ref<Image> imageOfPixmap(const Pixmap& p);
Ref<Image> imageOfMat2C(const Mat2C& m);

// The picture encoded into the output, or an ImageError with the encoder's text; quality is
// used by JPEG only.
void encodePicture(PictureRows& pic, ImageFormat format, int32_t quality, PictureOutput& out);
// The encoded bytes of a picture, held whole in memory; bytes that cannot grow are a
// PictureMemoryError.
std::string encodePictureBytes(PictureRows& pic, ImageFormat format, int32_t quality);
std::string encodeImage(const Image& img, ImageFormat format, int32_t quality);
// Encodes the picture straight into the file (FileReplacement, the writer of File.writeBytes),
// in blocks of a bounded size: an encoder's failure is its ImageError, a failure to create,
// write, close or replace the file faults naming the path; either way an existing file is left
// as it was.
void savePictureFile(
    const std::string& path, PictureRows& pic, ImageFormat format, int32_t quality);
// Writes the bytes to the file as savePictureFile writes a picture.
void writeImageFile(const std::string& path, std::string_view bytes);

} // namespace orvek::graphics
