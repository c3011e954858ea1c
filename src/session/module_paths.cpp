// Module roots, replacement files and the vetting of module manifests.
#include "session/module_paths.h"

#include "text/dir.h"
#include "text/file.h"
#include "text/path.h"
#include "text/string_words.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orvek {

namespace {

constexpr const char* kManifestName = "_MODULE_";
constexpr const char* kReplacesName = "_REPLACES_";

// The path with every symbolic link resolved, or "" when some part of it does not exist.
std::string realPath(const std::string& p) {
    // Any failure of realpath gives the empty text, so callers must test for it before they
    // compare paths.
    char buf[PATH_MAX];
    return ::realpath(p.c_str(), buf) ? std::string(buf) : std::string();
}

// A directory that marks the top of a project or module: the walk for `_REPLACES_` goes no
// higher than this.
bool holdsProjectMarker(const std::string& dir) {
    // The manifest is tried first because one stat is cheaper than a walk through the directory.
    struct stat st { };
    if (::stat(pathJoin({dir, kManifestName}).c_str(), &st) == 0 && S_ISREG(st.st_mode))
        return true;
    // With the error code, a directory that cannot be opened gives an empty walk and counts as
    // unmarked.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
        if (hasOvkpExtension(e.path().filename().string()) && e.is_regular_file(ec)) return true;
    }
    return false;
}

// An unset and an empty HOME both fall back to the user database. Links are resolved because
// findReplacesFile compares paths as text; an empty result gives that walk no home to stop at.
std::string homeDirectory() {
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "";
    if (h.empty()) {
        if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) h = pw->pw_dir;
    }
    if (h.empty()) return h;
    const std::string real = realPath(h);
    return real.empty() ? pathClean(h) : real;
}

// A regular file that only its owner and group may write.
bool trustedReplacesFile(const std::string& p) {
    // A file of mode 0664 qualifies, one of mode 0666 does not. The search then goes on as if the
    // file were not there, without an error.
    struct stat st { };
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && (st.st_mode & S_IWOTH) == 0;
}

// Compares text only, so both paths must be resolved beforehand. The slash test keeps /a/bc out of
// /a/b. The root directory needs its own case, since it already ends in the slash that the general
// test looks for after it.
bool isWithin(const std::string& path, const std::string& root) {
    if (root == "/") return !path.empty() && path[0] == '/';
    return path == root
        || (path.size() > root.size() && path.compare(0, root.size(), root) == 0
            && path[root.size()] == '/');
}

// A module name that would be taken as a directory of its own must stay below the working
// directory: not absolute, no ".." element.
Error vetNameAsDirectory(const std::string& name) {
    // The name must not be empty; resolveModuleRoot has checked that.
    bool climbs = name[0] == '/';
    for (const std::string& elem : pathSplit(name))
        climbs = climbs || elem == "..";
    if (climbs)
        return errorf("resolve module root: module name %q cannot be used as a directory", name);
    return nullptr;
}

} // namespace

// An error without a cause passes unchanged. Callers put the path or the step in front themselves.
Outcome<std::string> readFileText(const std::string& path) {
    Outcome<std::string> text = fileReadText(path);
    // The system's own reason, without the name of the language word that file reading
    // otherwise reports under.
    if (!text && text.error()->cause()) return text.error()->cause();
    return text;
}

