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
// After jpeglib.h, whose types it uses.
#include <jerror.h>
#include <memory>
#include <new>
#include <vector>

namespace orvek::graphics {

namespace {

// The library's error manager first, as the library sees it.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
    // A refused store is a failed allocation, or a file's coefficients past the memory it was
    // allowed (boundCoefficients).
    CodecFailure failure;
    // Set when the header holds more cells than a colour matrix may, with its size in failure,
    // for a picture meant for one.
    bool pastCells = false;
};

void onJpegError(j_common_ptr cinfo) {
    auto* err = reinterpret_cast<JpegError*>(cinfo->err);
    const int code = cinfo->err->msg_code;
    if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE)
        err->failure.storeRefused = true;
    char text[JMSG_LENGTH_MAX] = {};
    (*cinfo->err->format_message)(cinfo, text);
    std::snprintf(err->failure.message, sizeof err->failure.message, "jpeg: %s", text);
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
// as far as it goes, with the rest of its rows grey. A store the input could not get for its
// bytes is the library's own failure of memory, so no exception crosses its frames.
boolean fillSource(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<InputSource*>(cinfo->src);
    size_t n = 0;
    bool refused = false;
    try {
        n = src->in->readSome(src->block, sizeof src->block);
    } catch (const std::bad_alloc&) {
        refused = true;
    }
    if (refused) ERREXIT(cinfo, JERR_OUT_OF_MEMORY);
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

// A file of several scans keeps its coefficients for the whole picture, two bytes a sample, in
// arrays that jpeg_start_decompress makes and fills from every scan. Where the system cannot
// give them now (allocatable, which asks it only past 64 MiB), or they are for a picture too
// large for the colour matrix it is meant for, the library's bound on its memory is set below
// them: it refuses them before it reads a scan (it has no backing store to spill to), rather
// than with a failed allocation or a block that fails as it is touched.
void boundCoefficients(jpeg_decompress_struct& cinfo, bool pastCells) {
    if (!jpeg_has_multiple_scans(&cinfo)) return;
    const auto roundUp = [](uint64_t n, int m) { return (n + m - 1) / m * m; };
    uint64_t blocks = 0;
    for (int c = 0; c < cinfo.num_components; c++) {
        const jpeg_component_info& comp = cinfo.comp_info[c];
        blocks += roundUp(comp.width_in_blocks, comp.h_samp_factor)
            * roundUp(comp.height_in_blocks, comp.v_samp_factor);
    }
    if (pastCells || !allocatable(blocks, sizeof(JBLOCK))) cinfo.mem->max_memory_to_use = 1;
}

// A picture meant for a colour matrix meets the matrix's cell bound once the library has taken
// the header and its tables (jpeg_start_decompress), so a damaged file is the decoder's own
// refusal whatever size it claims.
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
        std::snprintf(err.failure.message, sizeof err.failure.message, "jpeg: %u×%u is too large",
            cinfo.image_width, cinfo.image_height);
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    err.pastCells = err.failure.cells
        && !cellCountFits(
            static_cast<int32_t>(cinfo.image_height), static_cast<int32_t>(cinfo.image_width));
    if (err.pastCells)
        err.failure.width = cinfo.image_width, err.failure.height = cinfo.image_height;
    const bool gray = cinfo.num_components == 1;
    const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
    if (!gray && cinfo.num_components != 3 && !cmyk) {
        std::snprintf(
            err.failure.message, sizeof err.failure.message, "jpeg: unsupported color space");
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    // The library turns YCCK into CMYK; the ink amounts become RGB here, row by row.
    cinfo.out_color_space = gray ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
    boundCoefficients(cinfo, err.pastCells);
    jpeg_start_decompress(&cinfo);
    if (err.pastCells) {
        err.failure.tooManyCells = true;
        jpeg_destroy_decompress(&cinfo);
        return false;
    }
    out = allocatePicture(gray ? ColorModel::Gray : ColorModel::YCbCr,
        ImageRect {{0, 0},
            {static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height)}});
    if (!out) {
        err.failure.outOfMemory = true;
        err.failure.width = cinfo.output_width, err.failure.height = cinfo.output_height;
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

// A destination manager that hands the file to the output a block at a time.
struct OutputDestination {
    jpeg_destination_mgr mgr;
    PictureOutput* out;
    JOCTET block[65536];
};

void startDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<OutputDestination*>(cinfo->dest);
    dst->mgr.next_output_byte = dst->block;
    dst->mgr.free_in_buffer = sizeof dst->block;
}

boolean emptyDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<OutputDestination*>(cinfo->dest);
    if (!dst->out->write(dst->block, sizeof dst->block)) ERREXIT(cinfo, JERR_FILE_WRITE);
    startDestination(cinfo);
    return TRUE;
}

void termDestination(j_compress_ptr cinfo) {
    auto* dst = reinterpret_cast<OutputDestination*>(cinfo->dest);
    if (!dst->out->write(dst->block, sizeof dst->block - dst->mgr.free_in_buffer))
        ERREXIT(cinfo, JERR_FILE_WRITE);
}

// What the encoder takes: the picture and, for any but a grey one, a buffer for a row of RGB
// from the premultiplied components, made before libjpeg is entered.
struct JpegPlan {
    PictureRows* pic = nullptr;
    bool gray = false;
    int quality = 75;
    uint8_t* rgb = nullptr;
};

JSAMPROW planRow(const JpegPlan& plan, int32_t y) noexcept {
    const uint8_t* row = plan.pic->row(y);
    if (plan.gray) return const_cast<JSAMPROW>(row);
    uint8_t* p = plan.rgb;
    for (int32_t x = 0; x < plan.pic->width(); x++) {
        const Rgba16 c = plan.pic->at16(row, x);
        *p++ = static_cast<uint8_t>(c.r >> 8);
        *p++ = static_cast<uint8_t>(c.g >> 8);
        *p++ = static_cast<uint8_t>(c.b >> 8);
    }
    return plan.rgb;
}

bool writeJpeg(JpegError& err, const JpegPlan& plan, OutputDestination& dst) {
    jpeg_compress_struct cinfo {};
    cinfo.err = jpeg_std_error(&err.mgr);
    err.mgr.error_exit = onJpegError;
    err.mgr.emit_message = onMessage;
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    dst.mgr.init_destination = startDestination;
    dst.mgr.empty_output_buffer = emptyDestination;
    dst.mgr.term_destination = termDestination;
    cinfo.dest = &dst.mgr;
    cinfo.image_width = static_cast<JDIMENSION>(plan.pic->width());
    cinfo.image_height = static_cast<JDIMENSION>(plan.pic->height());
    cinfo.input_components = plan.gray ? 1 : 3;
    cinfo.in_color_space = plan.gray ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, plan.quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row
            = planRow(plan, plan.pic->bounds().min.y + static_cast<int32_t>(cinfo.next_scanline));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

} // namespace

Ref<Image> decodeJpeg(PictureInput& in, bool cells) {
    JpegError err;
    err.failure.cells = cells;
    auto src = std::make_unique<InputSource>();
    src->in = &in;
    Ref<Image> out;
    if (readJpeg(err, *src, out)) return out;
    // The coefficients of a picture too large for its matrix are refused as a store
    // (boundCoefficients): that refusal is the matrix's fault.
    if (err.pastCells && err.failure.storeRefused) err.failure.tooManyCells = true;
    err.failure.raise("jpeg");
}

void encodeJpeg(PictureRows& pic, int32_t quality, PictureOutput& out) {
    // The format holds sides below 65,536 pixels, the codec only up to its own limit of
    // 65,500: a side between the two is refused in words of its own, so it is not taken for
    // one the format cannot hold.
    const int32_t side = std::max(pic.width(), pic.height());
    if (side >= 65536) throw ImageError("jpeg: image is too large to encode");
    if (side > JPEG_MAX_DIMENSION)
        throw ImageError(format("jpeg: a side of %d pixels is past the encoder's limit of %d", side,
            JPEG_MAX_DIMENSION));
    JpegPlan plan;
    plan.pic = &pic;
    plan.quality = std::clamp(quality, 1, 100);
    plan.gray = pic.model() == ColorModel::Gray;
    std::vector<uint8_t> rgb;
    if (!plan.gray) {
        rgb.resize(static_cast<size_t>(std::max(pic.width(), 0)) * 3);
        plan.rgb = rgb.data();
    }
    JpegError err;
    auto dst = std::make_unique<OutputDestination>();
    dst->out = &out;
    if (writeJpeg(err, plan, *dst)) return;
    err.failure.raise("jpeg");
}

} // namespace orvek::graphics
