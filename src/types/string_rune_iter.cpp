// Rune-by-rune iteration of a String.
#include "types/string_rune_iter.h"

#include "kernel/error.h"
#include "kernel/format.h"

namespace orvek {

bool StringRuneIter::getNext() {
    const std::string_view s = s_.asStr();
    if (off_ >= s.size()) return false;
    int32_t rune = 0;
    const int len = decodeUtf8(s, off_, rune);
    // The check comes before both fields change, so a fault keeps the last good rune and its
    // offset, and a further call faults again.
    if (rune < 0) raisef("%s: invalid UTF-8 at offset %d", hostTypeName(), off_);
    curr_ = rune;
    off_ += static_cast<size_t>(len);
    return true;
}

} // namespace orvek
