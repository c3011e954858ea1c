// JPEG through libjpeg-turbo: a colour file decodes into the YCbCr model (its pixels converted
// to RGB by the library, a CMYK or YCCK one's inks here), a grey one into Gray; encoding is
// baseline at the clamped quality with the standard tables. libjpeg reports errors by a long jump,
// so the jumping functions hold no object with a destructor between setjmp and the jump.
#include "graphics/graphics_memory.h"
#include "graphics/image_codecs.h"
#include "kernel/format.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
#include <limits>
#include <memory>

namespace orvek::graphics {

namespace {

struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX + 8] = {};
    // Set when the picture's pixels could not be allocated.
    bool outOfMemory = false;
    uint32_t width = 0, height = 0;
};

void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    std::snprintf(err->message, sizeof err->message, "jpeg: %s", text);
    std::longjmp(err->jump, 1);
}

void onMessage(j_common_ptr, int) { }

// A source manager that pulls the file from the input a block at a time.
struct InputSource {
    jpeg_source_mgr mgr;
    PictureInput* in;
    JOCTET block[16384];
};

void startSource(j_decompress_ptr) { }

// At the end of the input the data reads as an end-of-picture marker, so a cut file decodes
// as far as it goes, with the rest of its rows grey.
boolean fillSource(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<InputSource*>(cinfo->src);
    size_t n = src->in->readSome(src->block, sizeof src->block);
    if (n == 0) {
        src->block[0] = 0xFF;
        src->block[1] = JPEG_EOI;
        n = 2;
    }
    src->mgr.next_input_byte = src->block;
    src->mgr.bytes_in_buffer = n;
    return TRUE;
}

void skipSource(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<InputSource*>(cinfo->src);
    while (count > static_cast<long>(src->mgr.bytes_in_buffer)) {
        count -= static_cast<long>(src->mgr.bytes_in_buffer);
        fillSource(cinfo);
    }
    if (count <= 0) return;
    src->mgr.next_input_byte += count;
    src->mgr.bytes_in_buffer -= static_cast<size_t>(count);
}

void endSource(j_decompress_ptr) { }

// Subtractive inks to light: each component is (255 − ink) × (255 − black) / 255. Files with
// the Adobe marker store every ink inverted (255 − ink), as the programs that write them do.
void inksToRgb(const JSAMPLE* inks, JSAMPLE* rgb, JDIMENSION width, bool inverted) {
    for (JDIMENSION x = 0; x < width; x++, inks += 4, rgb += 3) {
        const unsigned flip = inverted ? 0 : 255;
        const unsigned k = inks[3] ^ flip;
        for (int c = 0; c < 3; c++)
            rgb[c] = static_cast<JSAMPLE>(((inks[c] ^ flip) * k + 127) / 255);
    }
}

// The fewest bytes a JPEG of this header can be. Every block of every component is coded in
// some scan of a whole file: with Huffman codes in one bit at least (its DC difference); with
// the arithmetic coder in one decision at least, and the coder puts out a bit at least every
// 32768 decisions (each takes its smallest probability, 1, or more from an interval that is
// renormalised once it has lost 32768).
uint64_t fewestJpegBytes(const jpeg_decompress_struct& cinfo) noexcept {
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; c++) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        blocks += uint64_t {comp.width_in_blocks} * comp.height_in_blocks;
    }
    const uint64_t bits = cinfo.arith_code ? blocks / 32768 : blocks;
    return bits / 8;
}

