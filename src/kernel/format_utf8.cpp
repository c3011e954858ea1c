// The UTF-8 helpers of the formatter and the readers: runes written and read, which of them
// print, and the Unicode spaces a text is trimmed of.
#include "kernel/format.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utf8proc.h>

namespace orvek {

void appendUtf8(std::string& out, int32_t cp) {
    if (cp < 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    const auto c = static_cast<uint32_t>(cp);
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

int decodeUtf8(std::string_view s, size_t i, int32_t& rune) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    rune = -1;
    if (b0 < 0x80) {
        rune = b0;
        return 1;
    }
    int len;
    uint32_t cp;
    uint32_t min;
    if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 1;
    }
    if (i + static_cast<size_t>(len) > s.size()) return 1;
    for (int k = 1; k < len; k++) {
        const auto b = static_cast<unsigned char>(s[i + static_cast<size_t>(k)]);
        if ((b & 0xC0) != 0x80) return 1;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 1;
    rune = static_cast<int32_t>(cp);
    return len;
}

bool isPrintableRune(int32_t r) {
    // In ASCII only the controls are not printable; answering here keeps the tokenizer, which
    // asks of every rune of a name, out of the category tables.
    if (r >= 0 && r < 0x80) return r >= ' ' && r != 0x7F;
    if (r < 0 || r > 0x10FFFF) return false;
    switch (utf8proc_category(r)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
    case UTF8PROC_CATEGORY_PC:
    case UTF8PROC_CATEGORY_PD:
    case UTF8PROC_CATEGORY_PS:
    case UTF8PROC_CATEGORY_PE:
    case UTF8PROC_CATEGORY_PI:
    case UTF8PROC_CATEGORY_PF:
    case UTF8PROC_CATEGORY_PO:
    case UTF8PROC_CATEGORY_SM:
    case UTF8PROC_CATEGORY_SC:
    case UTF8PROC_CATEGORY_SK:
    case UTF8PROC_CATEGORY_SO:
        return true;
    default:
        return false;
    }
}

bool isUnicodeSpace(int32_t cp) {
    switch (cp) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
        return true;
    default:
        return cp >= 0x2000 && cp <= 0x200A;
    }
}

std::string_view trimUnicodeSpace(std::string_view s) noexcept {
    size_t beg = 0;
    while (beg < s.size()) {
        int32_t r;
        const int n = decodeUtf8(s, beg, r);
        if (r < 0 || !isUnicodeSpace(r)) break;
        beg += static_cast<size_t>(n);
    }
    // An ASCII byte is a rune of its own whatever comes before it, so trailing ASCII is read
    // from the back; only a text that ends in other runes is decoded from the front.
    size_t end = s.size();
    while (end > beg) {
        const auto b = static_cast<unsigned char>(s[end - 1]);
        if (b >= 0x80) break;
        if (!isUnicodeSpace(b)) return s.substr(beg, end - beg);
        end--;
    }
    size_t last = beg;
    for (size_t i = beg; i < end;) {
        int32_t r;
        const int n = decodeUtf8(s, i, r);
        i += static_cast<size_t>(n);
        if (r < 0 || !isUnicodeSpace(r)) last = i;
    }
    return s.substr(beg, last - beg);
}

} // namespace orvek
