// Reading a folder for the browser, resolving typed paths and the language files' filter.
#include "tui/dir_listing.h"

#include "text/buffered_io.h"
#include "text/dir.h"
#include "text/path.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace orvek::tui {

namespace {

// Turns folders and typed paths into names a browser can show. listDir makes one pass over a
// folder, putting each name into one of two lists by entryIsDir's answer, and sorts both at the
// end. resolveBrowsePath tidies the text step by step before it asks the file system what the path
// is. Failures travel back in the result, and nothing is kept between calls.
constexpr std::string_view kBlanks = " \t\r\n\v\f";

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

std::string_view trimBlanks(std::string_view s) {
    const size_t first = s.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    const size_t last = s.find_last_not_of(kBlanks);
    return s.substr(first, last - first + 1);
}

// Some file systems leave the entry's type to a status call; the link itself is asked about.
bool entryIsDir(int dirFd, const dirent& e) {
    // A status call that fails leaves the entry among the files.
    if (e.d_type != DT_UNKNOWN) return e.d_type == DT_DIR;
    struct stat st { };
    return ::fstatat(dirFd, e.d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

DirListing listDir(std::string_view folder) {
    DirListing out;
    out.dir = pathClean(folder);
    // The system reads a path only up to its first NUL byte, so one with a NUL inside would open
    // some other folder.
    if (Error e = nulByteError("open", out.dir)) {
        out.err = std::move(e);
        return out;
    }
    std::unique_ptr<DIR, DirCloser> d(::opendir(out.dir.c_str()));
    if (!d) {
        out.err = sysError("open", out.dir, errno);
        return out;
    }
    const int fd = ::dirfd(d.get());
    for (;;) {
        // readdir returns null both at the end and on failure, and only errno tells them apart. It
        // is cleared each round because the status call in entryIsDir may have set it.
        errno = 0;
        const dirent* e = ::readdir(d.get());
        if (e == nullptr) break;
        if (e->d_name[0] == '.') continue;
        (entryIsDir(fd, *e) ? out.folders : out.files).emplace_back(e->d_name);
    }
    // Names gathered before a failed read are dropped, so a partial listing never looks complete.
    if (errno != 0) {
        out.err = sysError("read", out.dir, errno);
        out.folders.clear();
        out.files.clear();
        return out;
    }
    // std::string compares its chars as unsigned bytes, so capitals and then bytes past ASCII
    // fall where a byte-wise sort puts them.
    std::sort(out.folders.begin(), out.folders.end());
    std::sort(out.files.begin(), out.files.end());
    return out;
}

Outcome<BrowseTarget> resolveBrowsePath(std::string_view text) {
    std::string_view p = trimBlanks(text);
    // The length test keeps a lone quote from counting as a pair.
    if (p.size() >= 2 && p.front() == p.back() && (p.front() == '"' || p.front() == '\''))
        p = trimBlanks(p.substr(1, p.size() - 2));
    if (p.empty()) return makeError("invalid argument");
    std::string abs(p);
    if (abs.front() != '/') {
        Outcome<std::string> cwd = workingDirectory();
        if (!cwd) return cwd.error();
        abs = cwd.value() + "/" + abs;
    }
    abs = pathClean(abs);
    if (Error e = nulByteError("stat", abs)) return e;
    struct stat st { };
    if (::stat(abs.c_str(), &st) != 0) return sysError("stat", abs, errno);
    if (S_ISDIR(st.st_mode)) return BrowseTarget {abs, {}};
    return BrowseTarget {parentDir(abs), pathLastElement(abs)};
}

bool showBrowseFile(std::string_view name, bool orvekOnly) {
    if (!orvekOnly) return true;
    // A dot before the last slash belongs to a folder, so "v1.2/readme" has no extension.
    const size_t slash = name.rfind('/');
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return false;
    std::string ext(name.substr(dot));
    for (char& c : ext)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return ext == ".ovk" || ext == ".ovkm" || ext == ".ovkp";
}

} // namespace orvek::tui
