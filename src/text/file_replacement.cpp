// Whole-file writes that never lose the old file: the new bytes are written whole into a file of
// their own first, which then takes the old file's place, or is copied over it with the old
// bytes kept aside until the copy is done.
#include "text/exit_leftovers.h"
#include "text/file.h"
#include "text/path.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Makes the first n bytes of `to` those of `from`, a block at a time through buf, and cuts `to`
// there; the error names the file whose read or write failed. With `toEnd`, the copy goes on to
// the end of `from` instead, however many bytes its size said, and tells how many it took: a
// device's attribute says a page and holds a line.
Error copyOver(int from, const std::string& fromName, int to, const std::string& toName, uint64_t n,
    std::vector<char>& buf, uint64_t* toEnd = nullptr) {
    buf.resize(FileReplacement::kBlockBytes);
    uint64_t at = 0;
    for (; toEnd != nullptr || at < n;) {
        const size_t want = toEnd != nullptr
            ? buf.size()
            : static_cast<size_t>(std::min<uint64_t>(n - at, buf.size()));
        const ssize_t got = ::pread(from, buf.data(), want, static_cast<off_t>(at));
        if (got < 0 && errno == EINTR) continue;
        if (got == 0 && toEnd != nullptr) break;
        if (got <= 0) return sysError("read", fromName, got < 0 ? errno : EIO);
        for (size_t done = 0; done < static_cast<size_t>(got);) {
            const ssize_t put = ::pwrite(to, buf.data() + done, static_cast<size_t>(got) - done,
                static_cast<off_t>(at + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) return sysError("write", toName, put < 0 ? errno : EIO);
            done += static_cast<size_t>(put);
        }
        at += static_cast<uint64_t>(got);
    }
    if (toEnd != nullptr) *toEnd = at;
    if (::ftruncate(to, static_cast<off_t>(at)) != 0) return sysError("truncate", toName, errno);
    return nullptr;
}

} // namespace

// An existing plain file with one name that belongs to this user (or any, for the superuser, who
// can hand the new file to the old owner) is replaced; other plain files are written in place,
// and everything else as it is.
FileReplacement::FileReplacement(std::string path)
    : path_(std::move(path)) {
    if ((error_ = nulByteError("open", path_))) return;
    buf_.reserve(kBlockBytes);
    struct stat st { };
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    if (!exists || !S_ISREG(st.st_mode)) {
        openAsItIs(exists);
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

// A missing file is created, and removed again if the write fails; anything else (a device, a
// FIFO, a link to no file yet) is opened, created or truncated as it is.
void FileReplacement::openAsItIs(bool exists) {
    if (!exists) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            file_ = std::make_unique<FdFile>(fd, path_, true);
            created_ = true;
            return;
        }
        if (errno != EEXIST) {
            error_ = sysError("open", path_, errno);
            return;
        }
    }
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
// refuses the rename; a file written in place gets the new bytes now.
Error FileReplacement::commit() {
    if (!flush()) return error_;
    if (!inPlace_) {
        if ((error_ = file_->close())) return error_;
        if (temp_.empty() || renameEnrolledTemporary(temp_, target_)) {
            temp_.clear();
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

// The old bytes go into a file beside the new one first; then the new bytes are copied over
// the old file, and should that fail part-way (the disk full, the file-size limit) the kept
// bytes are copied back. While the new bytes go over the old ones the kept file is their only
// whole copy, so it is withdrawn from what an exit removes before the copy starts: an exit in
// the middle, which ends this thread with it, leaves the kept file rather than nothing. Where
// the old file may not be read nothing can be kept, and the copy goes ahead without. Where even
// the copy back fails the kept file stays, and the error says where.
Error FileReplacement::copyInPlace() {
    uint64_t oldSize = 0;
    std::string kept;
    std::unique_ptr<FdFile> keptFile;
    int keptFd = -1;
    if (oldReadable_) {
        kept = tempPattern_;
        keptFd = createEnrolledTemporary(kept);
        if (keptFd < 0) return sysError("open", stagedBeside_ ? path_ : tempPattern_, errno);
        keptFile = std::make_unique<FdFile>(keptFd, stagingName(), true);
        if (Error e = copyOver(inPlaceFd_, path_, keptFd, stagingName(), 0, buf_, &oldSize)) {
            removeEnrolledTemporary(kept);
            return e;
        }
        // The process is ending and the kept copy is gone: the old file is left as it is.
        if (!withdrawEnrolledTemporary(kept)) return sysError("write", path_, ECANCELED);
    }
    const auto keepAside
        = [&](const Error& e) { return errorf("%w; its old bytes are kept in %s", e, kept); };
    Error err = copyOver(fd_, stagingName(), inPlaceFd_, path_, size_, buf_);
    if (err && keptFile && copyOver(keptFd, kept, inPlaceFd_, path_, oldSize, buf_))
        return keepAside(err);
    // A close that fails after the copy leaves no descriptor to copy back through.
    if (!err && (err = inPlace_->close()) && keptFile) return keepAside(err);
    if (keptFile) (void)::unlink(kept.c_str());
    return err;
}

void FileReplacement::discard() noexcept {
    if (file_ && file_->isOpen()) (void)file_->close();
    if (inPlace_ && inPlace_->isOpen()) (void)inPlace_->close();
    if (!temp_.empty()) removeEnrolledTemporary(temp_);
    temp_.clear();
    if (created_) (void)::unlink(path_.c_str());
    created_ = false;
}

} // namespace orvek
