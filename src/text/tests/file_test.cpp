// Whole-file writes that fail keep the old content and leave nothing beside it, replaced files
// keep their mode and links, copies that fail leave no target, the host record File, and the
// directory walker's edges that the language cannot reach.
#include "kernel/tests/test_support.h"
#include "text/dir.h"
#include "text/exit_leftovers.h"
#include "text/file.h"
#include "text/file_info.h"
#include "text/file_system_iter.h"
#include "text/tests/file_size_limit.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orvek {
namespace {

namespace fs = std::filesystem;

class FileTest : public testing::TempDirTest {
protected:
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static mode_t modeOf(const std::string& p) {
        struct stat st { };
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
};

using orvek::testing::FileSizeLimit;

// A write in place that moves no block any more (a device that stopped answering) keeps the
// exit only until it is seen stuck: the exit then leaves the copy of its old bytes, the one way
// back, and names it on standard error. In a child, the write is enrolled and never settles.
TEST_F(FileTest, AnExitLeavesAStuckWriteInPlaceItsOldBytesAndNamesThem) {
    const std::string path = file("target", "half new");
    const std::string errPath = dir + "/err";
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(errFd, STDERR_FILENO);
        std::string kept = dir + "/.target.XXXXXX";
        const int fd = createEnrolledTemporary(kept);
        if (fd < 0 || ::write(fd, "old", 3) != 3) ::_exit(3);
        const InPlaceWrite stuck(path, kept);
        endLeftoversForExit();
        ::_exit(stuck.exitWaits() ? 0 : 4);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const std::vector<std::string> left = names();
    ASSERT_EQ(left.size(), 3u);
    const std::string kept = dir + "/" + left[0];
    EXPECT_EQ(left[0].rfind(".target.", 0), 0u) << left[0];
    EXPECT_EQ(contentOf(kept), "old");
    EXPECT_EQ(contentOf(errPath),
        "write " + path + ": not finished when the process ended; its old bytes are kept in " + kept
            + "\n");
}

// A file past 2 GiB stats with its whole size, opens and reads to its last byte, also on the
// 32-bit boards, where sizes and offsets that stop at 2 GiB would refuse it.
TEST_F(FileTest, AFilePastTwoGibStatsAndReadsToItsEnd) {
    constexpr int64_t kTwoGib = int64_t {1} << 31;
    const std::string tail = "tail";
    const std::string path = dir + "/big";
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(
            ::pwrite(fd, tail.data(), tail.size(), kTwoGib), static_cast<ssize_t>(tail.size()));
        ::close(fd);
    }
    auto info = fileInfoFromPath(path);
    ASSERT_TRUE(info.ok()) << info.error()->text();
    EXPECT_EQ(info.value()->size, kTwoGib + 4);

    auto opened = FdFile::open(path, O_RDONLY);
    ASSERT_TRUE(opened.ok()) << opened.error()->text();
    std::vector<char> buf(size_t {1} << 20);
    int64_t total = 0;
    std::string last;
    for (;;) {
        const IoResult r = opened.value()->read(buf.data(), buf.size());
        if (r.n == 0) {
            ASSERT_TRUE(r.eof) << (r.err ? r.err->text() : "");
            break;
        }
        total += static_cast<int64_t>(r.n);
        const size_t keep = std::min<size_t>(r.n, 8);
        last.append(buf.data() + r.n - keep, keep);
        if (last.size() > 8) last.erase(0, last.size() - 8);
    }
    EXPECT_EQ(total, kTwoGib + 4);
    EXPECT_EQ(last, std::string(4, '\0') + tail);
}

TEST_F(FileTest, FailedWriteKeepsTheOldContentAndLeavesNothingBeside) {
    const std::string p = file("f.txt", "old content");
    Error err;
    {
        FileSizeLimit limit(4);
        err = fileWriteBytes(p, std::string(100, 'n'));
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "File.writeBytes: write " + p + ": File too large");
    EXPECT_EQ(contentOf(p), "old content");
    EXPECT_EQ(names(), std::vector<std::string> {"f.txt"});
}

TEST_F(FileTest, ReplacedFileKeepsModeAndTheLinksLeadingToIt) {
    const std::string p = file("f.txt", "old");
    ASSERT_EQ(::chmod(p.c_str(), 0640), 0);
    ASSERT_EQ(::symlink("f.txt", (dir + "/link").c_str()), 0);
    ASSERT_EQ(fileWriteBytes(dir + "/link", "new"), nullptr);
    EXPECT_EQ(contentOf(p), "new");
    EXPECT_EQ(modeOf(p), 0640u);
    EXPECT_TRUE(fs::is_symlink(dir + "/link"));
    EXPECT_EQ(names(), (std::vector<std::string> {"f.txt", "link"}));
}

TEST_F(FileTest, ReplacedFileKeepsItsOwnerWhereTheProcessMayGiveIt) {
    if (::geteuid() != 0) GTEST_SKIP() << "only the superuser hands a file to another owner";
    const std::string p = file("f.txt", "old");
    ASSERT_EQ(::chown(p.c_str(), 4321, 4322), 0);
    ASSERT_EQ(::chmod(p.c_str(), 02755), 0);
    ASSERT_EQ(fileWriteBytes(p, "new"), nullptr);
    struct stat st { };
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4321u);
    EXPECT_EQ(st.st_gid, 4322u);
    EXPECT_EQ(st.st_mode & 07777, 02755u);
    EXPECT_EQ(contentOf(p), "new");
}

