// Writing a picture file beside the one it replaces, and in place where that cannot be or
// should not be.
#include "graphics/file_replacement.h"

#include "text/buffered_io.h"
#include "text/exit_leftovers.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace orvek::graphics {

namespace {

// The directory part of a path ("." for a bare name) and its last part.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

} // namespace

// As File.writeBytes does: an existing plain file of this user (or of any, for the superuser,
// who hands the new file to the old owner) is replaced; others are written in place, as are
// new files.
FileReplacement::FileReplacement(std::string path)
    : path_(std::move(path)) {
    if (Error e = nulByteError("open", path_)) raise(e);
    buf_.reserve(kBlockBytes);
    struct stat st { };
    const bool exists = ::stat(path_.c_str(), &st) == 0;
    const bool regular = exists && S_ISREG(st.st_mode);
    const bool replace
        = regular && st.st_nlink == 1 && (st.st_uid == ::geteuid() || ::geteuid() == 0);
    if (replace && openBeside(st)) return;
    openInPlace(exists, regular);
}

FileReplacement::~FileReplacement() {
    if (!committed_) discard();
}

// The new file is a temporary enrolled for removal should the process end before the rename;
// it takes the old file's owner (where the process may; first, since a change of owner may
// clear the set-id bits) and mode. False, with nothing made, where no file can be made beside
// the old one (a directory the process may not write, a name too long).
bool FileReplacement::openBeside(const struct stat& old) {
    char* real = ::realpath(path_.c_str(), nullptr);
    if (!real) raise(sysError("open", path_, errno));
    target_ = real;
    std::free(real);
    const auto [dir, base] = splitPath(target_);
    std::string temp = dir + "/." + base + ".XXXXXX";
    const int fd = createEnrolledTemporary(temp);
    if (fd < 0) return false;
    temp_ = std::move(temp);
    fd_ = fd;
    file_ = std::make_unique<FdFile>(fd, path_, true);
    if ((old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        && ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // The new file stays this user's; the mode below still holds.
    }
    if (::fchmod(fd, old.st_mode & 07777) == 0) return true;
    // The constructor does not finish, so no destructor removes the new file.
    const Error err = sysError("chmod", path_, errno);
    discard();
    raise(err);
}

// A regular file is opened without truncation, which waits for the first block; a missing one
// is created, and removed again if the save fails; anything else (a device, a FIFO, a link to
// no file yet) is opened, created or truncated as it is.
void FileReplacement::openInPlace(bool exists, bool regular) {
    if (!exists || regular) {
        const int flags = regular ? O_WRONLY : O_WRONLY | O_CREAT | O_EXCL;
        const int fd = ::open(path_.c_str(), flags | O_CLOEXEC, 0666);
        if (fd >= 0) {
            fd_ = fd;
            file_ = std::make_unique<FdFile>(fd, path_, true);
            created_ = !regular;
            truncatePending_ = regular;
            return;
        }
        if (regular || errno != EEXIST) raise(sysError("open", path_, errno));
    }
    Outcome<std::unique_ptr<FdFile>> opened = FdFile::open(path_, O_WRONLY | O_CREAT | O_TRUNC);
    if (!opened) raise(opened.error());
    file_ = std::move(opened).value();
}

bool FileReplacement::write(const void* data, size_t n) noexcept {
    if (error_) return false;
    if (buf_.size() + n > kBlockBytes && !flush()) return false;
    if (n >= kBlockBytes) return put(data, n);
    const auto* p = static_cast<const char*>(data);
    buf_.insert(buf_.end(), p, p + n);
    return true;
}

bool FileReplacement::flush() noexcept {
    const bool ok = put(buf_.data(), buf_.size());
    buf_.clear();
    return ok;
}

// Every write reaches the file through here, so an old file written in place is emptied
// before its first bytes, whether they come from the buffer or straight from the caller.
bool FileReplacement::put(const void* data, size_t n) noexcept {
    if (error_) return false;
    if (truncatePending_) {
        truncatePending_ = false;
        if (::ftruncate(fd_, 0) != 0) {
            error_ = sysError("truncate", path_, errno);
            return false;
        }
    }
    error_ = file_->write(static_cast<const char*>(data), n).err;
    return !error_;
}

void FileReplacement::commit() {
    if (!flush()) raise(error_);
    if (Error e = file_->close()) raise(e);
    if (!temp_.empty() && !renameEnrolledTemporary(temp_, target_))
        raise(sysError("rename", path_, errno));
    committed_ = true;
}

void FileReplacement::discard() noexcept {
    if (file_ && file_->isOpen()) (void)file_->close();
    if (!temp_.empty()) removeEnrolledTemporary(temp_);
    if (created_) (void)::unlink(path_.c_str());
}

} // namespace orvek::graphics
