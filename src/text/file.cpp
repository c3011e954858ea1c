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
    // Until it is whole, the target is enrolled for removal should the process end first.
    const int fd = createEnrolledFile(target, 0);
    if (fd < 0) return errorf("File.copy: create dest: %w", sysError("open", target, errno));
    FdFile dst(fd, target, true);
    // 7-9. The source's close cannot lose anything, so its error is ignored.
    Error err = copyBytesAndClose(*src.value(), dst, target);
    src.value()->close();
    if (err) {
        removeEnrolledFile(target);
    } else if (!keepEnrolledFile(target)) {
        err = errorf("File.copy: %w", sysError("write", target, ECANCELED));
    }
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