TEST_F(FileTest, FileWithSeveralNamesIsWrittenInPlace) {
    const std::string p = file("f.txt", "old");
    ASSERT_EQ(::link(p.c_str(), (dir + "/g.txt").c_str()), 0);
    ASSERT_EQ(fileWriteBytes(p, "new"), nullptr);
    EXPECT_EQ(contentOf(dir + "/g.txt"), "new");
}

// The name of the new file beside it would pass the longest a name may be: the directory takes
// no such file, and the old one is written where it stands.
TEST_F(FileTest, FileWhoseNameLeavesNoRoomForANewOneBesideIsWrittenInPlace) {
    const std::string name(250, 'n');
    const std::string p = file(name, "old");
    ASSERT_EQ(fileWriteBytes(p, "new"), nullptr);
    EXPECT_EQ(contentOf(p), "new");
    EXPECT_EQ(names(), std::vector<std::string> {name});
}

// A device's attribute (a board's LED, a pin's value) says it holds a page and holds a line, and
// its directory takes no new file: it is written in place, and the old bytes kept for the way
// back are read to their end, not to the size it says. The loopback interface's queue length is
// such an attribute that every machine has, written with the value it holds; where it may not
// be written (no superuser, sysfs read-only) there is nothing to try.
TEST(FileAttribute, AnAttributeWhoseSizeSaysMoreThanItHoldsIsWritten) {
    const std::string p = "/sys/class/net/lo/tx_queue_len";
    std::string value;
    std::getline(std::ifstream(p), value);
    struct stat st { };
    if (value.empty() || ::access(p.c_str(), W_OK) != 0 || ::stat(p.c_str(), &st) != 0
        || st.st_size <= static_cast<off_t>(value.size() + 1))
        GTEST_SKIP() << p << " cannot be written here";
    const int fd = ::open(p.c_str(), O_WRONLY);
    if (fd < 0) GTEST_SKIP() << p << " cannot be written here";
    ::close(fd);
    const Error e = fileWriteBytes(p, value + "\n");
    ASSERT_EQ(e, nullptr) << e->text();
    std::string after;
    std::getline(std::ifstream(p), after);
    EXPECT_EQ(after, value);
}

TEST_F(FileTest, NewFileTakesTheCreationMask) {
    const mode_t saved = ::umask(027);
    const Error err = fileWriteBytes(dir + "/n.txt", "x");
    ::umask(saved);
    ASSERT_EQ(err, nullptr);
    EXPECT_EQ(modeOf(dir + "/n.txt"), 0640u);
}

class StringSource final : public ByteSource {
public:
    explicit StringSource(std::string s)
        : s_(std::move(s)) { }
    IoResult read(char* buf, size_t len) override {
        const size_t n = std::min(len, s_.size() - at_);
        std::copy_n(s_.data() + at_, n, buf);
        at_ += n;
        return {n, n == 0, nullptr};
    }

private:
    std::string s_;
    size_t at_ = 0;
};

