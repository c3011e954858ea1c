// The default line and rune writes of a text stream, and the write-then-flush helper.
#include "kernel/text_io.h"

#include "kernel/format.h"

#include <string>

namespace orvek {

void TextWrite::writeLine(std::string_view s) {
    writeString(s);
    writeString("\n");
}

void TextWrite::writeRune(int32_t r) {
    std::string s;
    appendUtf8(s, r);
    writeString(s);
}

void writeAndFlush(TextWrite* w, std::string_view s) {
    if (!w) return;
    w->writeString(s);
    if (auto* f = capabilityOf<Flushable>(w)) f->flush();
}

} // namespace orvek
