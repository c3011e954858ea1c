// What the file browser reads from the file system: one folder's visible entries split into
// folders and files, a typed path resolved to a folder and a file in it, and which file names
// the language's filter lets through. Everything here runs synchronously on the calling thread.
#pragma once

#include "kernel/error.h"

#include <string>
#include <string_view>
#include <vector>

namespace orvek::tui {

struct DirListing {
    // The folder read, cleaned.
    std::string dir;
    // Sorted byte-wise; hidden entries (a leading ".") never appear.
    std::vector<std::string> folders;
    std::vector<std::string> files;
    // A folder that could not be read comes back with no names at all.
    Error err;
};

// A symbolic link is listed by its own type, never its target's, so a link to a folder is a
// file here and a link loop cannot lead the browser round in circles.
DirListing listDir(std::string_view folder);

struct BrowseTarget {
    std::string folder;
    // Empty when the path named a folder.
    std::string file;
};

// A path as typed or pasted: blanks (line ends included) trimmed, one pair of enclosing double
// or single quotes dropped, made absolute against the process's working directory, cleaned,
// and looked up following links. The system's error text comes back unchanged.
Outcome<BrowseTarget> resolveBrowsePath(std::string_view text);

// Whether the file name is listed: always without the language filter, otherwise only for
// the extensions ".ovk", ".ovkm" and ".ovkp" in any case.
bool showBrowseFile(std::string_view name, bool orvekOnly);

} // namespace orvek::tui