bool isDirectory(const std::string& p) {
    struct stat st { };
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Not the opposite of isDirectory: for a path that does not exist both are false.
bool isFileNotDirectory(const std::string& p) {
    struct stat st { };
    return ::stat(p.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool hasOvkpExtension(std::string_view path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, so the whole path is taken.
    const std::string_view last = path.substr(path.rfind('/') + 1);
    const size_t dot = last.rfind('.');
    // The dot is part of the comparison: "App.OVKP" matches, "app.ovkp.bak" does not.
    return dot != std::string_view::npos && mapSimpleCase(last.substr(dot), false) == ".ovkp";
}

std::string trimmedText(std::string_view s) {
    return std::string(trimEndText(trimStartText(s)));
}

// A failure reads as the empty text, which loadReplacesMap takes as having no replacement file.
std::string workingDirectoryOrEmpty() {
    Outcome<std::string> cwd = workingDirectory();
    return cwd ? cwd.value() : std::string();
}

std::string absoluteFromWorkingDirectory(std::string_view p) {
    if (!p.empty() && p[0] == '/') return pathClean(p);
    return pathJoin({workingDirectoryOrEmpty(), p});
}

// Climbs from startDir, which must be absolute so that the walk ends at "/" at the latest.
std::string findReplacesFile(const std::string& startDir) {
    if (startDir.empty()) return "";
    const std::string home = homeDirectory();
    std::string dir = pathClean(startDir);
    for (;;) {
        const std::string candidate = pathJoin({dir, kReplacesName});
        // Tested before the stop conditions, so a project's top, the home directory and "/" may
        // hold the file themselves. From /w/p/src with a manifest in /w/p, the walk looks in src,
        // then in p, and ends there.
        if (trustedReplacesFile(candidate)) return candidate;
        if (dir == "/" || dir == home || holdsProjectMarker(dir)) return "";
        dir = pathDir(dir);
    }
}

// Finding no file is no error and gives an empty map; a file that is found but cannot be read or
// parsed is one.
Outcome<ReplacesMap> loadReplacesMap(const std::string& startDir) {
    ReplacesMap map;
    map.path = findReplacesFile(startDir);
    if (map.path.empty()) return map;
    Outcome<std::string> text = readFileText(map.path);
    if (!text) return errorf("load _REPLACES_: %w", text.error());
    auto pairs = decodeReplaces(text.value());
    if (!pairs) return errorf("parse _REPLACES_ %s: %w", map.path, pairs.error());
    const std::string base = pathDir(map.path);
    for (const auto& [rawName, rawDir] : pairs.value()) {
        std::string name = trimmedText(rawName);
        std::string dir = trimmedText(rawDir);
        // Skipped before the erase below, so an entry left blank does not remove an earlier one
        // whose name is equal after trimming.
        if (name.empty() || dir.empty()) continue;
        // Relative directories count from where the file lies, not from the working directory, so
        // they mean the same from every subdirectory.
        if (dir[0] != '/') dir = pathJoin({base, dir});
        // Names that differ in the text can become equal by trimming, as " a" and "a" do; the
        // later one wins here too.
        std::erase_if(map.dirs, [&](const auto& kv) { return kv.first == name; });
        map.dirs.emplace_back(std::move(name), std::move(dir));
    }
    return map;
}

// Three sources in fixed order: options.path, the replacement file, then the name itself as a
// directory below the working one. The first that applies decides, and whether the directory
// exists is left to the caller.
Outcome<ModuleRoot> resolveModuleRoot(std::string_view rawName, const DynamicObject* options) {
    const std::string name = trimmedText(rawName);
    if (name.empty()) return makeError("resolve module root: empty identity");
    // The system's file calls end a path at a NUL byte and would open a shorter one than was
    // checked.
    if (Error e = nulByteError("module name", name)) return errorf("resolve module root: %w", e);
    Value path;
    if (options && options->tryGet("path", path)) {
        // A path option that is present but blank or not a string is an error; it does not fall
        // through to the other sources.
        const std::string root = path.isStr() ? trimmedText(path.asStr()) : std::string();
        if (root.empty()) return makeError("resolve module root: options.path is empty");
        if (Error e = nulByteError("options.path", root))
            return errorf("resolve module root: %w", e);
        return ModuleRoot {absoluteFromWorkingDirectory(root), root, false};
    }
    Outcome<ReplacesMap> map = loadReplacesMap(workingDirectoryOrEmpty());
    if (!map) return map.error();
    for (const auto& [n, dir] : map.value().dirs) {
        // The match is exact, letter case included. The flag makes installLeafModule insist that
        // the manifest carries the same name.
        if (n == name) return ModuleRoot {dir, dir, true};
    }
    if (Error e = vetNameAsDirectory(name)) return e;
    return ModuleRoot {absoluteFromWorkingDirectory(name), name, false};
}

Outcome<ManifestText> readModuleManifest(const std::string& root) {
    const std::string file = pathJoin({root, kManifestName});
    Outcome<std::string> text = readFileText(file);
    if (!text) return errorf("read %s: %w", file, text.error());
    Outcome<ModuleManifest> m = decodeModuleManifest(text.value());
    if (!m) return errorf("parse %s: %w", file, m.error());
    ManifestText out {std::move(m).value(), text.value()};
    // Trimmed here because vetLeafModuleManifest tests these fields for emptiness and
    // installLeafModule compares the name. The file entries are trimmed during vetting, and the
    // text beside the manifest stays as read.
    out.manifest.name = trimmedText(out.manifest.name);
    out.manifest.version = trimmedText(out.manifest.version);
    out.manifest.orvek = trimmedText(out.manifest.orvek);
    return out;
}

// Expects a trimmed entry that is not empty, and writes the cleaned path to cleaned even when it
// then refuses it.
Error vetModuleSourcePath(const std::string& root, const std::string& entry, std::string& cleaned) {
    if (Error e = nulByteError("files entry", entry)) return errorf("install: %w", e);
    if (entry[0] == '/')
        return errorf(
            "install: files entry must be relative to module root, got absolute %q", entry);
    cleaned = pathClean(entry);
    // Cleaning leaves ".." elements only at the front of a relative path, so this test is enough:
    // "a/../b" becomes "b" and passes, "a/../../b" becomes "../b" and fails.
    if (cleaned == ".." || cleaned.starts_with("../"))
        return errorf("install: files entry %q escapes module root", entry);
    // The file is opened by name later on, and a symbolic link on its way may point anywhere:
    // where it really is must be inside where the root really is. A file that is not there
    // cannot be opened either, and the compile says so.
    const std::string realRoot = realPath(root);
    // With the root /m, an entry "src/x" that links to /etc/x resolves outside /m and is refused.
    const std::string realFile = realPath(pathJoin({root, cleaned}));
    if (realRoot.empty() || realFile.empty()) return nullptr;
    if (!isWithin(realFile, realRoot))
        return errorf("install: files entry %q is not local to module root", entry);
    return nullptr;
}

// Also rewrites m.files to the cleaned paths, which renderModuleManifest then passes to the
// compile. Expects name, version and orvek trimmed.
Error vetLeafModuleManifest(ModuleManifest& m, const std::string& root) {
    if (m.name.empty()) return makeError("install: _MODULE_ missing name");
    if (m.version.empty()) return makeError("install: _MODULE_ missing version");
    if (m.orvek.empty()) return makeError("install: _MODULE_ missing orvek");
    // Counts entries of any kind, so [null] is refused too, while an empty list or a null member
    // passes.
    if (!m.requires_.empty()) {
        return errorf(
            "install: module %q has requires; Phase 2 supports leaf modules only", m.name);
    }
    if (m.files.empty()) return makeError("install: _MODULE_ files list is empty");
    for (std::string& entry : m.files) {
        // A copy of its own, because the call below overwrites entry while its messages still
        // quote the path as given.
        const std::string trimmed = trimmedText(entry);
        if (trimmed.empty()) return makeError("install: empty path in files");
        if (Error e = vetModuleSourcePath(root, trimmed, entry)) return e;
    }
    return nullptr;
}

} // namespace orvek
