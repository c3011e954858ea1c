// The Dir record and its language type: the iteration flags, the working directory, the
// existence test, file information, making directories, and the iterator over a directory.
#include "text/dir.h"

#include "kernel/run_loop.h"
#include "kernel/run_provider.h"
#include "text/buffered_io.h"
#include "text/file_info.h"
#include "text/file_system_iter.h"
#include "text/restriction_bits.h"
#include "text/text_stream.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek {

namespace {

// The parent of a path for making parents first: the text before its last "/", trailing
// slashes ignored; empty when there is none above it.
std::string_view parentForMkdir(std::string_view p) {
    // Stopping at one character keeps the root "/" from being trimmed to nothing.
    while (p.size() > 1 && p.back() == '/')
        p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    // A relative name with a single part, such as "logs", ends here; the empty result tells
    // mkdirChain there is no parent to make.
    if (slash == std::string_view::npos) return {};
    std::string_view parent = p.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/')
        parent.remove_suffix(1);
    // An empty parent here means the only slash was the leading one, so "/a" yields "/". Doubled
    // slashes were trimmed above: "a//b" yields "a".
    return parent.empty() ? "/" : parent;
}

// stat follows symbolic links, so a link to a directory counts as one. Every stat failure, a
// refused access included, reads as false.
bool isDirectory(const std::string& path) {
    struct stat st { };
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Makes the parents first; a directory that appeared meanwhile is as good as one made here.
Error mkdirChain(const std::string& path) {
    // Ends the recursion at the nearest existing directory. For "/a/b/c" with only "/a" present,
    // the calls go up to "/a", then "/a/b" and "/a/b/c" are made on the way back.
    if (isDirectory(path)) return nullptr;
    const std::string_view parent = parentForMkdir(path);
    // The root is its own parent, so without the comparison with path a failing test of "/" would
    // recurse without end.
    if (!parent.empty() && parent != path) {
        if (Error e = mkdirChain(std::string(parent))) return e;
    }
    if (::mkdir(path.c_str(), 0755) == 0) return nullptr;
    // Saved at once, because the stat inside isDirectory can overwrite errno before the message is
    // built.
    const int err = errno;
    if (isDirectory(path)) return nullptr;
    return sysError("mkdir", path, err);
}

// A null value gives a null pointer and not a fault, so the caller decides: dirString raises,
// while dirIter hands the pointer on to FileSystemIter::create.
Dir* dirOf(const Value& v) {
    if (v.isNull()) return nullptr;
    auto* d = v.as<Dir>();
    if (!d) raisef("Dir: receiver is %T, want Dir", v);
    return d;
}

// The constant's value is the number stored in its member row; the receiver plays no part.
Value dirFlag(const Value&, int32_t flag) {
    return Value::ofInt(flag);
}

Value dirString(const Value& recv, int32_t) {
    const Dir* d = dirOf(recv);
    if (!d) raisef("Dir: receiver is nil");
    return Value::ofStr(d->path);
}

void dirNew(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    ds.push(Value::of(makeRef<Dir>(popString(ds))));
}

void dirCwd(RunFrame& f, const TypeObjPair&, int32_t) {
    auto cwd = workingDirectory();
    // Raises on failure, whereas dirSetCwd pushes its error as a result for the script to look at.
    if (!cwd) raisef("Dir.cwd: %w", cwd.error());
    f.rp->dataStack.push(Value::of(makeRef<Dir>(std::move(cwd).value())));
}

void dirSetCwd(RunFrame& f, const TypeObjPair&, int32_t) {
    const std::string path = popString(f.rp->dataStack);
    // A C string stops at its first NUL byte, so a path with one inside would name a different
    // directory. With this error set, chdir is not called at all.
    Error err = nulByteError("chdir", path);
    if (!err && ::chdir(path.c_str()) != 0) err = sysError("chdir", path, errno);
    pushStreamWriteResult(f, err);
}

void dirExists(RunFrame& f, const TypeObjPair&, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    ds.push(Value::ofBool(filePathExists(popString(ds))));
}

void dirInfo(RunFrame& f, const TypeObjPair&, int32_t) {
    auto fi = fileInfoFromPath(popString(f.rp->dataStack));
    // On failure an empty Value stands in for the file information beside the error.
    pushStreamOpenResult(f, fi ? Value::of(fi.value()) : Value(), fi.error());
}

void dirMkdir(RunFrame& f, const TypeObjPair&, int32_t) {
    pushStreamWriteResult(f, dirMkdirAll(popString(f.rp->dataStack)));
}

void dirIter(RunFrame& f, const TypeObjPair& p, int32_t) {
    ValueStack& ds = f.rp->dataStack;
    const int32_t flags = popInt(ds);
    ds.push(Value::of(FileSystemIter::create(dirOf(p.obj), flags)));
}

// The bits after the 0 state the file system access a member counts as using. The flag constants,
// new and string carry none, since they work only on numbers and the stored path.
constexpr MemberRow kDirMembers[] = {
    classPropertyRow("IterDirs", "Int", dirFlag, nullptr, kIterDirs),
    classPropertyRow("IterFiles", "Int", dirFlag, nullptr, kIterFiles),
    classPropertyRow("IterDeep", "Int", dirFlag, nullptr, kIterDeep),
    classPropertyRow("IterAll", "Int", dirFlag, nullptr, kIterAll),
    classMethodRow("new", dirNew),
    classMethodRow("cwd", dirCwd, 0, kFileSystemRead),
    // The working directory is the whole process's: every session's relative paths, and the
    // library's compile root, follow it. Moving it writes for them all.
    classMethodRow("setCwd", dirSetCwd, 0, kFileSystemRead | kFileWrite),
    classMethodRow("exists?", dirExists, 0, kFileSystemRead),
    classMethodRow("info", dirInfo, 0, kFileSystemRead),
    classMethodRow("mkdir", dirMkdir, 0, kFileWrite),
    propertyRow("string", "String", dirString),
    methodRow("iter", dirIter, 0, kFileSystemRead),
};

} // namespace

Type* Dir::orvekType() const {
    return builtinType(BuiltinType::Dir);
}

bool filePathExists(const std::string& path) {
    if (Error e = nulByteError("stat", path)) raisef("File.fileExists?: stat %q: %w", path, e);
    struct stat st { };
    if (::stat(path.c_str(), &st) == 0) return true;
    // Only ENOENT means absent. A path that runs through a regular file, like "notes.txt/x", fails
    // with ENOTDIR and therefore raises.
    if (errno == ENOENT) return false;
    raisef("File.fileExists?: stat %q: %w", path, sysError("stat", path, errno));
}

Outcome<std::string> workingDirectory() {
    // The size has to cover the closing NUL too: a path of 255 bytes fits the first buffer, one of
    // 256 needs the next, of 512.
    std::string buf(256, '\0');
    for (;;) {
        if (::getcwd(buf.data(), buf.size())) {
            buf.resize(std::strlen(buf.c_str()));
            return buf;
        }
        // ERANGE is the one failure that a larger buffer cures; retrying on others, such as a
        // removed directory, would loop forever.
        if (errno != ERANGE) return makeError(format("getcwd: %s", std::strerror(errno)));
        buf.resize(buf.size() * 2);
    }
}

Error dirMkdirAll(const std::string& path) {
    if (Error e = nulByteError("mkdir", path)) return errorf("Dir.mkdir: %w", e);
    struct stat st { };
    // Looking first lets a path held by a regular file get its own message instead of a bare mkdir
    // error.
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return nullptr;
        return errorf("Dir.mkdir: %q exists and is not a directory", path);
    }
    // Only a missing path goes on to be made; a failure such as a refused search is reported as
    // the stat error it is.
    if (errno != ENOENT) return errorf("Dir.mkdir: %w", sysError("stat", path, errno));
    if (Error e = mkdirChain(path)) return errorf("Dir.mkdir: %w", e);
    return nullptr;
}

Ref<Type> createDirType(std::string_view name) {
    return withMembers(pointerRecordType<Dir>(name), kDirMembers);
}

} // namespace orvek
