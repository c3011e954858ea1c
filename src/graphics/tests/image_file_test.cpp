// Picture files judged by tools of their own: what our encoder writes is checked by pngcheck
// and ImageMagick, and what ImageMagick writes is read back by our decoder. Fixtures are made
// at test time in a fresh directory.
#include "graphics/blit.h"
#include "graphics/image_codecs.h"
#include "graphics/image_file.h"
#include "graphics/mat2i4.h"
#include "graphics/minipaint.h"
#include "graphics/palette.h"
#include "graphics/pixmap.h"
#include "graphics/tests/peak_memory.h"
#include "graphics/tests/shell_command.h"
#include "kernel/tests/test_support.h"

#include <array>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <jpeglib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvek::graphics {
namespace {

namespace fs = std::filesystem;
using orvek::testing::faultOf;

// Runs a shell command and gives its standard output, failing the test on a non-zero status.
std::string run(const std::string& cmd) {
    int status = 0;
    std::string out = commandOutput(cmd, &status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << out;
    return out;
}

// Our straight colours of a picture, as R, G, B, A bytes row by row.
std::string straightBytes(const Image& img) {
    std::string out;
    const Ref<Mat2C> mat = mat2cFromImage(img);
    for (const ColorFields& f : mat->cells())
        out += std::string {char(f.r), char(f.g), char(f.b), char(f.a)};
    return out;
}

// Every pixel of the file as ImageMagick reads it, straight and 8 bits deep, against ours.
void expectToolsAgree(const std::string& file, const Image& img, int tolerance) {
    const std::string theirs = run("convert " + file + " -depth 8 rgba:-");
    const std::string ours = straightBytes(img);
    ASSERT_EQ(theirs.size(), ours.size()) << file;
    for (size_t i = 0; i < ours.size(); i++) {
        EXPECT_LE(std::abs(int(uint8_t(theirs[i])) - int(uint8_t(ours[i]))), tolerance)
            << file << " byte " << i;
    }
}

// A PNG signature and header chunk of the given width, height, depth and colour type, then the
// bytes of a Python expression (empty for none).
void writePngHeader(const std::string& file, const std::string& fields, const std::string& tail) {
    run("python3 -c 'import struct,sys,zlib; "
        "h=b\"IHDR\"+struct.pack(\">IIBBBBB\","
        + fields
        + ",0,0,0); "
          "sys.stdout.buffer.write(b\"\\x89PNG\\r\\n\\x1a\\n\"+struct.pack(\">I\",13)+h+struct."
          "pack("
          "\">I\",zlib.crc32(h))"
        + tail + ")' > " + file);
}

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::testing::requireRuntime();
        dir_ = fs::temp_directory_path() / ("orvek-img-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    // A 64×48 pixmap: opaque columns of changing colour, with one translucent pixel when asked.
    static Ref<Pixmap> sample(bool translucent) {
        auto p = Pixmap::make(48, 64);
        for (int32_t r = 0; r < 48; r++) {
            for (int32_t c = 0; c < 64; c++)
                p->put(r, c, newColor(c * 4, r * 5, 200, 255));
        }
        if (translucent) p->put(1, 2, newColor(255, 0, 0, 128));
        return p;
    }

    fs::path dir_;
};

TEST_F(ImageFiles, OurPngsPassTheToolsAndKeepTheirPixels) {
    for (const bool translucent : {false, true}) {
        auto p = sample(translucent);
        const std::string file = path(translucent ? "t.png" : "o.png");
        writeImageFile(file, encodeImage(*imageOfPixmap(*p), ImageFormat::Png, 0));
        run("pngcheck -q " + file);
        EXPECT_EQ(
            run("identify -format '%[png:IHDR.color-type-orig]' " + file), translucent ? "6" : "2");
        // ImageMagick's straight RGBA bytes equal our own reading of the same file, and the
        // pixmap read back directly is within 1 of both (it truncates by the 8-bit rule).
        auto loaded = loadImageFile(file);
        expectToolsAgree(file, *loaded, 0);
        const std::string fromFile = straightBytes(*loaded);
        std::string direct;
        const Ref<Mat2C> read = p->toMat2C();
        for (const ColorFields& f : read->cells())
            direct += std::string {char(f.r), char(f.g), char(f.b), char(f.a)};
        ASSERT_EQ(direct.size(), fromFile.size());
        for (size_t i = 0; i < direct.size(); i++)
            EXPECT_LE(std::abs(int(uint8_t(direct[i])) - int(uint8_t(fromFile[i]))), 1) << i;
    }
    const std::string txt = run("convert " + path("t.png") + "[1x1+2+1] txt:-");
    EXPECT_NE(txt.find("(255,0,0,128)"), std::string::npos) << txt;
}

TEST_F(ImageFiles, FixturesOfOtherToolsKeepTheirModels) {
    struct Case {
        const char* name;
        const char* make;
        ColorModel model;
    };
    const Case cases[] = {
        {"pal.png", "-size 4x3 xc:red -fill '#00f8' -draw 'point 1 1' -type PaletteAlpha",
            ColorModel::Palette},
        {"gray.png", "-size 4x3 gradient: -type Grayscale -depth 8", ColorModel::Gray},
        {"rgba16.png",
            "-size 4x3 gradient:'#ff000080-#00ff00ff' -depth 16 PNG64:", ColorModel::NRGBA16},
        {"rgb.png", "-size 4x3 gradient:red-blue -depth 8 PNG24:", ColorModel::RGBA},
        {"rgba.png", "-size 4x3 gradient:'#ff000080-#0000ff40' -depth 8 PNG32:", ColorModel::NRGBA},
    };
    for (const Case& c : cases) {
        std::string source = c.make;
        const size_t prefix = source.rfind(' ');
        std::string out = path(c.name);
        if (source.back() == ':') {
            out = source.substr(prefix + 1) + out;
            source.resize(prefix);
        }
        run("convert " + source + " " + out);
        auto img = loadImageFile(path(c.name));
        EXPECT_EQ(modelName(img->model), modelName(c.model)) << c.name;
        expectToolsAgree(path(c.name), *img, 1);
    }
    // A palette picture saved again keeps its palette.
    auto pal = loadImageFile(path("pal.png"));
    writeImageFile(path("pal2.png"), encodeImage(*pal, ImageFormat::Png, 0));
    EXPECT_EQ(run("identify -format '%[png:IHDR.color-type-orig]' " + path("pal2.png")), "3");
}

TEST_F(ImageFiles, JpegQualityIsClampedAndTheToolsReadIt) {
    auto img = imageOfPixmap(*sample(true));
    std::string bytes[5];
    const int32_t qualities[] = {0, 1, 75, 100, 150};
    for (size_t i = 0; i < 5; i++) {
        bytes[i] = encodeImage(*img, ImageFormat::Jpeg, qualities[i]);
        const std::string file = path("q" + std::to_string(i) + ".jpg");
        writeImageFile(file, bytes[i]);
        run("djpeg " + file + " > /dev/null");
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    EXPECT_EQ(bytes[3], bytes[4]);
    EXPECT_NE(bytes[1], bytes[2]);
    EXPECT_EQ(run("identify -format %Q " + path("q2.jpg")), "75");
    EXPECT_EQ(run("identify -format %wx%h " + path("q2.jpg")), "64x48");
    // The codec's own limit is 65,500 pixels a side: the sides it refuses below the format's
    // 65,536 are told apart from those the format itself cannot hold.
    struct Side {
        int32_t side;
        const char* fault;
    };
    const Side sides[] = {
        {65501, "jpeg: a side of 65501 pixels is past the encoder's limit of 65500"},
        {65535, "jpeg: a side of 65535 pixels is past the encoder's limit of 65500"},
        {65536, "jpeg: image is too large to encode"},
    };
    for (const Side& s : sides) {
        const Image wide(ColorModel::Gray, ImageRect {{0, 0}, {s.side, 1}});
        const Image high(ColorModel::Gray, ImageRect {{0, 0}, {1, s.side}});
        for (const Image* big : {&wide, &high}) {
            std::string text;
            try {
                (void)encodeImage(*big, ImageFormat::Jpeg, 75);
            } catch (const ImageError& e) {
                text = e.what();
            }
            EXPECT_EQ(text, s.fault) << s.side;
        }
    }
    const Image widest(ColorModel::Gray, ImageRect {{0, 0}, {65500, 1}});
    EXPECT_FALSE(encodeImage(widest, ImageFormat::Jpeg, 75).empty());
}

// A 16×8 CMYK file written through the codec library itself (the tool writes YCCK only): inks
// that ramp across and down, stored inverted under the Adobe marker as its writers do.
void writeCmykJpeg(const std::string& file) {
    jpeg_compress_struct c {};
    jpeg_error_mgr e {};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    jpeg_stdio_dest(&c, f);
    c.image_width = 16;
    c.image_height = 8;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_CMYK);
    jpeg_set_quality(&c, 95, TRUE);
    jpeg_start_compress(&c, TRUE);
    std::array<JSAMPLE, 64> row {};
    while (c.next_scanline < c.image_height) {
        const int y = static_cast<int>(c.next_scanline);
        for (int x = 0; x < 16; x++) {
            const int inks[] = {x * 16, y * 30, 255 - x * 16, 40};
            for (int k = 0; k < 4; k++)
                row[static_cast<size_t>(x * 4 + k)] = static_cast<JSAMPLE>(255 - inks[k]);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::fclose(f);
}

TEST_F(ImageFiles, JpegFixturesLoadInTheirModelsWithinTwo) {
    struct Case {
        const char* name;
        const char* make;
        ColorModel model;
    };
    const Case cases[] = {
        {"c.jpg", "-size 16x8 gradient:red-blue -quality 90", ColorModel::YCbCr},
        {"g.jpg", "-size 16x8 gradient: -colorspace Gray -quality 90", ColorModel::Gray},
        // The tool stores CMYK as YCCK; both kinds of ink file read as RGB.
        {"ycck.jpg", "-size 16x8 gradient:red-blue -colorspace CMYK -quality 95",
            ColorModel::YCbCr},
        {"cmyk.jpg", nullptr, ColorModel::YCbCr},
    };
    for (const Case& c : cases) {
        if (!c.make) {
            writeCmykJpeg(path(c.name));
        } else {
            run(std::string("convert ") + c.make + " " + path(c.name));
        }
        auto img = loadImageFile(path(c.name));
        EXPECT_EQ(modelName(img->model), modelName(c.model)) << c.name;
        expectToolsAgree(path(c.name), *img, 2);
    }
}

TEST_F(ImageFiles, GifsHoldOneFrameAndKeepTheirPalettes) {
    // Ours: one image, dithered onto the 256-colour palette, that the tools read back.
    writeImageFile(path("s.gif"), encodeImage(*imageOfPixmap(*sample(true)), ImageFormat::Gif, 0));
    const std::string text = run("giftext " + path("s.gif"));
    EXPECT_NE(text.find("Image #1:"), std::string::npos) << text;
    EXPECT_EQ(text.find("Image #2:"), std::string::npos) << text;
    EXPECT_EQ(run("identify -format '%w %h %k' " + path("s.gif")).substr(0, 5), "64 48");
    auto ours = loadImageFile(path("s.gif"));
    EXPECT_EQ(ours->model, ColorModel::Palette);
    EXPECT_EQ(ours->palette.size(), 256u);
    expectToolsAgree(path("s.gif"), *ours, 0);
    // Theirs: the first of two frames, and a first frame set off from the screen's corner.
    run("convert -size 5x4 xc:red -size 5x4 xc:blue -delay 10 " + path("two.gif"));
    run("convert -size 4x3 xc:lime -page 9x8+2+3 " + path("off.gif"));
    auto two = loadImageFile(path("two.gif"));
    EXPECT_EQ(modelName(two->model), "Palette");
    expectToolsAgree(path("two.gif") + "[0]", *two, 0);
    auto off = loadImageFile(path("off.gif"));
    EXPECT_EQ(off->bounds, (ImageRect {{2, 3}, {6, 6}}));
    expectToolsAgree(path("off.gif"), *off, 0);
    // A palette picture saved again keeps its palette, its offset and its picture.
    writeImageFile(path("off2.gif"), encodeImage(*off, ImageFormat::Gif, 0));
    auto again = loadImageFile(path("off2.gif"));
    EXPECT_EQ(again->palette, off->palette);
    EXPECT_EQ(again->bounds, off->bounds);
    EXPECT_EQ(again->pix, off->pix);
    const Image wide(ColorModel::RGBA, ImageRect {{0, 0}, {1, 65536}});
    std::string fault;
    try {
        (void)encodeImage(wide, ImageFormat::Gif, 0);
    } catch (const ImageError& e) {
        fault = e.what();
    }
    EXPECT_EQ(fault, "gif: image is too large to encode");
}

// A pixel whose index is past the palette reads as opaque black, and is saved so: the PNG
// encoder once refused it, the GIF one folded it onto another colour, in the picture as well.
TEST_F(ImageFiles, AnIndexPastThePaletteIsSavedAsOpaqueBlack) {
    Image img(ColorModel::Palette, ImageRect {{0, 0}, {3, 1}});
    img.palette = {newColor(255, 0, 0, 255), newColor(0, 255, 0, 255), newColor(0, 0, 255, 255),
        newColor(9, 9, 9, 255)};
    img.pix = {0, 5, 1};
    const std::string want = straightBytes(img);
    ASSERT_EQ(want.substr(4, 4), std::string("\0\0\0\xff", 4));
    for (ImageFormat format : {ImageFormat::Png, ImageFormat::Gif}) {
        writeImageFile(path("past"), encodeImage(img, format, 0));
        EXPECT_EQ(img.pix[1], 5) << int(format);
        EXPECT_EQ(straightBytes(*loadImageFile(path("past"))), want) << int(format);
    }
}

TEST_F(ImageFiles, BadFilesAreRefusedWithTheirTexts) {
    std::ofstream(path("text.png")) << "hello, this is text\n";
    run("convert -size 8x8 xc:red " + path("full.png"));
    run("head -c 60 " + path("full.png") + " > " + path("cut.png"));
    // A header of 100000×100000 with nothing after it: refused before anything is allocated.
    writePngHeader(path("huge.png"), "100000,100000,8,6", "");
    // Inputs that never end or are larger than memory: only their first bytes are read.
    fs::create_symlink("/dev/zero", path("zero.png"));
    run("truncate -s 3G " + path("sparse.gif"));
    struct Case {
        std::string file, text;
    };
    const Case cases[] = {
        {"missing.png", "open " + path("missing.png") + ": No such file or directory"},
        {"text.png", "image: unknown format"},
        {"huge.png", "png: 100000×100000 is too large"},
        {"zero.png", "image: unknown format"},
        {"sparse.gif", "image: unknown format"},
    };
    for (const Case& c : cases) {
        std::string text;
        try {
            (void)loadImageFile(path(c.file));
        } catch (const ImageError& e) {
            text = e.what();
        }
        EXPECT_EQ(text, c.text) << c.file;
    }
    EXPECT_THROW((void)loadImageFile(path("cut.png")), ImageError);
    EXPECT_EQ(faultOf([&] { writeImageFile(path("no/such/dir.png"), "x"); }),
        "open " + path("no/such/dir.png") + ": No such file or directory");
}

// A picture arriving through a FIFO whose writer stays open is decoded once its last part has
// come: the decoder asks for nothing past the picture, so no end of input is waited for.
TEST_F(ImageFiles, APictureIsReadNoFurtherThanItsDecoderNeeds) {
    run("convert -size 6x5 gradient:red-blue " + path("p.png"));
    run("convert -size 6x5 gradient:red-blue " + path("p.jpg"));
    run("convert -size 6x5 gradient:red-blue " + path("p.gif"));
    std::ofstream(path("p.txt")) << "no picture here, and more to come";
    const std::string fifo = path("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* file;
        const char* fault;
    };
    const Case cases[]
        = {{"p.png", ""}, {"p.jpg", ""}, {"p.gif", ""}, {"p.txt", "image: unknown format"}};
    for (const Case& c : cases) {
        // Opened for reading and writing, the FIFO has a writer that never closes it.
        const int fd = ::open(fifo.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        std::ifstream in(path(c.file), std::ios::binary);
        const std::string bytes {std::istreambuf_iterator<char>(in), {}};
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
        std::string fault;
        try {
            auto img = loadImageFile(fifo);
            EXPECT_EQ(img->width(), 6) << c.file;
            EXPECT_EQ(img->height(), 5) << c.file;
        } catch (const ImageError& e) {
            fault = e.what();
        }
        EXPECT_EQ(fault, c.fault) << c.file;
        ::close(fd);
    }
}

// A header that claims a part of gigabytes, in a file of a few bytes, is refused without
// taking that memory.
TEST_F(ImageFiles, ClaimedChunkLengthsTakeNoMemoryBeyondTheirBound) {
    // A valid 1×1 header, then a text chunk that says it holds 0x7FFFFFF0 bytes.
    writePngHeader(path("long-text.png"), "1,1,8,2", "+struct.pack(\">I\",0x7FFFFFF0)+b\"tEXt\"");
    ASSERT_EQ(fs::file_size(path("long-text.png")), 41u);
    std::string fault;
    const int64_t growth = peakGrowthOf([&] {
        try {
            (void)loadImageFile(path("long-text.png"));
        } catch (const ImageError& e) {
            fault = e.what();
        }
    });
    EXPECT_EQ(fault.rfind("png: ", 0), 0u) << fault;
    if (growth < 0) GTEST_SKIP() << "the peak of resident memory cannot be reset here";
    EXPECT_LT(growth, int64_t {64} << 20);
}

// A colour matrix loaded from a PNG of 8-bit colour is decoded into its own cells: the colours
// must be those of the picture read first and turned into a matrix after, for every alpha and
// component (the 16-bit round trip loses a step for some pairs), in rows longer than the pieces
// the conversion works in, interlaced or not, and for the models that still go through a
// picture.
TEST_F(ImageFiles, AColourMatrixFromAPngHasItsPicturesColours) {
    // 300×256 straight RGBA: pixel (x, y) has alpha y and components x, 255 − x and x ^ 0x55
    // (cut to a byte), so every pair of alpha and component occurs.
    std::ofstream(path("every.py")) << R"(import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
raw = b"".join(b"\0" + bytes(v for x in range(300)
    for v in (x % 256, 255 - x % 256, (x ^ 0x55) % 256, y)) for y in range(256))
sys.stdout.buffer.write(b"\x89PNG\r\n\x1a\n"
    + chunk(b"IHDR", struct.pack(">IIBBBBB", 300, 256, 8, 6, 0, 0, 0))
    + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))
)";
    run("python3 " + path("every.py") + " > " + path("every.png"));
    run("convert " + path("every.png") + " -interlace PNG " + path("interlaced.png"));
    run("convert -size 40x7 gradient:red-blue -depth 8 PNG24:" + path("rgb.png"));
    run("convert -size 40x7 gradient:'#ff000080-#0000ff40' -depth 8 -interlace PNG PNG32:"
        + path("rgba-interlaced.png"));
    run("convert -size 4x3 xc:red -fill '#00f8' -draw 'point 1 1' -type PaletteAlpha "
        + path("pal.png"));
    for (const char* name :
        {"every.png", "interlaced.png", "rgb.png", "rgba-interlaced.png", "pal.png"}) {
        const Ref<Mat2C> direct = loadMat2CFile(path(name));
        const Ref<Mat2C> viaPicture = mat2cFromImage(*loadImageFile(path(name)));
        ASSERT_EQ(direct->shape.rows, viaPicture->shape.rows) << name;
        ASSERT_EQ(direct->shape.cols, viaPicture->shape.cols) << name;
        const auto a = direct->cells();
        const auto b = viaPicture->cells();
        EXPECT_TRUE(std::equal(a.begin(), a.end(), b.begin(), b.end())) << name;
    }
    EXPECT_EQ(loadMat2CFile(path("every.png"))->shape.cols, 300);
}

TEST_F(ImageFiles, AnEnlargedBlitEqualsTheToolsOwnEnlargement) {
    // A circle and a text drawn in the web palette's colour 5 on a 32×32 nibble matrix.
    auto mat = Mat2i4::make(32, 32);
    std::array<ColorFields, kWebColorCount> web;
    for (int32_t i = 0; i < kWebColorCount; i++)
        web[static_cast<size_t>(i)] = webColorFields(i);
    auto src = newBlitSrc(
        BlitSrcKind::Index4, Value::of(mat), Value::of(newPalette4FromSlice(web, 255)));
    auto mp = Minipaint::make(src);
    mp->ink = 5;
    MiniCanvas canvas(*mp, nullptr);
    canvas.drawCircle(16, 16, 10, 5);
    canvas.print("Hi");
    auto save = [&](int32_t cellPx, const std::string& name) {
        auto p = Pixmap::make(32 * cellPx, 32 * cellPx);
        p->params()->setCellPx(cellPx);
        blitInner(*p, src.get(), p->params().get(), 0, 0);
        writeImageFile(path(name), encodeImage(*imageOfPixmap(*p), ImageFormat::Png, 0));
    };
    save(4, "big.png");
    save(1, "small.png");
    run("convert " + path("small.png") + " -sample 400% " + path("sampled.png"));
    EXPECT_EQ(
        run("compare -metric AE " + path("big.png") + " " + path("sampled.png") + " null:"), "0");
    // The circle's top cell, (16, 6), is the web palette's red.
    const std::string txt = run("convert " + path("big.png") + "[1x1+64+24] txt:-");
    EXPECT_NE(txt.find("(255,0,0"), std::string::npos) << txt;
}

} // namespace
} // namespace orvek::graphics