bool readJpeg(JpegError& err, InputSource& src, Ref<Image>& out) {
    jpeg_decompress_struct cinfo {};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    err.mgr.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    jpeg_create_decompress(&cinfo);
    // A progressive file keeps its coefficients for the whole picture, two bytes a sample, in
    // arrays the library sizes against this bound; a file that wants more than the machine
    // has is refused by it rather than by a failed allocation.
    cinfo.mem->max_memory_to_use = static_cast<long>(
        std::min<uint64_t>(machineMemoryBytes(), std::numeric_limits<long>::max()));
    src.mgr.init_source = startSource;
    src.mgr.fill_input_buffer = fillSource;
    src.mgr.skip_input_data = skipSource;
    src.mgr.resync_to_restart = jpeg_resync_to_restart;
    src.mgr.term_source = endSource;
    src.mgr.next_input_byte = nullptr;
    src.mgr.bytes_in_buffer = 0;
    cinfo.src = &src.mgr;
    jpeg_read_header(&cinfo, TRUE);
    if (!src.in->holds(fewestJpegBytes(cinfo))) {
        std::snprintf(err.message, sizeof err.message, "jpeg: %u×%u is too large",
            cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    const bool gray = cinfo.num_components == 1;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (!gray && cinfo.num_components != 3 && !cmyk) {
        std::snprintf(err.message, sizeof err.message, "jpeg: unsupported color space");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The library turns YCCK into CMYK; the ink amounts become RGB here, row by row.
    cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_start_decompress(&cinfo);
    out = allocatePicture(gray ? ColorModel::Gray : ColorModel::YCbCr,
        ImageRect {{0, 0},
            {static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height)}});
    if (!out) {
        err.outOfMemory = true;
        err.width = cinfo.output_width, err.height = cinfo.output_height;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // Freed with the decompressor, however it ends.
    JSAMPROW inks = cmyk ? (*cinfo.mem->alloc_sarray)(reinterpret_cast<j_common_ptr>(&cinfo),
                        JPOOL_IMAGE, cinfo.output_width * 4, 1)[0]
                         : nullptr;
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = out->row(static_cast<int32_t>(cinfo.output_scanline));
        if (!inks) {
            jpeg_read_scanlines(&cinfo, &row, 1);
            continue;
        }
        jpeg_read_scanlines(&cinfo, &inks, 1);
        inksToRgb(inks, row, cinfo.output_width, cinfo.saw_Adobe_marker);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return true;
}

// The rows the encoder takes: grey bytes, or RGB from the premultiplied components, made
// before libjpeg is entered.
struct JpegPlan {
    uint32_t width = 0, height = 0;
    bool gray = false;
    int quality = 75;
    const uint8_t* rows = nullptr;
    size_t stride = 0;
};

bool writeJpeg(JpegError& err, const JpegPlan& plan, unsigned char*& buf, unsigned long& len) {
    jpeg_compress_struct cinfo {};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    err.mgr.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &buf, &len);
    cinfo.image_width = plan.width;
    cinfo.image_height = plan.height;
    cinfo.input_components = plan.gray ? 1 : 3;
    cinfo.in_color_space = plan.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, plan.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(plan.rows + cinfo.next_scanline * plan.stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

Ref<Image> decodeJpeg(PictureInput& in) {
    JpegError err;
    auto src = std::make_unique<InputSource>();
    src->in = &in;
    Ref<Image> out;
    if (readJpeg(err, *src, out)) return out;
    if (err.outOfMemory) throw PictureMemoryError("jpeg", err.width, err.height);
    throw ImageError(err.message);
}

std::string encodeJpeg(const Image& img, int32_t quality) {
    // The format holds sides below 65,536 pixels, the codec only up to its own limit of
    // 65,500: a side between the two is refused in words of its own, so it is not taken for
    // one the format cannot hold.
    const int32_t side = std::max(img.width(), img.height());
    if (side >= 65536) throw ImageError("jpeg: image is too large to encode");
    if (side > JPEG_MAX_DIMENSION)
        throw ImageError(format("jpeg: a side of %d pixels is past the encoder's limit of %d", side,
            JPEG_MAX_DIMENSION));
    JpegPlan plan;
    plan.width = static_cast<uint32_t>(img.width());
    plan.height = static_cast<uint32_t>(img.height());
    plan.quality = std::clamp(quality, 1, 100);
    plan.gray = img.model == ColorModel::Gray;
    std::vector<uint8_t> rgb;
    if (plan.gray) {
        plan.rows = img.pix.data();
        plan.stride = plan.width;
    } else {
        // Three bytes a pixel may be more than the picture's own: in a 32-bit process the size
        // could wrap into a small one.
        requireAllocatable(uint64_t {plan.width} * plan.height, 3);
        rgb.resize(size_t {plan.width} * plan.height * 3);
        uint8_t* p = rgb.data();
        for (int32_t y = img.bounds.min.y; y < img.bounds.max.y; y++) {
            for (int32_t x = img.bounds.min.x; x < img.bounds.max.x; x++) {
                const Rgba16 c = img.at16(x, y);
                *p++ = static_cast<uint8_t>(c.r >> 8);
                *p++ = static_cast<uint8_t>(c.g >> 8);
                *p++ = static_cast<uint8_t>(c.b >> 8);
            }
        }
        plan.rows = rgb.data();
        plan.stride = size_t {plan.width} * 3;
    }
    JpegError err;
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    const bool ok = writeJpeg(err, plan, buf, len);
    std::string out = ok ? std::string(reinterpret_cast<const char*>(buf), len) : std::string();
    std::free(buf);
    if (!ok) throw ImageError(err.message);
    return out;
}

} // namespace orvek::graphics
