// Running the picture tools that the graphics tests judge their pictures by.
#pragma once

#include <array>
#include <cstdio>
#include <string>

namespace orvek::graphics {

// The command's standard output and error together; its wait status goes to *status when one
// is given (compare, say, exits with 1 whenever two pictures differ at all).
inline std::string commandOutput(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    if (!p) return "popen failed";
    std::array<char, 4096> buf;
    size_t n = 0;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0)
        out.append(buf.data(), n);
    const int st = ::pclose(p);
    if (status) *status = st;
    return out;
}

} // namespace orvek::graphics
