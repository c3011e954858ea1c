// The lexical path rules: cleaning, joining, splitting and taking a path apart, with "/" as
// the only separator and no look at the file system. File, Dir and the class-only language
// type Path share them.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace orvek {

// Runs of "/" become one, "." elements go, ".." takes the element before it with it (and
// stops at the root of a rooted path), no trailing "/" but for "/" itself; "" becomes ".".
std::string pathClean(std::string_view p);

// The non-empty elements joined with "/" and cleaned; "" when every element is empty.
std::string pathJoin(std::initializer_list<std::string_view> elems);

// The last element: "." for "", "/" for a path of slashes, trailing slashes ignored.
std::string pathLastElement(std::string_view p);

// The path up to and including its last "/", cleaned: "." when there is no "/".
std::string pathDir(std::string_view p);

// The cleaned path's parent folder; the cleaned path itself when it has none ("/", ".").
std::string parentDir(std::string_view p);
// Whether the cleaned path is its own parent: "/" (and "." for a relative path).
bool isFSRoot(std::string_view p);
// The name put under the cleaned folder with one "/" and cleaned again; a name that begins
// with "/" stays under the folder rather than replacing it.
std::string joinUnder(std::string_view folder, std::string_view name);

// The last element split at its last "." when that dot is not its first character; the
// extension comes without its dot.
struct BaseExt {
    std::string base;
    std::string ext;
};
BaseExt pathBaseExt(std::string_view p);

// The elements of the cleaned path, a rooted one led by "/"; nothing for "", "." for ".".
std::vector<std::string> pathSplit(std::string_view p);

} // namespace orvek
