// Saves that encode row by row straight into their file: what each receiver's rows give is what
// a copy of its pixels gave, a save replaces the file its path names (through a link, onto a
// device, in place where no file can be made beside it), and a save that fails, in its encoder
// or in a write, leaves an existing file as it was and nothing beside it.
#include "graphics/image_file.h"
#include "graphics/pixmap.h"
#include "graphics/tests/shell_command.h"
#include "kernel/tests/emulation.h"
#include "kernel/tests/test_support.h"
#include "text/file.h"
#include "text/tests/file_size_limit.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace orvek::graphics {
namespace {

namespace fs = std::filesystem;
using orvek::testing::faultOf;

constexpr ImageFormat kFormats[] = {ImageFormat::Png, ImageFormat::Jpeg, ImageFormat::Gif};

// A pixmap of noise in every alpha, so no encoder can pack it small; its bounds start at
// (x0, y0) when the sides are negative.
Ref<Pixmap> noise(int32_t rows, int32_t cols) {
    auto p = Pixmap::make(rows, cols);
    uint32_t seed = 7;
    for (uint32_t& px : p->image().pixels()) {
        seed = seed * 1103515245u + 12345u;
        const auto a = static_cast<uint8_t>(seed >> 24);
        px = packPixel(newColorInternal(static_cast<uint8_t>(seed >> 8),
            static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed), a));
    }
    return p;
}

std::string encoded(PictureRows pic, ImageFormat format) {
    return encodePictureBytes(pic, format, 90);
}

using orvek::testing::FileSizeLimit;

