// FileInfo records from a path or a directory entry, and the language type FileInfo with its
// read-only properties; a size of 2 GiB or more reads wrapped through `size` and whole
// through `sizeHigh` and `sizeLow`.
#include "text/file_info.h"

#include "text/buffered_io.h"
#include "text/path.h"
#include "types/builtin_creators.h"
#include "types/member_table.h"

#include <sys/stat.h>

namespace orvek {

namespace {

DateTimeData modTimeOf(const struct stat& st) {
    DateTimeData t;
    // The system counts from 1970 and DateTimeData from another origin, so the constant shifts one
    // to the other. The sum is signed 64-bit: a time before 1970, with negative seconds, needs no
    // case of its own.
    t.sec = kUnixEpochSeconds + static_cast<int64_t>(st.st_mtim.tv_sec);
    t.nsec = static_cast<int32_t>(st.st_mtim.tv_nsec);
    t.loc = TimeLocation::Local;
    return t;
}

// Raises unless the value holds a FileInfo, so the getters use the result unchecked. The reference
// points into the record itself and is good only while that record lives.
const FileInfo& fileInfoOf(const Value& v) {
    const auto* fi = v.as<FileInfo>();
    if (!fi) raisef("FileInfo: receiver is %T, want FileInfo", v);
    return *fi;
}

enum FileInfoField : int32_t { kPath, kName, kSize, kSizeHigh, kSizeLow, kIsDir, kIsSymlink };

Value fileInfoField(const Value& recv, int32_t field) {
    const FileInfo& fi = fileInfoOf(recv);
    // Unsigned first, so that the shift and the cuts below work on plain bits. For 5 GiB
    // (5368709120), sizeHigh is 1 and sizeLow 1073741824; for 3 GiB, sizeHigh is 0, sizeLow
    // 3221225472 and size -1073741824.
    const auto size = static_cast<uint64_t>(fi.size);
    switch (field) {
    case kPath:
        return Value::ofStr(fi.path);
    case kName:
        return Value::ofStr(fi.name);
    case kSize:
        return Value::ofInt(static_cast<int32_t>(static_cast<uint32_t>(size)));
    case kSizeHigh:
        return Value::ofUint(static_cast<uint32_t>(size >> 32));
    case kSizeLow:
        return Value::ofUint(static_cast<uint32_t>(size));
    case kIsDir:
        return Value::ofBool(fi.isDir);
    // Stands for kIsSymlink; a field added to the enum without a case here would read as
    // isSymlink.
    default:
        return Value::ofBool(fi.isSymlink);
    }
}

Value fileInfoModTime(const Value& recv, int32_t) {
    return newDateTimeValue(fileInfoOf(recv).modTime);
}

// The last argument of a row reaches fileInfoField as its field, and the type named must match the
// Value made there.
constexpr MemberRow kFileInfoMembers[] = {
    propertyRow("path", "String", fileInfoField, nullptr, kPath),
    propertyRow("name", "String", fileInfoField, nullptr, kName),
    propertyRow("size", "Int", fileInfoField, nullptr, kSize),
    propertyRow("sizeHigh", "Uint", fileInfoField, nullptr, kSizeHigh),
    propertyRow("sizeLow", "Uint", fileInfoField, nullptr, kSizeLow),
    propertyRow("modTime", "DateTime", fileInfoModTime),
    propertyRow("isDir", "Bool", fileInfoField, nullptr, kIsDir),
    propertyRow("isSymlink", "Bool", fileInfoField, nullptr, kIsSymlink),
};

} // namespace

Type* FileInfo::orvekType() const {
    return builtinType(BuiltinType::FileInfo);
}

Outcome<Ref<FileInfo>> fileInfoFromPath(const std::string& path) {
    // c_str() ends at the first NUL byte, so without this test lstat could describe another,
    // shorter path.
    if (Error e = nulByteError("lstat", path)) return e;
    struct stat st { };
    if (::lstat(path.c_str(), &st) != 0) return sysError("lstat", path, errno);
    auto fi = makeRef<FileInfo>();
    fi->path = pathDir(path);
    fi->name = pathLastElement(path);
    fi->size = static_cast<int64_t>(st.st_size);
    fi->modTime = modTimeOf(st);
    // Both flags come from one mode, so at most one is true; a pipe or a device leaves both false.
    fi->isDir = S_ISDIR(st.st_mode);
    fi->isSymlink = S_ISLNK(st.st_mode);
    return fi;
}

Ref<FileInfo> fileInfoFromDirEntry(const std::string& dir, const DirEntry& entry) {
    auto fi = makeRef<FileInfo>();
    fi->path = dir;
    fi->name = entry.name;
    fi->isDir = entry.isDir;
    fi->isSymlink = entry.isSymlink;
    struct stat st { };
    // The entry's own name under the directory as given, not a cleaned join: cleaning could
    // take ".." across a symbolic link the listing went through.
    const std::string full = dir + "/" + entry.name;
    // A failure of any kind is passed over, so one unreadable entry does not spoil a listing; name
    // and kind are already set.
    if (::lstat(full.c_str(), &st) == 0) {
        fi->size = static_cast<int64_t>(st.st_size);
        fi->modTime = modTimeOf(st);
    }
    return fi;
}

Ref<Type> createFileInfoType(std::string_view name) {
    return withMembers(pointerRecordType<FileInfo>(name), kFileInfoMembers);
}

} // namespace orvek
