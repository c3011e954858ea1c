// Pictures just past 2^25 pixels, the size of a small camera's, made compressible on the fly in
// a fresh directory so that they cost little: each codec loads one and a colour matrix takes
// an RGBA one. A header that its file could not fill is refused before anything is allocated,
// and a picture larger than the machine's memory is a fault of memory, not an abort.
#include "graphics/image_codecs.h"
#include "graphics/image_file.h"
#include "graphics/tests/shell_command.h"
#include "kernel/tests/test_support.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace orvek::graphics {
namespace {

namespace fs = std::filesystem;

// A PNG of w × h pixels of one colour type and depth, all zero but the last pixel, whose
// samples are all 200, compressed row by row at a zlib level (9 packs it as tightly as zlib
// can). With the level 0, only the signature, the header and the header of a pixel chunk that
// claims 2^31 − 1 bytes.
const char* const kFlatPng = R"(import struct, sys, zlib
w, h, depth, ctype, channels, level = map(int, sys.argv[1:7])
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
out = sys.stdout.buffer
out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0)))
if not level:
    out.write(struct.pack(">I", 0x7FFFFFFF) + b"IDAT")
    sys.exit(0)
z = zlib.compressobj(level)
row = b"\0" + bytes(w * channels)
parts = [z.compress(row) for _ in range(h - 1)]
last = bytearray(row)
last[-channels:] = bytes([200] * channels)
parts += [z.compress(bytes(last)), z.flush()]
out.write(chunk(b"IDAT", b"".join(parts)) + chunk(b"IEND", b""))
)";

class LargePictures : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::testing::requireRuntime();
        dir_ = fs::temp_directory_path() / ("orvek-large-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
        std::ofstream(path("flat.py")) << kFlatPng;
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }

    void run(const std::string& cmd) const {
        int status = 0;
        const std::string out = commandOutput(cmd, &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << cmd << "\n" << out;
    }
    void flatPng(const std::string& name, const std::string& fields) const {
        run("python3 " + path("flat.py") + " " + fields + " > " + path(name));
    }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The text a load fails with, or "" when it succeeds.
    std::string loadFault(const std::string& name) const {
        try {
            (void)loadImageFile(path(name));
        } catch (const ImageError& e) {
            return e.what();
        }
        return "";
    }

    fs::path dir_;
};

TEST_F(LargePictures, EachCodecLoadsOnePastTwoToTheTwentyFivePixels) {
    // 8193 × 4096, 65500 × 513 and 65535 × 513 pixels: each just past 2^25.
    flatPng("gray.png", "8193 4096 8 0 1 9");
    Image gray(ColorModel::Gray, ImageRect {{0, 0}, {65500, 513}});
    std::memset(gray.pix.data(), 128, gray.pix.size());
    write("gray.jpg", encodeImage(gray, ImageFormat::Jpeg, 75));
    Image indexed(ColorModel::Palette, ImageRect {{0, 0}, {65535, 513}});
    indexed.palette = {newColorInternal(0, 0, 0, 255), newColorInternal(255, 0, 0, 255)};
    indexed.pix.back() = 1;
    write("pal.gif", encodeImage(indexed, ImageFormat::Gif, 0));
    struct Case {
        const char* file;
        ColorModel model;
        int32_t width, height;
        uint8_t last;
    };
    const Case cases[] = {
        {"gray.png", ColorModel::Gray, 8193, 4096, 200},
        {"gray.jpg", ColorModel::Gray, 65500, 513, 128},
        {"pal.gif", ColorModel::Palette, 65535, 513, 1},
    };
    for (const Case& c : cases) {
        Ref<Image> img;
        ASSERT_NO_THROW(img = loadImageFile(path(c.file))) << c.file;
        EXPECT_EQ(img->model, c.model) << c.file;
        EXPECT_EQ(img->width(), c.width) << c.file;
        EXPECT_EQ(img->height(), c.height) << c.file;
        EXPECT_EQ(img->pix.back(), c.last) << c.file;
    }
}

TEST_F(LargePictures, AColourMatrixTakesAnRgbaPngPastTwoToTheTwentyFive) {
    flatPng("rgba.png", "8193 4096 8 6 4 1");
    Ref<Mat2C> m;
    ASSERT_NO_THROW(m = loadMat2CFile(path("rgba.png")));
    EXPECT_EQ(m->shape.rows, 4096);
    EXPECT_EQ(m->shape.cols, 8193);
    EXPECT_EQ(m->cells().front(), ColorFields {});
    EXPECT_EQ(m->cells().back(), newColorInternal(200, 200, 200, 200));
}

// Each file claims a picture that would fit in memory, but holds less than its format could
// pack the picture into: refused by the header, before its pixels are allocated or decoded.
TEST_F(LargePictures, AHeaderItsFileCouldNotFillIsRefused) {
    flatPng("gray.png", "8193 4096 8 0 1 9");
    const std::string png = read("gray.png");
    write("cut.png", png.substr(0, png.size() / 2));
    // A JPEG of 16 × 16 whose frame header is made to claim 20000 × 20000.
    Image small(ColorModel::Gray, ImageRect {{0, 0}, {16, 16}});
    std::string jpeg = encodeImage(small, ImageFormat::Jpeg, 75);
    const size_t sof = jpeg.find("\xff\xc0");
    ASSERT_NE(sof, std::string::npos);
    jpeg.replace(sof + 5, 4, "\x4e\x20\x4e\x20");
    write("claim.jpg", jpeg);
    // A GIF whose screen and frame claim 20000 × 20000, with a few bytes of pixels.
    static constexpr char kClaimGif[] = "GIF89a\x20\x4e\x20\x4e\x80\0\0\0\0\0\xff\xff\xff"
                                        ",\0\0\0\0\x20\x4e\x20\x4e\0\x02\x02\x44\x01\0;";
    write("claim.gif", std::string(kClaimGif, sizeof kClaimGif - 1));
    struct Case {
        const char* file;
        const char* fault;
    };
    const Case cases[] = {
        {"cut.png", "png: 8193×4096 is too large"},
        {"claim.jpg", "jpeg: 20000×20000 is too large"},
        {"claim.gif", "gif: 20000×20000 is too large"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loadFault(c.file), c.fault) << c.file;
}

// A sparse file of 20 GB that its format could fill with a picture of 8 TB: the picture is
// refused as more than the machine has, and a colour matrix as more cells than it may hold.
TEST_F(LargePictures, APicturePastTheMachinesMemoryIsAFaultOfMemory) {
    flatPng("vast.png", "1048576 1048576 16 6 8 0");
    run("truncate -s 20G " + path("vast.png"));
    EXPECT_EQ(loadFault("vast.png"), "png: out of memory for a 1048576×1048576 picture");
    EXPECT_EQ(orvek::testing::faultOf([&] { (void)loadMat2CFile(path("vast.png")); }),
        "Mat2: 1048576×1048576 is too large");
}

} // namespace
} // namespace orvek::graphics
