// The terminal's input decoder over the bytes a terminal could send: keys of a terminal
// description's strings, CSI and SS3 sequences, mouse reports, bracketed paste and UTF-8 text.
// The input after its first byte is decoded twice, whole and in pieces whose sizes the first
// byte chooses, each ended by the Esc delay passing: both must give the same events, since a
// terminal's bytes may arrive split anywhere (but for garbage longer than any report).
#include "tui/input_decoder.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace {

using namespace orvek::tui;

std::vector<InputEvent> decodeAll(std::string_view bytes, uint32_t seed) {
    InputDecoder d;
    // Strings of the kinds a terminal description gives: the console's F1 before the xterm
    // forms, a prefix of another key's string, and keys beside Esc.
    d.addKeyString("\x1b[[A", KeyEvent::key(KeyCode::F1));
    d.addKeyString("\x1bOP", KeyEvent::key(KeyCode::F1));
    d.addKeyString("\x1b[3~", KeyEvent::key(KeyCode::Delete));
    d.addKeyString("\x1b[3;5~", KeyEvent::key(KeyCode::Delete, kModCtrl));
    d.addKeyString("\x1b\x7f", KeyEvent::key(KeyCode::Backspace, kModAlt));
    d.addKeyString("\x1bZ", KeyEvent::key(KeyCode::Backtab));
    std::vector<InputEvent> out;
    if (seed == 0) {
        d.feed(bytes, out);
    } else {
        // Piece sizes from 1 to 16 bytes, drawn from the seed.
        while (!bytes.empty()) {
            seed ^= seed << 13;
            seed ^= seed >> 17;
            seed ^= seed << 5;
            const size_t n = std::min<size_t>(bytes.size(), 1 + seed % 16);
            d.feed(bytes.substr(0, n), out);
            bytes.remove_prefix(n);
        }
    }
    d.flush(out);
    if (d.pending()) std::abort();
    return out;
}

void print(const char* what, const std::vector<InputEvent>& events) {
    std::fprintf(stderr, "%s:\n", what);
    for (const InputEvent& e : events)
        std::fprintf(stderr, "  kind %d key %d rune %u mods %d mouse %d/%d at %d,%d paste %zu\n",
            static_cast<int>(e.kind), static_cast<int>(e.key.code),
            static_cast<unsigned>(e.key.rune), e.key.mods, static_cast<int>(e.mouse.action),
            static_cast<int>(e.mouse.button), e.mouse.x, e.mouse.y, e.text.size());
}

// Whether the bytes hold a CSI sequence longer than any report: such garbage is dropped as far
// as one read brought it, and what follows in the next read is read anew, so it alone may
// decode differently in pieces.
bool holdsGarbage(std::string_view bytes) {
    for (size_t at = bytes.find("\x1b["); at != std::string_view::npos;
         at = bytes.find("\x1b[", at + 1)) {
        size_t i = at + 2;
        while (i < bytes.size() && bytes[i] >= 0x20 && bytes[i] <= 0x3F)
            i++;
        if (i - at >= InputDecoder::kMaxSequence) return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::vector<InputEvent> whole = decodeAll(bytes, 0);
    const std::vector<InputEvent> pieces = decodeAll(bytes, data[0] | 0x100u);
    if (whole == pieces || holdsGarbage(bytes)) return 0;
    print("whole", whole);
    print("in pieces", pieces);
    std::abort();
}