// A target whose bytes all go out but whose close fails, as on a full disk or quota.
class FailingCloseSink final : public ByteSink {
public:
    IoResult write(const char*, size_t len) override { return {len, false, nullptr}; }
    bool canClose() const override { return true; }
    Error close() override { return makeError("close t: Disk quota exceeded"); }
};

TEST_F(FileTest, CopyWhoseTargetFailsToCloseReportsItAndRemovesTheTarget) {
    const std::string target = file("t", "");
    StringSource src("some bytes");
    FailingCloseSink dst;
    const Error err = copyBytesAndClose(src, dst, target);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "File.copy: close t: Disk quota exceeded");
    EXPECT_FALSE(fs::exists(target));
}

TEST_F(FileTest, CopyThatFailsWritingLeavesNoTarget) {
    const std::string src = file("src.bin", std::string(100, 'x'));
    fs::create_directory(dir + "/d");
    Error err;
    {
        FileSizeLimit limit(10);
        err = fileCopyToDir(src, dir + "/d");
    }
    ASSERT_TRUE(err);
    EXPECT_EQ(err->text(), "File.copy: write " + dir + "/d/src.bin: File too large");
    EXPECT_FALSE(fs::exists(dir + "/d/src.bin"));
}

TEST_F(FileTest, HostRecordCloses) {
    File none(nullptr, "x");
    EXPECT_FALSE(none.isOpen());
    const Error noneErr = none.close();
    ASSERT_TRUE(noneErr);
    EXPECT_EQ(noneErr->text(), "close x: Invalid argument");

    auto opened = FdFile::open(file("f", "x"), O_RDONLY);
    ASSERT_TRUE(opened);
    File f(std::move(opened).value(), dir + "/f");
    EXPECT_TRUE(f.isOpen());
    EXPECT_EQ(f.close(), nullptr);
    EXPECT_FALSE(f.isOpen());
    EXPECT_TRUE(f.close());
}

TEST_F(FileTest, EntryThatVanishedHasNoSizeAndTheZeroTime) {
    const Ref<FileInfo> fi = fileInfoFromDirEntry(dir, DirEntry {"gone", false, false});
    EXPECT_EQ(fi->path, dir);
    EXPECT_EQ(fi->name, "gone");
    EXPECT_EQ(fi->size, 0);
    EXPECT_EQ(fi->modTime.sec, 0);
    EXPECT_EQ(fi->modTime.nsec, 0);
    EXPECT_EQ(fi->modTime.loc, TimeLocation::Utc);
}

TEST_F(FileTest, WalkerHasNoEntryBeforeItsFirstStepNorAfterClose) {
    file("a", "");
    const auto d = makeRef<Dir>(dir);
    for (int32_t flags : {kIterAll, kIterFiles}) {
        Ref<FileSystemIter> it = FileSystemIter::create(d.get(), flags);
        EXPECT_TRUE(it->current().isNull());
        it->close();
        EXPECT_FALSE(it->getNext());
        EXPECT_TRUE(it->current().isNull());
    }
    Ref<FileSystemIter> it = FileSystemIter::create(d.get(), kIterFiles);
    ASSERT_TRUE(it->getNext());
    EXPECT_EQ(it->current().as<FileInfo>()->name, "a");
    EXPECT_FALSE(it->getNext());
    EXPECT_TRUE(it->current().isNull());
    EXPECT_FALSE(it->getNext());
}

// A name past the bound of a String is refused by its parts' lengths, before the base, which
// the test may not read, is copied.
TEST(FileName, ANamePastTheBoundIsRefusedBeforeItIsMade) {
    const testing::UnreadableBytes base(kMaxTextBytes - 1);
    if (!base.mapped()) GTEST_SKIP() << "no room for a 2 GiB region of address space";
    for (std::string_view ext : {"tx", ".txt"}) {
        EXPECT_EQ(testing::faultOf([&] { (void)makeFileName(base.view(), ext); }),
            "File.makeName: the result would be longer than 2147483647 bytes")
            << ext;
    }
}

TEST_F(FileTest, WalkerWithoutADirFaults) {
    EXPECT_EQ(testing::faultOf([] { FileSystemIter::create(nullptr, kIterAll); }),
        "FileSystemIter: nil Dir");
}

} // namespace
} // namespace orvek
