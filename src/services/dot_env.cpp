// Reading a .env file line by line. The rules are few on purpose: a name, the first "=", a
// value with one pair of double quotes taken off, and nothing interpreted beyond that.
#include "services/dot_env.h"

#include <utf8proc.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <unistd.h>

namespace orvek::services {

namespace {

// Unicode White_Space: the space separators, the line and paragraph separators, and the
// controls tab to carriage return and next line.
bool isWhiteSpace(utf8proc_int32_t cp) {
    if ((cp >= 0x09 && cp <= 0x0D) || cp == 0x85) return true;
    const utf8proc_category_t c = utf8proc_category(cp);
    return c == UTF8PROC_CATEGORY_ZS || c == UTF8PROC_CATEGORY_ZL || c == UTF8PROC_CATEGORY_ZP;
}

// The length of the white-space character at the start of s, 0 for anything else (a byte
// that is not valid UTF-8 included).
size_t spaceAt(std::string_view s) {
    utf8proc_int32_t cp = -1;
    const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data()),
        static_cast<utf8proc_ssize_t>(s.size()), &cp);
    return n > 0 && isWhiteSpace(cp) ? static_cast<size_t>(n) : 0;
}

std::string_view trimWhiteSpace(std::string_view s) {
    while (size_t n = s.empty() ? 0 : spaceAt(s))
        s.remove_prefix(n);
    // A character ends where the next begins: step back over continuation bytes, at most three.
    for (;;) {
        size_t start = s.size();
        while (start > 0 && s.size() - start < 4) {
            start--;
            if ((static_cast<unsigned char>(s[start]) & 0xC0) != 0x80) break;
        }
        if (start == s.size() || spaceAt(s.substr(start)) != s.size() - start) return s;
        s.remove_suffix(s.size() - start);
    }
}

bool isSkipped(std::string_view s) {
    return s.empty() || s.starts_with("#") || s.starts_with("//");
}

// One line without its line feed: steps 3 to 8 of the file's rules.
void takeLine(std::string_view line, DotEnv& out) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view s = trimWhiteSpace(line);
    if (isSkipped(s)) return;
    // Only "export" with one space is a prefix; with a tab it is part of a name.
    if (s.starts_with("export ")) {
        s = trimWhiteSpace(s.substr(7));
        if (isSkipped(s)) return;
    }
    const size_t eq = s.find('=');
    if (eq == std::string_view::npos) return;
    const std::string_view name = trimWhiteSpace(s.substr(0, eq));
    if (name.empty()) return;
    std::string_view value = trimWhiteSpace(s.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    // The first line of a name wins; later lines of other names are still read.
    out.try_emplace(std::string(name), std::string(value));
}

class FdCloser {
public:
    explicit FdCloser(int fd)
        : fd_(fd) { }
    ~FdCloser() { ::close(fd_); }
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;

private:
    int fd_;
};

} // namespace

DotEnv parseDotEnvFile(const std::string& path) {
    DotEnv out;
    // Non-blocking, so that a FIFO of that name gives nothing instead of holding the task.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return out;
    FdCloser closer(fd);
    std::string line;
    char buf[8192];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // A read error ends the reading like the end of the file, without the unfinished line.
        if (n < 0) return out;
        if (n == 0) break;
        for (ssize_t i = 0; i < n; i++) {
            if (buf[i] == '\n') {
                takeLine(line, out);
                line.clear();
                continue;
            }
            if (line.size() == kDotEnvMaxLine) return out;
            line.push_back(buf[i]);
        }
    }
    if (!line.empty()) takeLine(line, out);
    return out;
}

std::optional<std::string> envLookup(const std::string& name) {
    DotEnv file = parseDotEnvFile(".env");
    if (auto it = file.find(name); it != file.end()) return std::move(it->second);
    // No variable's name holds "=" or a NUL byte, and the C look-up would cut the name there.
    if (name.find_first_of(std::string_view("=\0", 2)) != std::string::npos) return std::nullopt;
    if (const char* v = std::getenv(name.c_str())) return std::string(v);
    return std::nullopt;
}

} // namespace orvek::services
