// FileInfo, the description of one file-system entry: the directory that holds it, its name,
// size, modification time and kind, made from a path or from an entry of a directory listing.
#pragma once

#include "kernel/error.h"
#include "text/date_time.h"

#include <string>

namespace orvek {

class Type;

class FileInfo final : public Object {
public:
    // The directory that holds the entry, not the entry's own path.
    std::string path;
    std::string name;
    // The entry's length in bytes; a symbolic link's own length.
    int64_t size = 0;
    // Local time without a monotonic reading; the zero time when the status was not known.
    DateTimeData modTime;
    // A symbolic link to a directory is a symbolic link, not a directory.
    bool isDir = false;
    bool isSymlink = false;

    bool isTyped() const override { return true; }
    Type* orvekType() const override;
    std::string hostTypeName() const override { return "FileInfo"; }
};

// One entry of a directory listing: its name and the kind its listing reported.
struct DirEntry {
    std::string name;
    bool isDir = false;
    bool isSymlink = false;
};

// The status of the path itself, a symbolic link in its last element not followed; the
// system's error unchanged on failure.
Outcome<Ref<FileInfo>> fileInfoFromPath(const std::string& path);

// The entry of the directory dir, its size and time from the entry's own status; an entry
// that vanished keeps size 0 and the zero time.
Ref<FileInfo> fileInfoFromDirEntry(const std::string& dir, const DirEntry& entry);

} // namespace orvek
