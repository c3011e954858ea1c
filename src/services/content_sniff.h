// The Content-Type a reply gets when the program named none: guessed from the first bytes of
// the body by the signatures browsers use for unlabelled resources.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace orvek::services {

// Only this many leading bytes are looked at.
inline constexpr size_t kSniffLength = 512;

// A media type such as "image/png" or "text/html; charset=utf-8"; a body with no signature is
// "text/plain; charset=utf-8" unless it holds a byte that never stands in text, then
// "application/octet-stream".
std::string_view sniffContentType(std::span<const uint8_t> body);

} // namespace orvek::services
