// Where a module's files are and which of them may be compiled: the module root (from the
// install's options, a `_REPLACES_` file or the module's name), the `_MODULE_` manifest read
// from it, and the vetting of that manifest and of each file it lists.
#pragma once

#include "session/module_json.h"
#include "types/dynamic_object.h"

#include <string>
#include <utility>
#include <vector>

namespace orvek {

// A module root: always absolute, made so from the working directory; `shown` is the root as
// it was found, for messages.
struct ModuleRoot {
    std::string dir;
    std::string shown;
    bool fromReplaces = false;
};

// The root of the named module. An options record with a `path` field names it outright;
// otherwise the nearest `_REPLACES_` may map the name to a directory; otherwise the name itself
// is a directory under the working directory, and then it may be neither absolute nor climb
// out with "..".
Outcome<ModuleRoot> resolveModuleRoot(std::string_view name, const DynamicObject* options);

// The nearest `_REPLACES_` from startDir upwards, or "" for none. The walk ends at the first
// directory that holds a project (a ".ovkp" file) or a module (`_MODULE_`), at the home
// directory and at the root; a `_REPLACES_` there still counts. A file that every user may
// write is passed over, as anyone could have put its directories there.
std::string findReplacesFile(const std::string& startDir);

struct ReplacesMap {
    std::vector<std::pair<std::string, std::string>> dirs;
    std::string path;
};
// The map of the nearest `_REPLACES_` from startDir, names and directories trimmed, empty pairs
// dropped and relative directories joined to the file's own directory. No file: an empty map.
Outcome<ReplacesMap> loadReplacesMap(const std::string& startDir);

struct ManifestText {
    ModuleManifest manifest;
    std::string raw;
};
// `_MODULE_` of the root, decoded, with "name", "version" and "orvek" trimmed.
Outcome<ManifestText> readModuleManifest(const std::string& root);

// The checks of a leaf module's manifest, in order, the first failure only. Each files entry
// is trimmed and cleaned in place, so that what is compiled is what was checked.
Error vetLeafModuleManifest(ModuleManifest& m, const std::string& root);
// One files entry, already trimmed: relative, not climbing out of the root lexically, and not
// leading out of it through a symbolic link. `cleaned` receives the entry cleaned.
Error vetModuleSourcePath(const std::string& root, const std::string& entry, std::string& cleaned);

bool isDirectory(const std::string& p);
// Something that exists and is not a directory.
bool isFileNotDirectory(const std::string& p);
// The last element of the path ends in ".ovkp", letter case not counting.
bool hasOvkpExtension(std::string_view path);
// The file's bytes, or the system's reason naming the path.
Outcome<std::string> readFileText(const std::string& path);
// The text trimmed of white space at both ends.
std::string trimmedText(std::string_view s);
// The process's working directory, or "" when it cannot be read.
std::string workingDirectoryOrEmpty();
// The path made absolute from the working directory, and cleaned.
std::string absoluteFromWorkingDirectory(std::string_view p);

} // namespace orvek
