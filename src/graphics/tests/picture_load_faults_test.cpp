// Loads that fail, through every way a picture is loaded: the two language loaders inside
// `try`, the C++ loaders behind them, and each decoder over the bytes, as a picture and as one
// meant for a colour matrix. A file that cannot be decoded is the decoder's error, thrown and
// caught, whatever size its damaged header claims; only a header the decoder accepted meets the
// matrix's cell bound; a store past what the system can give is "out of memory".
#include "frontend/interpret.h"
#include "graphics/image_codecs.h"
#include "graphics/image_file.h"
#include "graphics/mat2i1.h"
#include "graphics/pixmap.h"
#include "graphics/tests/shell_command.h"
#include "kernel/fault_report.h"
#include "kernel/tests/emulation.h"
#include "kernel/tests/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <jpeglib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvek::graphics {
namespace {

namespace fs = std::filesystem;
using orvek::testing::faultOf;

// The PNGs: a header chunk of the given fields (CRC right unless given), cut to a length when
// one is given, then the chunks named; or a valid header whose file is made long enough for its
// picture, with nothing but zeros.
const char* const kPngs = R"(import struct, sys, zlib
def chunk(kind, data, crc=None):
    c = zlib.crc32(kind + data) if crc is None else crc
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", c)
def png(name, w, h, depth, ctype, crc=None, cut=None, rest=b""):
    out = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, ctype, 0, 0, 0), crc)
    out = (out[:cut] if cut else out) + rest
    open(sys.argv[1] + "/" + name, "wb").write(out)
# A valid header and the head of a pixel chunk, in a file made as long as size with zeros.
def sparse(name, w, h, depth, ctype, size):
    png(name, w, h, depth, ctype, rest=struct.pack(">I", 0x7FFFFFFF) + b"IDAT")
    with open(sys.argv[1] + "/" + name, "r+b") as f:
        f.truncate(size)
pixels = chunk(b"IDAT", zlib.compress(b"\0" * 8)) + chunk(b"IEND", b"")
png("depth0.png", 50000, 50000, 0, 6)
png("depth3.png", 65536, 65536, 3, 0)
png("type7.png", 50000, 50000, 8, 7)
png("badcrc.png", 65536, 65536, 0, 0, crc=0)
png("cut.png", 65536, 65536, 0, 7, cut=26)
png("depth0-pixels.png", 50000, 50000, 0, 2, rest=pixels)
png("wide.png", 0x80000000, 1, 8, 0, rest=pixels)
sparse("cells.png", 65536, 65536, 1, 0, 1 << 20)
sparse("gray1.png", 16384, 8192, 1, 0, 1 << 16)
sparse("rgba.png", 4096, 4096, 8, 6, 1 << 17)
)";

// A byte source over a string, a few kilobytes a read.
class StringSource final : public ByteSource {
public:
    explicit StringSource(std::string bytes)
        : bytes_(std::move(bytes)) { }
    IoResult read(char* buf, size_t len) override {
        const size_t n = std::min({len, bytes_.size() - at_, size_t {4096}});
        if (n == 0) return {0, len != 0, nullptr};
        std::memcpy(buf, bytes_.data() + at_, n);
        at_ += n;
        return {n, false, nullptr};
    }

private:
    std::string bytes_;
    size_t at_ = 0;
};

