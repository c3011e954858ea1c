// Whole-file writes that never lose the old file: the new bytes are written whole into a file of
// their own first, which then takes the old file's place, or is copied over it with the old
// bytes kept aside until the copy is done.
#include "kernel/lock_wait.h"
#include "text/exit_leftovers.h"
#include "text/file.h"
#include "text/path.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace orvek {

namespace {

// Whether a failure to make a file beside the old one, or to rename it over that one, says
// only that the directory takes no new file there while the old one may still be writable in
// place: permission denied (a sticky directory lets only the owner replace a file that others
// may write to), or a name too long for the new file's.
bool takesNoNewFile(int err) {
    return err == EACCES || err == EPERM || err == ENAMETOOLONG;
}

// The folder for temporary files: the one TMPDIR names, else /tmp.
std::string temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir != nullptr && dir[0] == '/' ? std::string(dir) : std::string("/tmp");
}

// One end of a copy: the descriptor, and the name its errors give.
struct CopyEnd {
    int fd;
    const std::string& name;
};

// Where a copy stopped: its first failure, the offset it reached, and whether it stopped early
// because an exit waits for it.
struct Copied {
    Error err;
    uint64_t at = 0;
    bool stopped = false;
};

// An end that is the end of the source, however many bytes its size said: a device's
// attribute says a page and holds a line.
constexpr uint64_t kToTheEnd = UINT64_MAX;

// Copies the bytes from `at` to `end` of `from` over the same bytes of `to`, a block at a time
// through buf; the error names the file whose read or write failed. Each block tells a waiting
// exit that the write moves; with a write to stop for, the copy stops between blocks once an
// exit waits for it.
Copied copyBlocks(CopyEnd from, CopyEnd to, uint64_t at, uint64_t end, std::vector<char>& buf,
    const InPlaceWrite* stopFor = nullptr) {
    buf.resize(FileReplacement::kBlockBytes);
    Copied c {nullptr, at, false};
    while (c.at < end) {
        if (stopFor && stopFor->exitWaits()) {
            c.stopped = true;
            return c;
        }
        const size_t want = static_cast<size_t>(std::min<uint64_t>(end - c.at, buf.size()));
        const ssize_t got = ::pread(from.fd, buf.data(), want, static_cast<off_t>(c.at));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 && end == kToTheEnd) break;
        if (got <= 0) {
            c.err = sysError("read", from.name, got < 0 ? errno : EIO);
            return c;
        }
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            const ssize_t put = ::pwrite(to.fd, buf.data() + done, static_cast<size_t>(got) - done,
                static_cast<off_t>(c.at + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) {
                c.err = sysError("write", to.name, put < 0 ? errno : EIO);
                return c;
            }
            done += static_cast<size_t>(put);
        }
        c.at += static_cast<uint64_t>(got);
        InPlaceWrite::moved();
    }
    return c;
}

Error cutAt(CopyEnd file, uint64_t size) {
    if (::ftruncate(file.fd, static_cast<off_t>(size)) != 0)
        return sysError("truncate", file.name, errno);
    return nullptr;
}

// The turns of this process's writes in place, one per file, known by its device and inode so
// that every name of a file shares one turn. A write in place takes its file's turn before it
// copies the old bytes aside and gives it back once the new bytes or the old ones stand whole,
// so that two tasks writing one file at once leave it as one of them wrote it.
class FileTurn {
public:
    explicit FileTurn(const struct stat& st)
        : key_ {st.st_dev, st.st_ino} {
        // Its holder may copy for long, so the wait sleeps, and a break of the waiting run ends
        // it.
        waitToTake([this] { return tryTake(); }, "a file");
    }
    ~FileTurn() {
        Turns& t = turns();
        std::lock_guard lock(t.mu);
        t.taken.erase(key_);
    }
    FileTurn(const FileTurn&) = delete;
    FileTurn& operator=(const FileTurn&) = delete;

private:
    struct Turns {
        std::mutex mu;
        std::set<std::pair<dev_t, ino_t>> taken;
    };
    // Never destroyed, so that threads still writing at exit find it.
    static Turns& turns() {
        static auto* t = new Turns();
        return *t;
    }
    bool tryTake() {
        Turns& t = turns();
        std::lock_guard lock(t.mu);
        return t.taken.insert(key_).second;
    }
    const std::pair<dev_t, ino_t> key_;
};

// What a write over the old bytes left: its error, and whether the kept file is then the only
// whole copy of the old bytes.
struct Overwritten {
    Error err;
    bool oldOnlyKept = false;
};

