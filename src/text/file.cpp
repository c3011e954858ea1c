// The whole-file operations behind File: reading, writing by replacement, deleting, moving and
// copying into a directory, each opening and closing what it needs within the call.
#include "text/file.h"

#include "collections/list_makers.h"
#include "text/dir.h"
#include "text/exit_leftovers.h"
#include "text/path.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek {

namespace {

constexpr size_t kCopyChunk = 64 * 1024;

// A ByteList and a String count their bytes in 32 bits, so a file longer than a text may be is
// refused: a regular file by its size before it is read, any other once its bytes pass the
// bound.
Outcome<std::string> readWhole(const std::string& path) {
    auto opened = FdFile::open(path, O_RDONLY);
    if (!opened) return opened.error();
    FdFile& f = *opened.value();
    const auto tooLong = [&path] { return textTooLongError("read " + path); };
    if (f.regularFileSize() > static_cast<int64_t>(kMaxTextBytes)) return tooLong();
    std::string out;
    for (;;) {
        const size_t room = std::max(out.capacity() - out.size(), kCopyChunk);
        const size_t at = out.size();
        out.resize(at + room);
        IoResult r = f.read(out.data() + at, room);
        out.resize(at + r.n);
        if (r.err) return r.err;
        if (r.eof) break;
        if (out.size() > kMaxTextBytes) return tooLong();
    }
    f.close();
    return out;
}

// Whether a failure to make a file beside the old one, or to rename it over that one, says
// only that the directory takes no new file there while the old one may still be writable in
// place: permission denied (a sticky directory lets only the owner replace a file that others
// may write to), or a name too long for the new file's.
bool takesNoNewFile(int err) {
    return err == EACCES || err == EPERM || err == ENAMETOOLONG;
}

Error writeWhole(const std::string& path, std::string_view bytes) {
    FileReplacement file(path);
    if (!file.write(bytes.data(), bytes.size())) return file.error();
    return file.commit();
}

// Removes a file or a symbolic link, or else an empty directory; the directory's error is
// the one reported unless the path was no directory after all.
Error removePath(const std::string& path) {
    if (Error e = nulByteError("remove", path)) return e;
    if (::unlink(path.c_str()) == 0) return nullptr;
    const int unlinkErr = errno;
    if (::rmdir(path.c_str()) == 0) return nullptr;
    const int rmdirErr = errno;
    return sysError("remove", path, rmdirErr == ENOTDIR ? unlinkErr : rmdirErr);
}

} // namespace

