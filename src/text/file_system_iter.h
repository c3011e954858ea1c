// FileSystemIter, the iterator of `Dir iter`: one directory's entries, or a whole tree walked
// depth-first in pre-order, both sorted by name and read only as the consumer steps. Once
// made it never faults: entries and directories that cannot be read are passed over.
#pragma once

#include "kernel/iterator.h"
#include "text/file_info.h"

#include <vector>

namespace orvek {

class Dir;

// The iteration flags of Dir, as its class properties give them.
enum IterFlag : int32_t { kIterDirs = 1, kIterFiles = 2, kIterDeep = 4, kIterAll = 7 };

// The entries of a directory sorted by name in byte order, "." and ".." left out. Entries
// read before a failure are kept; false reports the failure.
bool readDirSorted(const std::string& dir, std::vector<DirEntry>& out);

bool shouldYieldDirEntry(const DirEntry& e, bool wantDirs, bool wantFiles);

// The walk belongs to the pip that steps it: the loop words fault when two pips step one at
// once (kernel/ops_control.cpp), so it takes no lock of its own.
class FileSystemIter final : public Object, public Iterator {
public:
    // Checks that the Dir names a directory (links followed) and reads nothing yet. Faults
    // "FileSystemIter: nil Dir", "FileSystemIter: stat %q: %w" and
    // "FileSystemIter: %q is not a directory".
    static Ref<FileSystemIter> create(const Dir* dir, int32_t flags);

    bool getNext() override;
    // The entry of the last step; null before the first and after the end.
    Value current() override;
    // Ends the walk for good; a walk closed before its first step never reads the directory.
    void close() noexcept;

    Iterator* asIterator() override { return this; }
    std::string hostTypeName() const override { return "FileSystemIter"; }

private:
    struct Listing {
        std::string dir;
        std::vector<DirEntry> entries;
        size_t next = 0;
    };
    enum class State : uint8_t { Created, Stepping, Finished };

    FileSystemIter(std::string root, int32_t flags);
    bool step();
    bool stepShallow();
    bool stepDeep();
    void startDeep();
    void enter(std::string dir);

    std::string root_;
    bool wantDirs_;
    bool wantFiles_;
    bool deep_;
    State state_ = State::Created;
    std::vector<Listing> stack_;
    // The directory offered by the last step, entered when the walk resumes.
    std::string pendingEnter_;
    bool hasPendingEnter_ = false;
    Ref<FileInfo> current_;
};

} // namespace orvek