// Copies the old bytes of the file aside into kept (where it is open), then the staged new bytes
// over them, and cuts the file to their length; should that fail part-way (the disk full, the
// file-size limit) the kept bytes are copied back. An exit waits for the write to settle: while
// the old bytes are copied aside the file is left as it is; while the new ones go over them the
// copy goes on to its end, or puts back what it overwrote, whichever moves fewer bytes (without
// kept bytes it can only go on).
Overwritten writeOver(CopyEnd file, CopyEnd staged, CopyEnd kept, uint64_t size,
    std::vector<char>& buf, const InPlaceWrite& write) {
    const Error cancelled = sysError("write", file.name, ECANCELED);
    const bool keeps = kept.fd >= 0;
    uint64_t oldSize = 0;
    if (keeps) {
        const Copied aside = copyBlocks(file, kept, 0, kToTheEnd, buf, &write);
        if (aside.err || aside.stopped) return {aside.err ? aside.err : cancelled};
        oldSize = aside.at;
    }
    Copied over = copyBlocks(staged, file, 0, size, buf, &write);
    const auto putBack = [&](uint64_t overwritten, Error why) -> Overwritten {
        const Copied back = copyBlocks(kept, file, 0, overwritten, buf);
        if (back.err || cutAt(file, oldSize)) return {std::move(why), true};
        return {std::move(why)};
    };
    if (over.stopped && keeps && std::min(over.at, oldSize) < size - over.at)
        return putBack(std::min(over.at, oldSize), cancelled);
    if (over.stopped) over = copyBlocks(staged, file, over.at, size, buf);
    if (!over.err) over.err = cutAt(file, size);
    if (over.err && keeps) return putBack(oldSize, over.err);
    return {over.err};
}

} // namespace

// An existing plain file with one name that belongs to this user (or any, for the superuser, who
// can hand the new file to the old owner) is replaced; other plain files are written in place,
// and everything else as it is. A file that another task makes between the look and the
// creation is written as any existing file is.
FileReplacement::FileReplacement(std::string path)
    : path_(std::move(path)) {
    if ((error_ = nulByteError("open", path_))) return;
    buf_.reserve(kBlockBytes);
    struct stat st { };
    bool exists = ::stat(path_.c_str(), &st) == 0;
    if (!exists && openNew()) return;
    if (!exists) exists = ::stat(path_.c_str(), &st) == 0;
    if (!exists || !S_ISREG(st.st_mode)) {
        openAsItIs();
        return;
    }
    const bool replace = st.st_nlink == 1 && (st.st_uid == ::geteuid() || ::geteuid() == 0);
    if (replace && openBeside(st)) return;
    openInPlace();
    if (error_) return;
    if (const int err = openStaging(true)) error_ = sysError("open", stagingName(), err);
}

FileReplacement::~FileReplacement() {
    if (!committed_) discard();
}

// The new file beside the real file (symbolic links resolved), or in the temporary folder where
// the directory takes no new file and the caller allows it, is a temporary enrolled for removal
// should the process end before it is done with. The errno of the failure, or 0.
int FileReplacement::openStaging(bool orTemporaryFolder) {
    char* real = ::realpath(path_.c_str(), nullptr);
    if (!real) return errno;
    target_ = real;
    std::free(real);
    tempPattern_ = pathDir(target_) + "/." + pathLastElement(target_) + ".XXXXXX";
    stagedBeside_ = true;
    std::string temp = tempPattern_;
    int fd = createEnrolledTemporary(temp);
    if (fd < 0 && takesNoNewFile(errno) && orTemporaryFolder) {
        tempPattern_ = temporaryFolder() + "/.orvek-save.XXXXXX";
        stagedBeside_ = false;
        temp = tempPattern_;
        fd = createEnrolledTemporary(temp);
    }
    if (fd < 0) return errno;
    temp_ = std::move(temp);
    fd_ = fd;
    file_ = std::make_unique<FdFile>(fd, stagingName(), true);
    return 0;
}

// Beside the file its errors name the path; in the temporary folder they name the folder's
// file, as that is where room or rights were wanting.
std::string FileReplacement::stagingName() const {
    if (stagedBeside_) return path_;
    return temp_.empty() ? tempPattern_ : temp_;
}

// The new file beside the old one takes the old owner first (where the process may), since
// changing it may clear the set-id bits that the old mode then restores. False, with nothing
// made, where the directory takes no new file.
bool FileReplacement::openBeside(const struct stat& old) {
    if (const int err = openStaging(false)) {
        if (takesNoNewFile(err)) return false;
        error_ = sysError("open", path_, err);
        return true;
    }
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        (void)::fchown(fd_, old.st_uid, old.st_gid);
    if (::fchmod(fd_, old.st_mode & 07777) != 0) {
        error_ = sysError("chmod", path_, errno);
        discard();
    }
    return true;
}

// The old file is opened now, so that a file this process may not write is refused before any
// byte is made; for reading too where it may, so that its bytes can be kept aside.
void FileReplacement::openInPlace() {
    int fd = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    oldReadable_ = fd >= 0;
    if (fd < 0 && errno == EACCES) fd = ::open(path_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        error_ = sysError("open", path_, errno);
        return;
    }
    inPlace_ = std::make_unique<FdFile>(fd, path_, true);
    inPlaceFd_ = fd;
}