// An existing plain file that belongs to this user (or any, for the superuser, who can hand the
// new file to the old owner) is replaced; others are written in place, as are new files.
FileReplacement::FileReplacement(std::string path)
    : path_(std::move(path)) {
    if ((error_ = nulByteError("open", path_))) return;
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

// The new file beside the real file (symbolic links resolved) is a temporary enrolled for
// removal should the process end before the rename. It takes the old owner first (where the
// process may), since changing it may clear the set-id bits that the old mode then restores.
// False, with nothing made, where the directory takes no new file.
bool FileReplacement::openBeside(const struct stat& old) {
    char* real = ::realpath(path_.c_str(), nullptr);
    if (!real) {
        error_ = sysError("open", path_, errno);
        return true;
    }
    target_ = real;
    std::free(real);
    std::string temp = pathDir(target_) + "/." + pathLastElement(target_) + ".XXXXXX";
    const int fd = createEnrolledTemporary(temp);
    if (fd < 0) {
        const int err = errno;
        if (takesNoNewFile(err)) return false;
        error_ = sysError("open", path_, err);
        return true;
    }
    temp_ = std::move(temp);
    fd_ = fd;
    file_ = std::make_unique<FdFile>(fd, path_, true);
    if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
        (void)::fchown(fd, old.st_uid, old.st_gid);
    if (::fchmod(fd, old.st_mode & 07777) != 0) {
        error_ = sysError("chmod", path_, errno);
        discard();
    }
    return true;
}

// A regular file is opened without truncation, which waits for the first block; a missing one
// is created, and removed again if the write fails; anything else (a device, a FIFO, a link to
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
        if (regular || errno != EEXIST) {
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

Error FileReplacement::commit() {
    if (!flush()) return error_;
    if ((error_ = file_->close())) return error_;
    if (!temp_.empty() && !renameEnrolledTemporary(temp_, target_)) {
        const int err = errno;
        error_ = takesNoNewFile(err) ? copyInPlace() : sysError("rename", path_, err);
        if (error_) return error_;
    }
    committed_ = true;
    return nullptr;
}

// Where the directory refuses the rename, the new file's bytes are written over the old file
// where it stands, and the new file goes.
Error FileReplacement::copyInPlace() {
    const int in = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return sysError("open", path_, errno);
    FdFile from(in, path_, true);
    Outcome<std::unique_ptr<FdFile>> to = FdFile::open(path_, O_WRONLY | O_CREAT | O_TRUNC);
    if (!to) return to.error();
    buf_.resize(kBlockBytes);
    for (;;) {
        const IoResult r = from.read(buf_.data(), buf_.size());
        if (r.err) return r.err;
        if (r.n == 0) break;
        if (Error e = to.value()->write(buf_.data(), r.n).err) return e;
    }
    if (Error e = to.value()->close()) return e;
    removeEnrolledTemporary(temp_);
    temp_.clear();
    return nullptr;
}

void FileReplacement::discard() noexcept {
    if (file_ && file_->isOpen()) (void)file_->close();
    if (!temp_.empty()) removeEnrolledTemporary(temp_);
    temp_.clear();
    if (created_) (void)::unlink(path_.c_str());
    created_ = false;
}

File::File(std::unique_ptr<FdFile> f, std::string path)
    : f_(std::move(f))
    , path_(std::move(path))
    , open_(f_ != nullptr) { }

Error File::close() {
    open_ = false;
    if (!f_) return sysError("close", path_, EINVAL);
    return f_->close();
}

Outcome<Ref<ByteList>> fileReadBytes(const std::string& path) {
    auto bytes = readWhole(path);
    if (!bytes) return errorf("File.readBytes: %w", bytes.error());
    return newByteListFromString(bytes.value());
}

Outcome<std::string> fileReadText(const std::string& path) {
    auto text = readWhole(path);
    if (!text) return errorf("File.readText: %w", text.error());
    return text;
}

Error fileWriteBytes(const std::string& path, std::string_view bytes) {
    if (Error e = writeWhole(path, bytes)) return errorf("File.writeBytes: %w", e);
    return nullptr;
}

Error fileDelete(const std::string& path) {
    if (Error e = removePath(path)) return errorf("File.delete: %w", e);
    return nullptr;
}

// The existence test and the rename are two steps: a destination made by someone else in
// between is replaced. A destination that is a dangling symbolic link passes the test and is
// replaced as well.
Error fileMove(const std::string& from, const std::string& to) {
    for (const std::string* p : {&from, &to}) {
        if (Error e = nulByteError("rename", *p)) return errorf("File.move: %w", e);
    }
    if (filePathExists(to)) return errorf("File.move: destination %q already exists", to);
    if (::rename(from.c_str(), to.c_str()) != 0)
        return errorf("File.move: %w", sysError("rename", from + " " + to, errno));
    return nullptr;
}

Error copyBytesAndClose(ByteSource& src, ByteSink& dst, const std::string& target) {
    std::string buf(kCopyChunk, '\0');
    Error err;
    for (;;) {
        IoResult r = src.read(buf.data(), buf.size());
        if (r.n > 0) err = dst.write(buf.data(), r.n).err;
        if (!err) err = r.err;
        if (err || r.eof) break;
    }
    // 8. A failed copy leaves no target; a target that fails to close is as good as failed.
    Error closeErr = dst.close();
    if (!err) err = closeErr;
    if (!err) return nullptr;
    ::unlink(target.c_str());
    return errorf("File.copy: %w", err);
}

Error fileCopyToDir(const std::string& from, const std::string& dir) {
    // Neither name may reach the system cut short, the source's not even as the target's name.
    if (Error e = nulByteError("stat", dir)) return errorf("File.copy: dest dir: %w", e);
    if (Error e = nulByteError("open", from)) return errorf("File.copy: open src: %w", e);
    // 1-2. The destination must be a directory, links followed.
    struct stat st { };
    if (::stat(dir.c_str(), &st) != 0)
        return errorf("File.copy: dest dir: %w", sysError("stat", dir, errno));
    if (!S_ISDIR(st.st_mode)) return errorf("File.copy: %q is not a directory", dir);
    // 3-4. The target keeps the source's own name.
    const std::string target = pathJoin({dir, pathLastElement(from)});
    if (filePathExists(target)) return errorf("File.copy: destination %q already exists", target);
    // 5-6. The exclusive creation also refuses a dangling symbolic link in the target's place.
    auto src = FdFile::open(from, O_RDONLY);
    if (!src) return errorf("File.copy: open src: %w", src.error());
    auto dst = FdFile::open(target, O_WRONLY | O_CREAT | O_EXCL);
    if (!dst) return errorf("File.copy: create dest: %w", dst.error());
    // 7-9. The source's close cannot lose anything, so its error is ignored.
    Error err = copyBytesAndClose(*src.value(), *dst.value(), target);
    src.value()->close();
    return err;
}

std::string makeFileName(std::string_view base, std::string_view ext) {
    if (!ext.empty() && ext.front() == '.') ext.remove_prefix(1);
    if (ext.empty()) return std::string(base);
    checkTextLength(uint64_t {base.size()} + 1 + ext.size(), "File.makeName");
    std::string name(base);
    name += '.';
    name += ext;
    return name;
}

} // namespace orvek
