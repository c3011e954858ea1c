// The lexical path join and clean, and the escaping of a decoded path.
#include "services/url_path.h"

#include "services/ascii_text.h"

namespace orvek::services {

namespace {

bool pathByteStands(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '@':
        return true;
    default:
        return false;
    }
}

} // namespace

// One pass over the text, writing into out: r reads, and dotdot marks how far back a ".." may
// remove (past it lie only ".." elements that could not be removed, or the root).
std::string cleanPath(std::string_view path) {
    if (path.empty()) return ".";
    const bool rooted = path[0] == '/';
    const size_t n = path.size();
    std::string out;
    out.reserve(n);
    size_t r = 0;
    size_t dotdot = 0;
    if (rooted) {
        out.push_back('/');
        r = 1;
        dotdot = 1;
    }
    while (r < n) {
        if (path[r] == '/') {
            r++;
        } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
            r++;
        } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
            r += 2;
            if (out.size() > dotdot) {
                // Back to the "/" before the last element, or to the start.
                size_t w = out.size() - 1;
                while (w > dotdot && out[w] != '/')
                    w--;
                out.resize(w);
            } else if (!rooted) {
                if (!out.empty()) out.push_back('/');
                out += "..";
                dotdot = out.size();
            }
        } else {
            if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out.push_back('/');
            for (; r < n && path[r] != '/'; r++)
                out.push_back(path[r]);
        }
    }
    if (out.empty()) return ".";
    return out;
}

std::string joinPath(std::string_view a, std::string_view b) {
    if (a.empty() && b.empty()) return {};
    if (a.empty()) return cleanPath(b);
    if (b.empty()) return cleanPath(a);
    std::string joined;
    joined.reserve(a.size() + 1 + b.size());
    joined.append(a).push_back('/');
    joined.append(b);
    return cleanPath(joined);
}

std::string escapePath(std::string_view decoded) {
    std::string out;
    out.reserve(decoded.size());
    for (char ch : decoded) {
        const auto c = static_cast<unsigned char>(ch);
        if (pathByteStands(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            out.push_back(kUpperHexDigits[c >> 4]);
            out.push_back(kUpperHexDigits[c & 15]);
        }
    }
    return out;
}

} // namespace orvek::services
