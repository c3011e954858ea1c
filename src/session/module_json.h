// The JSON of module manifests, project files and replacement files, read leniently: member
// names match whatever their letter case, a name given twice keeps its last value, unknown
// members are ignored, and bytes that are not valid UTF-8 read as U+FFFD. A member of the
// wrong JSON type makes the whole text unreadable; a null member counts as absent.
#pragma once

#include "kernel/error.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek {

// The members of a `_MODULE_` or `.ovkp` file. Nothing is trimmed here.
struct ModuleManifest {
    std::string name;
    std::string description;
    std::string orvek;
    std::string version;
    // Each entry of "requires" as JSON text of its own: a module wants only their number, a
    // project decodes each one when it gets to it.
    std::vector<std::string> requires_;
    std::vector<std::string> files;
};

// One entry of a project's "requires".
struct ModuleRequire {
    std::string name;
    std::string version;
    std::string prefix;
};

// The text with each byte that starts no valid UTF-8 sequence replaced by U+FFFD.
std::string replaceInvalidUtf8(std::string_view text);

Outcome<ModuleManifest> decodeModuleManifest(std::string_view text);
Outcome<ModuleRequire> decodeModuleRequire(std::string_view text);
// The members of a replacement file in the order the text gives them, each name once, with
// the position of its last occurrence; a null value reads as the empty text.
Outcome<std::vector<std::pair<std::string, std::string>>> decodeReplaces(std::string_view text);

// The manifest as one JSON object with lower-case member names, each given once.
std::string renderModuleManifest(const ModuleManifest& m);

} // namespace orvek