class PictureLoadFaults : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::testing::requireRuntime();
        dir_ = fs::temp_directory_path() / ("orvek-damaged-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    void write(const std::string& name, const std::string& bytes) const {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    std::string read(const std::string& name) const {
        std::ifstream in(path(name), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    void makePngs() const {
        std::ofstream(path("pngs.py")) << kPngs;
        int status = 0;
        const std::string out
            = commandOutput("python3 " + path("pngs.py") + " " + path(""), &status);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
    }

    // What a loader of the language prints when it loads the file inside `try`: "loaded", or
    // the text it caught; a fault that `try` cannot catch gives "fault: " and its text.
    std::string caughtByLanguage(const std::string& loader, const std::string& file) const {
        orvek::testing::LocalRun r;
        const std::string source
            = ": t try \"" + path(file) + "\" " + loader + "^ drop \"loaded\" $ catch $ /try ; t";
        const InterpretResult res = interpretSource(r.task.get(), r.rp.get(), source);
        if (const RunFault* rf = asRunFault(res.error)) return "fault: " + rf->message;
        if (res.error) return "error: " + res.error->text();
        return res.output;
    }

    fs::path dir_;
};

// The text a C++ load or decode throws as an ImageError; "fault: " and the text of a fault of
// the language, "" when it succeeds.
std::string refusalOf(const std::function<void()>& fn) {
    try {
        const std::string fault = faultOf(fn);
        return fault.empty() ? "" : "fault: " + fault;
    } catch (const ImageError& e) {
        return e.what();
    }
}

// The decoder of the file's format over its bytes, as a picture or for a colour matrix.
void decodeBytes(const std::string& bytes, bool cells) {
    StringSource src(bytes);
    PictureInput in(src);
    if (bytes.rfind("\x89PNG", 0) == 0)
        (void)decodePngPicture(in, cells);
    else if (bytes.rfind("\xff\xd8", 0) == 0)
        (void)decodeJpeg(in, cells);
    else
        (void)decodeGif(in, cells);
}

// A 16 × 16 grey JPEG, baseline or progressive, written by the codec library itself.
std::string smallJpeg(bool progressive) {
    jpeg_compress_struct c {};
    jpeg_error_mgr e {};
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    unsigned char* buf = nullptr;
    unsigned long len = 0;
    jpeg_mem_dest(&c, &buf, &len);
    c.image_width = c.image_height = 16;
    c.input_components = 1;
    c.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&c);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    JSAMPLE row[16] = {};
    while (c.next_scanline < c.image_height) {
        JSAMPROW r = row;
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    std::string out(reinterpret_cast<const char*>(buf), len);
    std::free(buf);
    return out;
}

// The small JPEG with bytes of its frame header changed, each placed from the frame's marker:
// 4 is the precision, 5 and 6 the height, 7 and 8 the width.
std::string jpegWithFrame(
    std::initializer_list<std::pair<size_t, char>> bytes, bool progressive = false) {
    std::string jpeg = smallJpeg(progressive);
    const size_t frame = jpeg.find(progressive ? "\xff\xc2" : "\xff\xc0");
    for (const auto& [at, value] : bytes)
        jpeg[frame + at] = value;
    return jpeg;
}

// A side as a JPEG frame header holds it: the high byte, then the low one.
std::pair<char, char> bigEndian(int32_t side) {
    return {static_cast<char>(side >> 8), static_cast<char>(side)};
}

// The small JPEG as a 65500 × 65500 picture, its frame's first component reading the given
// quantisation table, or with a second component, which no colour model takes.
std::string jpegOfMostCells(char table, bool twoComponents) {
    std::string jpeg
        = jpegWithFrame({{5, '\xff'}, {6, '\xdc'}, {7, '\xff'}, {8, '\xdc'}, {12, table}});
    if (!twoComponents) return jpeg;
    const size_t frame = jpeg.find("\xff\xc0");
    jpeg[frame + 3] = 8 + 3 * 2;
    jpeg[frame + 9] = 2;
    jpeg.insert(frame + 13, "\x02\x11\x00", 3);
    return jpeg;
}

TEST_F(PictureLoadFaults, EveryLoaderAndCodecThrowsTheDecodersError) {
    makePngs();
    write("jpeg-cut.jpg", jpegWithFrame({}).substr(0, 30));
    write("jpeg-precision.jpg", jpegWithFrame({{4, 12}}));
    write("jpeg-no-width.jpg", jpegWithFrame({{7, 0}, {8, 0}}));
    static constexpr char kScreenOnly[] = "GIF89a\x10\0\x10\0\x80\0\0";
    write("gif-screen.gif", std::string(kScreenOnly, sizeof kScreenOnly - 1));
    static constexpr char kNoTable[]
        = "GIF89a\x10\0\x10\0\0\0\0,\0\0\0\0\x10\0\x10\0\0\x02\x02\x44\x01\0;";
    write("gif-no-table.gif", std::string(kNoTable, sizeof kNoTable - 1));
    static constexpr char kEmptyFrame[]
        = "GIF89a\x10\0\x10\0\x80\0\0\0\0\0\xff\xff\xff,\0\0\0\0\0\0\x10\0\0\x02\x02\x44\x01\0;";
    write("gif-empty-frame.gif", std::string(kEmptyFrame, sizeof kEmptyFrame - 1));
    // Headers of more cells than a colour matrix holds, in files long enough for their pictures,
    // that the decoders refuse for another reason: that reason is the error, for a matrix too.
    static constexpr char kNoTableMostCells[]
        = "GIF89a\xff\xff\xff\xff\0\0\0,\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x44\x01\0;";
    write("gif-no-table-most-cells.gif",
        std::string(kNoTableMostCells, sizeof kNoTableMostCells - 1));
    fs::resize_file(path("gif-no-table-most-cells.gif"), uint64_t {2} << 20);
    write("jpeg-no-table-most-cells.jpg", jpegOfMostCells(3, false));
    fs::resize_file(path("jpeg-no-table-most-cells.jpg"), uint64_t {9} << 20);
    write("jpeg-two-components-most-cells.jpg", jpegOfMostCells(0, true));
    fs::resize_file(path("jpeg-two-components-most-cells.jpg"), uint64_t {17} << 20);
    struct Case {
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"depth0.png", "png: Invalid IHDR data"},
        {"depth3.png", "png: Invalid IHDR data"},
        {"type7.png", "png: Invalid IHDR data"},
        {"badcrc.png", "png: IHDR: CRC error"},
        {"cut.png", "png: unexpected end of data"},
        {"depth0-pixels.png", "png: Invalid IHDR data"},
        {"wide.png", "png: 2147483648×1 is too large"},
        {"jpeg-cut.jpg", "jpeg: JPEG datastream contains no image"},
        {"jpeg-precision.jpg", "jpeg: Unsupported JPEG data precision 12"},
        {"jpeg-no-width.jpg", "jpeg: Empty JPEG image (DNL not supported)"},
        {"gif-screen.gif", "gif: No screen descriptor detected"},
        {"gif-no-table.gif", "gif: no color table"},
        {"gif-empty-frame.gif", "gif: empty frame"},
        {"gif-no-table-most-cells.gif", "gif: no color table"},
        {"jpeg-no-table-most-cells.jpg", "jpeg: Quantization table 0x03 was not defined"},
        {"jpeg-two-components-most-cells.jpg", "jpeg: unsupported color space"},
    };
    for (const Case& c : cases) {
        const std::string file = path(c.file);
        EXPECT_EQ(refusalOf([&] { (void)loadImageFile(file); }), c.text) << c.file;
        EXPECT_EQ(refusalOf([&] { (void)loadMat2CFile(file); }), c.text) << c.file;
        for (const bool cells : {false, true})
            EXPECT_EQ(refusalOf([&] { decodeBytes(read(c.file), cells); }), c.text) << c.file;
        EXPECT_EQ(caughtByLanguage("Image.newFromFile", c.file), c.text) << c.file;
        EXPECT_EQ(caughtByLanguage("Mat2c.newFromFile", c.file), c.text) << c.file;
    }
}

