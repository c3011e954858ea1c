// Saves that must write a file in place and fail part-way: every whole-file writer, over a file
// with a second name, in a directory that takes no new file, and under a name too long for a
// file beside it, stopped by the file-size limit or a full disk. The old file keeps its bytes,
// the fault names the cause, and nothing is left beside it or in the temporary folder. And
// saves that the end of the process comes into: the file is all old or all new.
#include "graphics/image_file.h"
#include "graphics/pixmap.h"
#include "graphics/tests/shell_command.h"
#include "kernel/tests/emulation.h"
#include "kernel/tests/test_support.h"
#include "text/exit_leftovers.h"
#include "text/file.h"
#include "text/path.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace orvek::graphics {
namespace {

namespace fs = std::filesystem;
using orvek::testing::faultOf;

// Why the file is written in place.
enum class Reason { SecondName, DirectoryTakesNoFile, NameTooLong };
// What stops the write part-way.
enum class Failure { FileSizeLimit, FullDisk };

// Both stops come long before any of the new contents is whole: the limit and the room on the
// private file system are far below them.
constexpr rlim_t kSizeLimit = 64 << 10;
constexpr const char* kRoom = "size=64k";

// A pixmap of noise, so that no encoder can pack it small.
Ref<Pixmap> noise(int32_t rows, int32_t cols) {
    auto p = Pixmap::make(rows, cols);
    uint32_t seed = 7;
    for (uint32_t& px : p->image().pixels()) {
        seed = seed * 1103515245u + 12345u;
        px = packPixel(newColorInternal(static_cast<uint8_t>(seed >> 8),
            static_cast<uint8_t>(seed >> 16), static_cast<uint8_t>(seed), 255));
    }
    return p;
}

std::string contentOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::vector<std::string> namesIn(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// Every writer of a whole file, each giving its fault's text for the path.
struct Writer {
    std::string name;
    std::function<std::string(const std::string&)> save;
};

std::vector<Writer> everyWriter() {
    static const Ref<Pixmap> pixmap = noise(300, 300);
    static const Ref<Mat2C> matrix = pixmap->toMat2C();
    static const Ref<Image> image = imageOfPixmap(*pixmap);
    const auto picture = [](ImageFormat format, std::function<PictureRows()> rows) {
        return [format, rows](const std::string& path) {
            PictureRows pic = rows();
            try {
                return faultOf([&] { savePictureFile(path, pic, format, 90); });
            } catch (const ImageError& e) {
                return std::string(e.what());
            }
        };
    };
    std::vector<Writer> out = {{"File.writeBytes", [](const std::string& path) {
                                    const Error e = fileWriteBytes(path, std::string(300000, 'n'));
                                    return e ? e->text() : std::string();
                                }}};
    const std::pair<const char*, ImageFormat> formats[]
        = {{"PNG", ImageFormat::Png}, {"JPEG", ImageFormat::Jpeg}, {"GIF", ImageFormat::Gif}};
    for (const auto& [name, format] : formats) {
        out.push_back({std::string(name) + " of a Pixmap",
            picture(format, [] { return PictureRows(pixmap->image()); })});
        out.push_back({std::string(name) + " of a Mat2c",
            picture(format, [] { return PictureRows(*matrix); })});
        out.push_back({std::string(name) + " of an Image",
            picture(format, [] { return PictureRows(*image); })});
    }
    return out;
}

std::string oldBytes(size_t i) {
    std::string s;
    for (int k = 0; k < 300; k++)
        s += "old " + std::to_string(i) + " " + std::to_string(k) + "\n";
    return s;
}

// In a child process: lays an old file for each writer in dir (on a small file system of its
// own for a full disk), makes each one a file that is written in place, sets the failure, and
// saves over each. Ends with status 0 when every save failed naming the cause and left its old
// file whole and nothing else in dir or in the temporary folder tmp; 1 after telling what
// happened instead.
[[noreturn]] void saveOverEachInPlace(
    const std::string& dir, const std::string& tmp, Reason reason, Failure failure) {
    if (failure == Failure::FullDisk
        && (::unshare(CLONE_NEWNS) != 0
            || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0
            || ::mount("none", dir.c_str(), "tmpfs", 0, kRoom) != 0)) {
        std::perror("mount");
        std::exit(1);
    }
    ::setenv("TMPDIR", tmp.c_str(), 1);
    const std::vector<Writer> writers = everyWriter();
    std::vector<std::string> paths, names;
    for (size_t i = 0; i < writers.size(); i++) {
        std::string name = "keep" + std::to_string(i);
        if (reason == Reason::NameTooLong) name = std::string(250 - name.size(), 'n') + name;
        paths.push_back(dir + "/" + name);
        std::ofstream(paths.back(), std::ios::binary) << oldBytes(i);
        names.push_back(name);
        if (reason == Reason::SecondName) {
            fs::create_hard_link(paths.back(), paths.back() + ".2");
            names.push_back(name + ".2");
        }
    }
    std::sort(names.begin(), names.end());
    if (reason == Reason::DirectoryTakesNoFile) {
        // The superuser's writes pass any permission, so the saves run as nobody, who owns the
        // files and a directory it may not write.
        const bool root = ::geteuid() == 0;
        for (const std::string& p : std::vector<std::string> {dir, tmp}) {
            if (root && ::chown(p.c_str(), 65534, 65534) != 0) std::perror("chown");
        }
        for (const std::string& p : paths) {
            if (root && ::chown(p.c_str(), 65534, 65534) != 0) std::perror("chown");
        }
        fs::permissions(dir, fs::perms::owner_read | fs::perms::owner_exec);
        if (root
            && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
            std::perror("setuid");
            std::exit(1);
        }
    }
    if (failure == Failure::FileSizeLimit) {
        // As the program does: a write past the limit is an error, not the end of the process.
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit lim {kSizeLimit, kSizeLimit};
        ::setrlimit(RLIMIT_FSIZE, &lim);
    }
    const std::string cause
        = failure == Failure::FullDisk ? ": No space left on device" : ": File too large";
    bool kept = true;
    for (size_t i = 0; i < writers.size(); i++) {
        const std::string fault = writers[i].save(paths[i]);
        const std::string now = contentOf(paths[i]);
        const std::vector<std::string> left = namesIn(dir), inTmp = namesIn(tmp);
        if (fault.find(cause) == std::string::npos || now != oldBytes(i) || left != names
            || !inTmp.empty()) {
            std::fprintf(stderr, "%s: fault \"%s\", file of %zu bytes, %zu names, %zu in tmp\n",
                writers[i].name.c_str(), fault.c_str(), now.size(), left.size(), inTmp.size());
            kept = false;
        }
    }
    if (failure == Failure::FullDisk) ::umount2(dir.c_str(), MNT_DETACH);
    std::exit(kept ? 0 : 1);
}

class FailedSavesInPlace : public ::testing::Test {
protected:
    void SetUp() override {
        orvek::testing::requireRuntime();
        base_ = fs::temp_directory_path() / ("orvek-in-place-" + std::to_string(::getpid()));
        fs::create_directories(base_);
    }
    void TearDown() override {
        std::error_code ec;
        for (const auto& e : fs::recursive_directory_iterator(base_, ec))
            fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(base_);
    }
    fs::path base_;
};

TEST_F(FailedSavesInPlace, EveryWriterKeepsTheOldFileAndLeavesNothing) {
    const std::string probeDir = (base_ / "probe").string();
    fs::create_directories(probeDir);
    int status = 0;
    const std::string probe = commandOutput("unshare -m mount -t tmpfs none " + probeDir, &status);
    const bool canMount = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
    const std::pair<const char*, Reason> reasons[] = {{"a second name", Reason::SecondName},
        {"a directory that takes no new file", Reason::DirectoryTakesNoFile},
        {"a name too long for a file beside it", Reason::NameTooLong}};
    const std::pair<const char*, Failure> failures[]
        = {{"the file-size limit", Failure::FileSizeLimit}, {"a full disk", Failure::FullDisk}};
    int row = 0;
    for (const auto& [failureName, failure] : failures) {
        if (failure == Failure::FullDisk && !canMount) continue;
        for (const auto& [reasonName, reason] : reasons) {
            const fs::path root = base_ / std::to_string(row++);
            const std::string dir = (root / "dir").string(), tmp = (root / "tmp").string();
            fs::create_directories(dir);
            fs::create_directories(tmp);
            fs::permissions(root, fs::perms::all);
            EXPECT_EXIT(
                saveOverEachInPlace(dir, tmp, reason, failure), ::testing::ExitedWithCode(0), "")
                << reasonName << ", " << failureName;
        }
    }
    if (!canMount) GTEST_SKIP() << "no file system can be mounted here for a full disk: " << probe;
}

// When the end of the process comes into a save: while the old bytes of a file with a second
// name are copied aside, while the new bytes go over them, or while a new file grows.
enum class Moment { OldBytesGoAside, NewBytesGoOver, NewFileGrows };

// Waits, awake, for the moment: a second hidden file in the directory (the copy of the old
// bytes beside the new ones), the file's first byte no longer the old one, or the new file no
// longer empty.
void waitFor(Moment moment, const std::string& path, const std::string& dir) {
    const auto hidden = [&dir] {
        int n = 0;
        for (const auto& e : fs::directory_iterator(dir))
            n += e.path().filename().string()[0] == '.';
        return n;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    char first = 'o';
    struct stat st { };
    for (;;) {
        if (moment == Moment::OldBytesGoAside && hidden() >= 2) return;
        if (moment == Moment::NewBytesGoOver && ::pread(fd, &first, 1, 0) == 1 && first != 'o')
            return;
        if (moment == Moment::NewFileGrows && ::stat(path.c_str(), &st) == 0 && st.st_size > 0)
            return;
    }
}

struct ExitCase {
    const char* name;
    Moment moment;
    // Saves over the path (or into its directory, for a copy) and gives the bytes it saves.
    std::function<void(const std::string&)> save;
    std::function<std::string()> fresh;
};

class ExitsDuringSaves : public FailedSavesInPlace { };

// In a child process, a watcher runs the exit's clean-up the moment the save reaches the phase
// and ends the process, as a terminate signal does; a save that ends first ends it with 2. The
// exit lets a write in place go on to its end or put the old bytes back, and removes a new file
// that is not whole: the file is all old or all new under both its names, and nothing is left
// beside it or in the temporary folder.
TEST_F(ExitsDuringSaves, TheFileIsAllOldOrAllNewAndNothingIsLeft) {
    static const Ref<Image> image = imageOfPixmap(*noise(1000, 1000));
    const std::string bytes(size_t {32} << 20, 'n');
    const auto writeBytes = [&bytes](const std::string& p) { (void)fileWriteBytes(p, bytes); };
    const auto png = [](const std::string& p) {
        PictureRows rows(*image);
        savePictureFile(p, rows, ImageFormat::Png, 90);
    };
    const auto pngBytes = [] { return encodeImage(*image, ImageFormat::Png, 90); };
    const ExitCase kCases[] = {
        {"File.writeBytes while the old bytes go aside", Moment::OldBytesGoAside, writeBytes,
            [&bytes] { return bytes; }},
        {"File.writeBytes while the new bytes go over", Moment::NewBytesGoOver, writeBytes,
            [&bytes] { return bytes; }},
        {"a PNG save while the new bytes go over", Moment::NewBytesGoOver, png, pngBytes},
        {"File.writeBytes of a new file", Moment::NewFileGrows, writeBytes,
            [&bytes] { return bytes; }},
        {"File.copy into a directory", Moment::NewFileGrows,
            [this](const std::string& p) {
                (void)fileCopyToDir((base_ / "source" / "t").string(), pathDir(p));
            },
            [this] { return contentOf((base_ / "source" / "t").string()); }},
    };
    fs::create_directories(base_ / "source");
    std::ofstream((base_ / "source" / "t").string(), std::ios::binary) << bytes;
    const std::string old(size_t {8} << 20, 'o');
    int row = 0;
    for (const ExitCase& c : kCases) {
        const fs::path root = base_ / std::to_string(row++);
        const std::string dir = (root / "dir").string(), tmp = (root / "tmp").string();
        const std::string path = dir + "/t";
        fs::create_directories(dir);
        fs::create_directories(tmp);
        std::vector<std::string> names = {"t"};
        if (c.moment != Moment::NewFileGrows) {
            std::ofstream(path, std::ios::binary) << old;
            fs::create_hard_link(path, path + ".2");
            names.push_back("t.2");
        }
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("TMPDIR", tmp.c_str(), 1);
            std::thread([&] {
                waitFor(c.moment, path, dir);
                endLeftoversForExit();
                ::_exit(0);
            }).detach();
            c.save(path);
            ::_exit(2);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid) << c.name;
        ASSERT_TRUE(WIFEXITED(status)) << c.name;
        const std::string fresh = c.fresh();
        if (c.moment == Moment::NewFileGrows && !fs::exists(path)) names.clear();
        for (const std::string& name : names) {
            const std::string now = contentOf(dir + "/" + name);
            EXPECT_TRUE(now == old || now == fresh)
                << c.name << ": " << name << " holds " << now.size() << " bytes, neither all old "
                << "nor all new (exit status " << WEXITSTATUS(status) << ")";
        }
        EXPECT_EQ(namesIn(dir), names) << c.name;
        EXPECT_EQ(namesIn(tmp), std::vector<std::string> {}) << c.name;
    }
}

} // namespace
} // namespace orvek::graphics
