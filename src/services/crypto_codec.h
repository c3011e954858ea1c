// Hexadecimal and Base64 text of bytes, written here rather than taken from the cryptography
// library, whose decoder accepts what these codecs refuse (missing padding, stray characters).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvek::services {

// A decoded text: the bytes, or the reason it was refused (error non-empty).
struct Decoded {
    std::vector<uint8_t> bytes;
    std::string error;
};

// Two lower-case digits per byte, the high half first.
std::string hexEncode(std::span<const uint8_t> bytes);
// Pairs of digits of either case. The reason names the first character that is no digit, or
// the odd length when every character is one.
Decoded hexDecode(std::string_view text);

// The standard alphabet with "=" padding, on one line.
std::string base64Encode(std::span<const uint8_t> bytes);
// The standard alphabet with its padding required; carriage returns and line feeds are
// skipped. The reason names the offset in the text of the first byte that cannot be read.
Decoded base64Decode(std::string_view text);

} // namespace orvek::services