// Headers the decoders accept, in files long enough to hold their pictures (sparse, so they take
// no room): for a colour matrix, more cells than a matrix may hold are the matrix maker's fault,
// raised before any pixel is allocated.
TEST_F(PictureLoadFaults, AnAcceptedHeaderPastTheCellBoundIsTheMatrixFault) {
    makePngs();
    write("cells.jpg", jpegWithFrame({{5, '\xff'}, {6, '\xdc'}, {7, '\xff'}, {8, '\xdc'}}));
    write("cells-progressive.jpg",
        jpegWithFrame({{5, '\xff'}, {6, '\xdc'}, {7, '\xff'}, {8, '\xdc'}}, true));
    static constexpr char kGif[] = "GIF89a\xff\xff\xff\xff\x80\0\0\0\0\0\xff\xff\xff"
                                   ",\0\0\0\0\xff\xff\xff\xff\0\x02\x02\x44\x01\0;";
    write("cells.gif", std::string(kGif, sizeof kGif - 1));
    struct Case {
        const char* file;
        uint64_t bytes;
        const char* fault;
    };
    const Case cases[] = {
        {"cells.png", 0, "Mat2: 65536×65536 is too large"},
        {"cells.jpg", uint64_t {9} << 20, "Mat2: 65500×65500 is too large"},
        {"cells-progressive.jpg", uint64_t {9} << 20, "Mat2: 65500×65500 is too large"},
        {"cells.gif", uint64_t {2} << 20, "Mat2: 65535×65535 is too large"},
    };
    for (const Case& c : cases) {
        if (c.bytes) fs::resize_file(path(c.file), c.bytes);
        EXPECT_EQ(
            refusalOf([&] { (void)loadMat2CFile(path(c.file)); }), std::string("fault: ") + c.fault)
            << c.file;
        EXPECT_EQ(caughtByLanguage("Mat2c.newFromFile", c.file), std::string("fault: ") + c.fault)
            << c.file;
    }
}