// A missing file is created in place, enrolled for removal should the write fail or the process
// end before it is done. False, with nothing made, where the path names something by now.
bool FileReplacement::openNew() {
    const int fd = createEnrolledFile(path_, 0);
    if (fd < 0 && errno == EEXIST) return false;
    if (fd < 0) {
        error_ = sysError("open", path_, errno);
        return true;
    }
    fd_ = fd;
    file_ = std::make_unique<FdFile>(fd, path_, true);
    created_ = true;
    return true;
}

// Anything else (a device, a FIFO, a link to no file yet) is opened, created or truncated as it
// is.
void FileReplacement::openAsItIs() {
    Outcome<std::unique_ptr<FdFile>> opened = FdFile::open(path_, O_WRONLY | O_CREAT | O_TRUNC);
    if (!opened) {
        error_ = opened.error();
        return;
    }
    file_ = std::move(opened).value();
}

bool FileReplacement::write(const void* data, size_t n) noexcept {
    if (error_) return false;
    if (buf_.size() + n > kBlockBytes && !flush()) return false;
    if (n >= kBlockBytes) {
        error_ = file_->write(static_cast<const char*>(data), n).err;
        size_ += n;
        return !error_;
    }
    const auto* p = static_cast<const char*>(data);
    buf_.insert(buf_.end(), p, p + n);
    return true;
}

bool FileReplacement::flush() noexcept {
    if (error_) return false;
    error_ = file_->write(buf_.data(), buf_.size()).err;
    size_ += buf_.size();
    buf_.clear();
    return !error_;
}

// A new file beside the old one is renamed over it, or copied over it where the directory
// refuses the rename; a file written in place gets the new bytes now, and a file created in
// place stays.
Error FileReplacement::commit() {
    if (!flush()) return error_;
    if (!inPlace_) {
        if ((error_ = file_->close())) return error_;
        if (created_ && !keepEnrolledFile(path_)) return error_ = cancelled();
        if (temp_.empty() || renameEnrolledTemporary(temp_, target_)) {
            temp_.clear();
            created_ = false;
            committed_ = true;
            return nullptr;
        }
        const int err = errno;
        if (!takesNoNewFile(err)) return error_ = sysError("rename", path_, err);
        const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return error_ = sysError("open", path_, errno);
        file_ = std::make_unique<FdFile>(fd, path_, true);
        fd_ = fd;
        openInPlace();
        if (error_) return error_;
    }
    if ((error_ = copyInPlace())) return error_;
    committed_ = true;
    discard();
    return nullptr;
}

// The write that the end of the process stopped, or kept from beginning.
Error FileReplacement::cancelled() const {
    return sysError("write", path_, ECANCELED);
}

// Under the file's turn, the old bytes go into a file beside the new one first; then the new
// bytes are copied over the old file (see writeOver). Where the old file may not be read nothing
// can be kept, and the copy goes ahead without. Where the old bytes are left only in the kept
// file, it stays, and the error says where.
Error FileReplacement::copyInPlace() {
    struct stat st { };
    if (::fstat(inPlaceFd_, &st) != 0) return sysError("stat", path_, errno);
    const FileTurn turn(st);
    std::string kept;
    std::unique_ptr<FdFile> keptFile;
    int keptFd = -1;
    if (oldReadable_) {
        kept = tempPattern_;
        keptFd = createEnrolledTemporary(kept);
        if (keptFd < 0) return sysError("open", stagedBeside_ ? path_ : tempPattern_, errno);
        keptFile = std::make_unique<FdFile>(keptFd, stagingName(), true);
    }
    const InPlaceWrite write(path_, kept);
    const std::string staged = stagingName();
    Overwritten o = write.enrolled()
        ? writeOver({inPlaceFd_, path_}, {fd_, staged}, {keptFd, staged}, size_, buf_, write)
        : Overwritten {cancelled()};
    // A close that fails after the copy leaves no descriptor to copy back through.
    if (!o.err && (o.err = inPlace_->close())) o.oldOnlyKept = keptFile != nullptr;
    if (o.oldOnlyKept && keepEnrolledFile(kept))
        return errorf("%w; its old bytes are kept in %s", o.err, kept);
    if (keptFile) removeEnrolledFile(kept);
    return o.err;
}

void FileReplacement::discard() noexcept {
    if (file_ && file_->isOpen()) (void)file_->close();
    if (inPlace_ && inPlace_->isOpen()) (void)inPlace_->close();
    if (!temp_.empty()) removeEnrolledFile(temp_);
    temp_.clear();
    if (created_) removeEnrolledFile(path_);
    created_ = false;
}

} // namespace orvek
