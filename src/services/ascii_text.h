// The ASCII byte helpers shared by the URL escapes, the HTTP code and the hex codec.
#pragma once

#include <string>
#include <string_view>

namespace orvek::services {

// The digits of a percent escape, upper case as URLs write them.
inline constexpr char kUpperHexDigits[] = "0123456789ABCDEF";

// The value of a hex digit of either case, -1 for any other character.
inline int hexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// s with A to Z made lower case and every other byte as it is.
inline std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

} // namespace orvek::services