// What a store's request ended in: "" when it was granted, "out of memory" for std::bad_alloc,
// a codec's text for its PictureMemoryError; anything else says what it was.
std::string storeOutcome(const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const PictureMemoryError& e) {
        return e.what();
    } catch (const ImageError& e) {
        return std::string("image error: ") + e.what();
    } catch (const Fault& f) {
        return "fault: " + f.message();
    }
    return "";
}

// The room the data limit leaves past what the process has mapped: less than every store asked
// for below, and more than the small ones the loads make besides.
constexpr rlim_t kRoom = rlim_t {64} << 20;

// In a child process: limits its data to kRoom past what it has mapped, asks for every store,
// and ends with status 0 when each was refused as memory, 1 after writing what was not.
[[noreturn]] void askPastTheDataLimit(const std::function<std::string(const std::string&)>& path) {
    std::ifstream status("/proc/self/status");
    std::string line;
    rlim_t mapped = 0;
    while (std::getline(status, line))
        if (line.rfind("VmData:", 0) == 0) mapped = std::stoull(line.substr(7)) * 1024;
    rlimit lim {};
    ::getrlimit(RLIMIT_DATA, &lim);
    lim.rlim_cur = mapped + kRoom;
    ::setrlimit(RLIMIT_DATA, &lim);
    struct Case {
        const char* what;
        std::function<void()> ask;
        std::string want;
    };
    const Case cases[] = {
        {"pixmap", [] { (void)Pixmap::make(4096, 8192); }, "out of memory"},
        {"colour matrix", [] { (void)newMat2C(4096, 4096); }, "out of memory"},
        {"byte matrix", [] { (void)Mat2<MatElem::U8>::make(8192, 16384); }, "out of memory"},
        {"bit matrix", [] { (void)Mat2i1::make(32768, 32768); }, "out of memory"},
        {"grey PNG", [&] { (void)loadImageFile(path("gray1.png")); },
            "png: out of memory for a 16384×8192 picture"},
        {"grey PNG's cells", [&] { (void)loadMat2CFile(path("gray1.png")); },
            "png: out of memory for a 16384×8192 picture"},
        {"RGBA PNG's cells", [&] { (void)loadMat2CFile(path("rgba.png")); },
            "png: out of memory for a 4096×4096 picture"},
        {"JPEG", [&] { (void)loadImageFile(path("big.jpg")); },
            "jpeg: out of memory for a 12000×12000 picture"},
        {"progressive JPEG", [&] { (void)loadImageFile(path("progressive.jpg")); },
            "jpeg: out of memory"},
        {"GIF", [&] { (void)loadImageFile(path("big.gif")); },
            "gif: out of memory for a 12000×12000 picture"},
    };
    int wrong = 0;
    for (const Case& c : cases) {
        const std::string got = storeOutcome(c.ask);
        if (got == c.want) continue;
        std::fprintf(stderr, "%s: want \"%s\", got \"%s\"\n", c.what, c.want.c_str(), got.c_str());
        wrong++;
    }
    // The language reports each as every failed allocation, a fault `try` does not catch.
    for (const char* load : {"progressive.jpg\" Image", "gray1.png\" Mat2c", "big.gif\" Image"}) {
        orvek::testing::LocalRun r;
        const std::string source
            = std::string(": t try \"") + path("") + load + ".newFromFile^ drop catch $ /try ; t";
        const RunFault* rf = asRunFault(interpretSource(r.task.get(), r.rp.get(), source).error);
        const std::string got = rf ? rf->message : "no fault";
        if (got == "out of memory") continue;
        std::fprintf(stderr, "%s: got \"%s\"\n", load, got.c_str());
        wrong++;
    }
    std::exit(wrong ? 1 : 0);
}

