// The walk behind `Dir iter`, built as an explicit walker: a stack of sorted directory
// listings that each step resumes and leaves where it offered an entry, so nothing is read
// before the consumer asks for it and a directory is read only when the walk enters it.
#include "text/file_system_iter.h"

#include "text/buffered_io.h"
#include "text/dir.h"
#include "text/path.h"

#include <algorithm>
#include <dirent.h>
#include <sys/stat.h>

namespace orvek {

namespace {

// The kind of an entry whose listing did not say; false when the entry has vanished.
bool entryKindByStatus(const std::string& dir, DirEntry& e) {
    struct stat st { };
    const std::string full = dir + "/" + e.name;
    if (::lstat(full.c_str(), &st) != 0) return false;
    e.isDir = S_ISDIR(st.st_mode);
    e.isSymlink = S_ISLNK(st.st_mode);
    return true;
}

} // namespace

bool readDirSorted(const std::string& dir, std::vector<DirEntry>& out) {
    DIR* d = ::opendir(dir.c_str());
    if (!d) return false;
    bool ok = true;
    for (;;) {
        errno = 0;
        const dirent* de = ::readdir(d);
        if (!de) {
            ok = errno == 0;
            break;
        }
        const std::string_view name = de->d_name;
        if (name == "." || name == "..") continue;
        DirEntry e {std::string(name), de->d_type == DT_DIR, de->d_type == DT_LNK};
        if (de->d_type == DT_UNKNOWN && !entryKindByStatus(dir, e)) continue;
        out.push_back(std::move(e));
    }
    ::closedir(d);
    std::sort(out.begin(), out.end(),
        [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return ok;
}

bool shouldYieldDirEntry(const DirEntry& e, bool wantDirs, bool wantFiles) {
    return e.isDir ? wantDirs : wantFiles;
}

FileSystemIter::FileSystemIter(std::string root, int32_t flags)
    : root_(std::move(root))
    , wantDirs_((flags & kIterDirs) != 0)
    , wantFiles_((flags & kIterFiles) != 0)
    , deep_((flags & kIterDeep) != 0) { }

Ref<FileSystemIter> FileSystemIter::create(const Dir* dir, int32_t flags) {
    if (!dir) raisef("FileSystemIter: nil Dir");
    if (Error e = nulByteError("stat", dir->path))
        raisef("FileSystemIter: stat %q: %w", dir->path, e);
    struct stat st { };
    if (::stat(dir->path.c_str(), &st) != 0)
        raisef("FileSystemIter: stat %q: %w", dir->path, sysError("stat", dir->path, errno));
    if (!S_ISDIR(st.st_mode)) raisef("FileSystemIter: %q is not a directory", dir->path);
    return Ref<FileSystemIter>(new FileSystemIter(dir->path, flags));
}

bool FileSystemIter::getNext() {
    if (state_ == State::Finished) return false;
    const bool more = step();
    current_ = more ? current_ : nullptr;
    if (!more) close();
    return more;
}

Value FileSystemIter::current() {
    return current_ ? Value::of(current_) : Value();
}

void FileSystemIter::close() noexcept {
    state_ = State::Finished;
    stack_.clear();
    stack_.shrink_to_fit();
    hasPendingEnter_ = false;
}

bool FileSystemIter::step() {
    if (state_ == State::Created) {
        state_ = State::Stepping;
        if (deep_) {
            startDeep();
        } else {
            enter(root_);
        }
    }
    return deep_ ? stepDeep() : stepShallow();
}

// A listing that cannot be read is kept with what it did read, which for a directory that
// cannot be opened is nothing.
void FileSystemIter::enter(std::string dir) {
    Listing l;
    l.dir = std::move(dir);
    readDirSorted(l.dir, l.entries);
    stack_.push_back(std::move(l));
}

bool FileSystemIter::stepShallow() {
    if (stack_.empty()) return false;
    Listing& l = stack_.back();
    while (l.next < l.entries.size()) {
        const DirEntry& e = l.entries[l.next++];
        if (!shouldYieldDirEntry(e, wantDirs_, wantFiles_)) continue;
        current_ = fileInfoFromDirEntry(l.dir, e);
        return true;
    }
    return false;
}

// The root is never offered, and a root that is a symbolic link is not entered even when it
// leads to a directory.
void FileSystemIter::startDeep() {
    struct stat st { };
    if (::lstat(root_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return;
    enter(root_);
}

bool FileSystemIter::stepDeep() {
    for (;;) {
        if (hasPendingEnter_) {
            hasPendingEnter_ = false;
            enter(std::move(pendingEnter_));
        }
        if (stack_.empty()) return false;
        Listing& l = stack_.back();
        if (l.next >= l.entries.size()) {
            stack_.pop_back();
            continue;
        }
        const DirEntry& e = l.entries[l.next++];
        std::string child = pathJoin({l.dir, e.name});
        const bool offer = shouldYieldDirEntry(e, wantDirs_, wantFiles_);
        if (offer) current_ = fileInfoFromDirEntry(pathDir(child), e);
        // A directory is entered after it is offered, also when it is not offered itself.
        if (e.isDir) {
            pendingEnter_ = std::move(child);
            hasPendingEnter_ = true;
        }
        if (offer) return true;
    }
}

} // namespace orvek