class PictureSaves : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::testing::requireRuntime();
        dir_ = fs::temp_directory_path() / ("orvek-save-" + std::to_string(::getpid()));
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    std::string read(const std::string& name) const {
        std::ifstream in(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The names in the test's directory, in order.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir_))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    fs::path dir_;
};

// Each receiver's rows encode to the bytes its old copy into a picture of RGBA bytes gave, for
// every format: a pixmap whose bounds start below zero included, whose GIF frame starts at
// the screen's corner.
TEST_F(PictureSaves, EachReceiversRowsEncodeAsACopyOfItsPixelsDid) {
    const Ref<Pixmap> pixmaps[] = {noise(37, 53), noise(-5, -9)};
    const Ref<Mat2C> matrix = noise(11, 17)->toMat2C();
    for (const ImageFormat format : kFormats) {
        for (const Ref<Pixmap>& p : pixmaps) {
            EXPECT_EQ(encoded(PictureRows(p->image()), format),
                encodeImage(*imageOfPixmap(*p), format, 90))
                << int(format) << " " << p->rows();
        }
        EXPECT_EQ(
            encoded(PictureRows(*matrix), format), encodeImage(*imageOfMat2C(*matrix), format, 90))
            << int(format);
    }
}

// A refusal of the encoder before its first byte, and a write that fails past the first block
// (the file would pass the size limit): the old file keeps its bytes, and nothing is left
// beside it.
TEST_F(PictureSaves, AFailedSaveLeavesTheOldFileAndNothingBesideIt) {
    const Ref<Pixmap> big = noise(400, 400);
    const Ref<Pixmap> empty = Pixmap::make(0, 0);
    const Ref<Pixmap> wide = Pixmap::make(1, 65536);
    struct Case {
        Ref<Pixmap> pixmap;
        ImageFormat format;
        std::string fault;
    };
    const std::string efbig = "write " + path("keep") + ": File too large";
    const Case cases[] = {
        {empty, ImageFormat::Png, "png: Invalid IHDR data"},
        {wide, ImageFormat::Jpeg, "jpeg: image is too large to encode"},
        {empty, ImageFormat::Gif, "gif: empty image"},
        {big, ImageFormat::Png, efbig},
        {big, ImageFormat::Jpeg, efbig},
        {big, ImageFormat::Gif, efbig},
    };
    for (const Case& c : cases) {
        std::ofstream(path("keep")) << "old";
        std::string fault;
        {
            FileSizeLimit limit(FileReplacement::kBlockBytes * 2);
            PictureRows pic(c.pixmap->image());
            try {
                fault = faultOf([&] { savePictureFile(path("keep"), pic, c.format, 90); });
            } catch (const ImageError& e) {
                fault = e.what();
            }
        }
        EXPECT_EQ(fault, c.fault) << int(c.format);
        EXPECT_EQ(read(path("keep")), "old") << int(c.format);
        EXPECT_EQ(names(), std::vector<std::string> {"keep"}) << int(c.format);
    }
}

// The file the path names is replaced whichever way it is reached, with the bytes a stream save
// holds: through a link, which stays a link; over a file of its own mode, which it keeps; onto
// a device, written in place with nothing made beside it; under a name too long for a file
// beside it, written in place, where a refusal still leaves the old bytes; and over a file with
// a second name, written in place. The pictures written in place pass one block in every format,
// so an encoder's own block of 64 KiB also reaches a file that is emptied before it.
TEST_F(PictureSaves, ASaveReplacesTheFileItsPathNames) {
    const Ref<Pixmap> p = noise(64, 64);
    const Ref<Pixmap> big = noise(400, 400);
    const Ref<Pixmap> empty = Pixmap::make(0, 0);
    const std::string longName(250, 'n');
    std::ofstream(path("target")) << "old";
    fs::create_symlink(path("target"), path("link"));
    std::ofstream(path("private")) << "old";
    fs::permissions(path("private"), fs::perms::owner_read | fs::perms::owner_write);
    std::ofstream(path(longName)) << "old";
    std::ofstream(path("linked")) << "old";
    fs::create_hard_link(path("linked"), path("second"));
    struct Case {
        std::string saved, read;
        Ref<Pixmap> pixmap;
        ImageFormat format = ImageFormat::Png;
    };
    const Case cases[] = {
        {path("new.png"), path("new.png"), p},
        {path("link"), path("target"), p},
        {path("private"), path("private"), p},
        {path(longName), path(longName), empty},
        {path(longName), path(longName), p},
        {"/dev/null", "", p},
        {path("linked"), path("second"), big, ImageFormat::Png},
        {path("linked"), path("second"), big, ImageFormat::Jpeg},
        {path("linked"), path("second"), big, ImageFormat::Gif},
        {path(longName), path(longName), big, ImageFormat::Png},
        {path(longName), path(longName), big, ImageFormat::Jpeg},
        {path(longName), path(longName), big, ImageFormat::Gif},
    };
    for (const Case& c : cases) {
        const bool fails = c.pixmap->rows() == 0;
        const std::string want = fails ? "" : encoded(PictureRows(c.pixmap->image()), c.format);
        PictureRows pic(c.pixmap->image());
        const std::string before = c.read.empty() ? "" : read(c.read);
        try {
            savePictureFile(c.saved, pic, c.format, 90);
        } catch (const ImageError&) {
            EXPECT_TRUE(fails) << c.saved;
        }
        if (!c.read.empty()) {
            EXPECT_EQ(read(c.read), fails ? before : want) << c.saved << " " << int(c.format);
        }
    }
    EXPECT_TRUE(fs::is_symlink(path("link")));
    EXPECT_EQ(fs::status(path("private")).permissions() & fs::perms::all,
        fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(names(),
        (std::vector<std::string> {
            "link", "linked", "new.png", longName, "private", "second", "target"}));
    for (const auto& e : fs::directory_iterator("/dev"))
        EXPECT_EQ(e.path().filename().string().rfind(".null.", 0), std::string::npos);
}

// In a child process with a mount namespace of its own: mounts a memory file system on dir, a
// folder in the test's directory, with room for the old file alone (no other file, its inodes
// spent, and no second page), saves the picture over the old file, and ends with status 0 when
// the save failed for want of room beside it and the old file kept its bytes, 1 after writing
// what happened instead.
[[noreturn]] void saveWithNoRoomBeside(const std::string& dir, const Pixmap& p) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr)
        || ::mount("none", dir.c_str(), "tmpfs", 0, "size=8k,nr_inodes=2") != 0) {
        std::perror("mount");
        std::exit(1);
    }
    const std::string file = dir + "/keep";
    std::ofstream(file) << "old";
    PictureRows pic(p.image());
    const std::string fault = faultOf([&] { savePictureFile(file, pic, ImageFormat::Png, 90); });
    std::ifstream in(file, std::ios::binary);
    const std::string now {std::istreambuf_iterator<char>(in), {}};
    const bool kept = fault == "open " + file + ": No space left on device" && now == "old";
    if (!kept) std::fprintf(stderr, "fault \"%s\", file of %zu bytes\n", fault.c_str(), now.size());
    // The test's directory, made for this process, goes with it.
    ::umount2(dir.c_str(), MNT_DETACH);
    fs::remove_all(fs::path(dir).parent_path());
    std::exit(kept ? 0 : 1);
}

// A directory that takes no new file for want of room is no reason to write the old file in
// place, which would lose it as soon as the new bytes no longer fit either.
TEST_F(PictureSaves, NoRoomBesideTheFileFailsTheSaveAndKeepsTheOldFile) {
    const std::string dir = path("full");
    fs::create_directories(dir);
    int status = 0;
    const std::string probe = commandOutput("unshare -m mount -t tmpfs none " + dir, &status);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        GTEST_SKIP() << "no file system can be mounted here: " << probe;
    const Ref<Pixmap> big = noise(400, 400);
    GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
    EXPECT_EXIT(saveWithNoRoomBeside(dir, *big), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace orvek::graphics