// Each header is valid and its file long enough for its picture, so the store is asked for.
TEST_F(PictureLoadFaults, StoresPastTheDataLimitAreOutOfMemory) {
    if (kUnderEmulation) GTEST_SKIP() << "the emulator's own stores share the limit";
    makePngs();
    const auto [hi, lo] = bigEndian(12000);
    write("big.jpg", jpegWithFrame({{5, hi}, {6, lo}, {7, hi}, {8, lo}}));
    fs::resize_file(path("big.jpg"), uint64_t {1} << 19);
    const auto [phi, plo] = bigEndian(8192);
    write("progressive.jpg", jpegWithFrame({{5, phi}, {6, plo}, {7, phi}, {8, plo}}, true));
    fs::resize_file(path("progressive.jpg"), uint64_t {1} << 18);
    static constexpr char kGif[] = "GIF89a\xe0\x2e\xe0\x2e\x80\0\0\0\0\0\xff\xff\xff"
                                   ",\0\0\0\0\xe0\x2e\xe0\x2e\0\x02\x02\x44\x01\0;";
    write("big.gif", std::string(kGif, sizeof kGif - 1));
    fs::resize_file(path("big.gif"), uint64_t {1} << 17);
    GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
    EXPECT_EXIT(askPastTheDataLimit([&](const std::string& name) { return path(name); }),
        ::testing::ExitedWithCode(0), "");
}

// A byte source whose store for a read cannot be had after its first read, as a source that
// allocates for its reads may find.
class RefusingSource final : public ByteSource {
public:
    explicit RefusingSource(std::string bytes)
        : bytes_(std::move(bytes)) { }
    IoResult read(char* buf, size_t len) override {
        if (read_) throw std::bad_alloc();
        read_ = true;
        const size_t n = std::min({len, bytes_.size(), size_t {4096}});
        std::memcpy(buf, bytes_.data(), n);
        return {n, false, nullptr};
    }

private:
    std::string bytes_;
    bool read_ = false;
};

// A picture of noise, which no encoder packs into one read of the source above.
Ref<Image> noisePicture() {
    auto img = makeRef<Image>(ColorModel::RGBA, ImageRect {{0, 0}, {96, 96}});
    uint32_t seed = 11;
    for (uint8_t& b : img->pix) {
        seed = seed * 1103515245u + 12345u;
        b = static_cast<uint8_t>(seed >> 16);
    }
    return img;
}

// The store refused while a codec's library pulls the file is "out of memory" in the codec's
// words, the library's own way out taken, for a picture and for a matrix alike.
TEST_F(PictureLoadFaults, AStoreRefusedWhileTheLibraryReadsIsOutOfMemory) {
    const Ref<Image> img = noisePicture();
    struct Case {
        ImageFormat format;
        const char* want;
    };
    const Case cases[] = {
        {ImageFormat::Png, "png: out of memory"},
        {ImageFormat::Jpeg, "jpeg: out of memory"},
        {ImageFormat::Gif, "gif: out of memory"},
    };
    for (const Case& c : cases) {
        const std::string bytes = encodeImage(*img, c.format, 90);
        ASSERT_GT(bytes.size(), 2 * size_t {4096}) << c.want;
        for (const bool cells : {false, true}) {
            RefusingSource src(bytes);
            PictureInput in(src);
            EXPECT_EQ(storeOutcome([&] {
                if (c.format == ImageFormat::Png) (void)decodePngPicture(in, cells);
                if (c.format == ImageFormat::Jpeg) (void)decodeJpeg(in, cells);
                if (c.format == ImageFormat::Gif) (void)decodeGif(in, cells);
            }),
                c.want)
                << cells;
        }
    }
}

} // namespace
} // namespace orvek::graphics
