// Paths of request URLs: the lexical join and clean that requests build their paths with, and
// the escaping that writes a decoded path into a URL.
#pragma once

#include <string>
#include <string_view>

namespace orvek::services {

// The shortest path naming the same place by text alone: runs of "/" become one, "." elements
// go, each ".." goes with the element before it (and right after a leading "/"), a trailing
// "/" goes unless the path is just "/". A path that cleans to nothing is ".".
std::string cleanPath(std::string_view path);

// Joins the non-empty texts with "/" and cleans the result; two empty texts give "".
std::string joinPath(std::string_view a, std::string_view b);

// The path as it stands in a URL: every byte but letters, digits and -_.~$&+,/:;=@ is written
// as "%" and two upper-case hexadecimal digits, "%" itself included.
std::string escapePath(std::string_view decoded);

} // namespace orvek::services
