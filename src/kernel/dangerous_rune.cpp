// The ranges of the characters that source text may hold only through escapes.
#include "kernel/dangerous_rune.h"

namespace orvek {

bool isDangerousRune(int32_t cp) {
    struct Range {
        int32_t lo, hi;
    };
    // Invisible characters and text-direction controls: they make source text read
    // differently from how it runs, so they may enter a program only through escapes.
    static constexpr Range kDangerous[] = {{0x00, 0x08}, {0x0B, 0x0C}, {0x0E, 0x1F}, {0x7F, 0x7F},
        {0xAD, 0xAD}, {0x61C, 0x61C}, {0x200B, 0x200F}, {0x202A, 0x202E}, {0x2060, 0x2064},
        {0x2066, 0x2069}, {0x3164, 0x3164}, {0xFE00, 0xFE0F}, {0xFEFF, 0xFEFF}, {0xFFA0, 0xFFA0},
        {0xE0001, 0xE007F}, {0xE0100, 0xE01EF}};
    if (cp < 0) return true;
    for (const Range& r : kDangerous) {
        if (cp >= r.lo && cp <= r.hi) return true;
    }
    return false;
}

} // namespace orvek
