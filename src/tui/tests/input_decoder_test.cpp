// The decoder against the byte forms terminals send, whole and split across reads.
#include "tui/input_decoder.h"

#include <gtest/gtest.h>

namespace orvek::tui {
namespace {

using K = KeyCode;

// Builds the event expected for a named key. Modifiers default to none, so a table row gives them
// only where the bytes carry one, as in "\x1b[1;2P", which must come back as F1 with kModShift.
InputEvent key(KeyCode c, uint8_t m = kModNone) {
    return InputEvent::ofKey(KeyEvent::key(c, m));
}
// Takes a whole code point, not a byte, so the four bytes f0 9f 98 80 are expected as one event. A
// Ctrl letter is the lowercase letter plus kModCtrl: byte 0x02 is ch('b', kModCtrl).
InputEvent ch(char32_t r, uint8_t m = kModNone) {
    return InputEvent::ofKey(KeyEvent::ch(r, m));
}
// x and y are zero-based cells, while SGR reports count from one: the report "0;10;5" is expected
// at 9, 4.
InputEvent mouse(MouseAction a, MouseButton b, int x, int y, uint8_t m = kModNone) {
    MouseEvent e;
    e.action = a;
    e.button = b;
    e.x = x;
    e.y = y;
    e.mods = m;
    return InputEvent::ofMouse(e);
}

// Feeds the chunks as separate reads, then lets the Esc delay pass; with gaps the delay passes
// after every read too, as on a slow or loaded line, and the backend flushes whenever the
// decoder says an Esc waits for it.
std::vector<InputEvent> decode(const std::vector<std::string>& chunks, bool gaps = false) {
    InputDecoder d;
    // Both strings are registered before the first feed, since the cases for the console's F1 and
    // the SS3 F1 rely on them. The "\x1b[11~" form of F1 is not registered here, so the decoder
    // has to know it by itself.
    d.addKeyString("\x1b[[A", KeyEvent::key(K::F1)); // the console's F1
    d.addKeyString("\x1bOP", KeyEvent::key(K::F1));
    std::vector<InputEvent> out;
    // One decoder and one output list serve all chunks, so a sequence begun in one read can end in
    // the next and the events stay in order of arrival.
    for (const std::string& c : chunks) {
        d.feed(c, out);
        // The pending() check matters: after "\x1b" the flush turns the Esc into a key, while
        // after "\x1b[" nothing waits for the delay and the sequence stays open for the next
        // chunk.
        if (gaps && d.pending()) d.flush(out);
    }
    // Without this last flush a lone Esc at the end of the input would never reach the list.
    if (d.pending()) d.flush(out);
    return out;
}

// Each string in chunks is one read, and want is the complete list of events in order. An empty
// want means that the bytes must produce nothing.
struct DecoderCase {
    const char* name;
    std::vector<std::string> chunks;
    std::vector<InputEvent> want;
};

TEST(InputDecoder, Table) {
    // These chunks follow each other with no delay between them, so "\x1b" and "[" still join into
    // one CSI. The invalid byte and its "a" are two literals because a hex escape takes in every
    // hex digit after it.
    const DecoderCase kCases[] = {
        {"typed text", {"ab"}, {ch('a'), ch('b')}},
        {"lone Esc after the delay", {"\x1b"}, {key(K::Esc)}},
        {"Esc then a letter is Alt", {"\x1bx"}, {ch('x', kModAlt)}},
        {"two Escs", {"\x1b\x1b"}, {key(K::Esc), key(K::Esc)}},
        {"F1 as SS3", {"\x1bOP"}, {key(K::F1)}},
        {"F1 as CSI tilde", {"\x1b[11~"}, {key(K::F1)}},
        {"F1 of the console", {"\x1b[[A"}, {key(K::F1)}},
        {"F5 and F12", {"\x1b[15~\x1b[24~"}, {key(K::F5), key(K::F12)}},
        {"Shift+F1 in xterm form", {"\x1b[1;2P"}, {key(K::F1, kModShift)}},
        {"Enter is CR, Ctrl+J is LF", {"\r\n"}, {key(K::Enter), ch('j', kModCtrl)}},
        {"Shift+Enter as CSI u", {"\x1b[13;2u"}, {key(K::Enter, kModShift)}},
        {"Shift+Enter as modifyOtherKeys", {"\x1b[27;2;13~"}, {key(K::Enter, kModShift)}},
        {"Ctrl letters", {"\x02\x03\x11\x0c\x16\x18"},
            {ch('b', kModCtrl), ch('c', kModCtrl), ch('q', kModCtrl), ch('l', kModCtrl),
                ch('v', kModCtrl), ch('x', kModCtrl)}},
        {"Tab, Backtab, Backspace", {"\t\x1b[Z\x7f"},
            {key(K::Tab), key(K::Backtab), key(K::Backspace)}},
        {"arrows both forms", {"\x1b[A\x1bOB\x1b[1;2C"},
            {key(K::Up), key(K::Down), key(K::Right, kModShift)}},
        {"Delete, Home, End, pages", {"\x1b[3~\x1b[H\x1b[F\x1b[5~\x1b[6~"},
            {key(K::Delete), key(K::Home), key(K::End), key(K::PageUp), key(K::PageDown)}},
        {"SGR press and release", {"\x1b[<0;10;5M\x1b[<0;10;5m"},
            {mouse(MouseAction::Press, MouseButton::Left, 9, 4),
                mouse(MouseAction::Release, MouseButton::Left, 9, 4)}},
        {"SGR drag past column 223", {"\x1b[<32;300;2M"},
            {mouse(MouseAction::Drag, MouseButton::Left, 299, 1)}},
        {"SGR wheel", {"\x1b[<64;3;4M\x1b[<65;3;4M"},
            {mouse(MouseAction::WheelUp, MouseButton::None, 2, 3),
                mouse(MouseAction::WheelDown, MouseButton::None, 2, 3)}},
        {"SGR ctrl click", {"\x1b[<16;1;1M"},
            {mouse(MouseAction::Press, MouseButton::Left, 0, 0, kModCtrl)}},
        {"SGR reports off the grid dropped", {"\x1b[<0;-2147483648;1M\x1b[<0;1;0Ma"}, {ch('a')}},
        {"paste keeps key bytes as text", {"\x1b[200~a\x1b[A\r\x03b\x1b[201~x"},
            {InputEvent::ofPaste("a\x1b[A\r\x03b"), ch('x')}},
        {"paste markers split", {"\x1b[20", "0~hi\x1b[2", "01~"}, {InputEvent::ofPaste("hi")}},
        {"UTF-8 whole", {"\xc3\xa9\xe4\xb8\xad\xf0\x9f\x98\x80"},
            {ch(U'\u00e9'), ch(U'\u4e2d'), ch(U'\U0001F600')}},
        {"UTF-8 split", {"\xf0\x9f", "\x98", "\x80"}, {ch(U'\U0001F600')}},
        {"invalid UTF-8",
            {"\xff"
             "a"},
            {ch(U'\uFFFD'), ch('a')}},
        {"CSI split", {"\x1b", "[", "1", ";5", "D"}, {key(K::Left, kModCtrl)}},
        {"Shift+Enter split", {"\x1b[27;", "2;13", "~"}, {key(K::Enter, kModShift)}},
        {"SGR split", {"\x1b[<0;1", "2;3M"}, {mouse(MouseAction::Press, MouseButton::Left, 11, 2)}},
        {"focus reports dropped", {"\x1b[I\x1b[Oa"}, {ch('a')}},
        {"a CSI begun waits past the delay", {"\x1b["}, {}},
    };
    // Whole lists are compared, so an extra, missing or reordered event fails the row, and the
    // remaining rows still run.
    for (const DecoderCase& tc : kCases)
        EXPECT_EQ(decode(tc.chunks), tc.want) << tc.name;
}

// Every read is followed by a gap longer than the Esc delay: what was begun still ends whole.
TEST(InputDecoder, ASlowLine) {
    // "\x1b" then "[A" gives Esc, '[' and 'A' here because the delay passes between the reads. In
    // the garbage row the decoder must have given up the sequence before the last read, as 'x'
    // could otherwise be taken for its final byte.
    const DecoderCase kCases[] = {
        {"a character a byte at a time", {"\xf0\x9f", "\x98", "\x80", "x"},
            {ch(U'\U0001F600'), ch('x')}},
        {"Alt with a split character", {"\x1b\xc3", "\xa9"}, {ch(U'\u00e9', kModAlt)}},
        {"a byte that cannot continue a character ends it", {"\xe4\xb8", "a"},
            {ch(U'\uFFFD'), ch(U'\uFFFD'), ch('a')}},
        {"a second byte no character has", {"\xe0", "\x80"}, {ch(U'\uFFFD'), ch(U'\uFFFD')}},
        {"SGR press split at every step", {"\x1b[", "<", "0;1", "2;", "3", "M"},
            {mouse(MouseAction::Press, MouseButton::Left, 11, 2)}},
        {"SGR release before its final byte", {"\x1b[<0;12;3", "m"},
            {mouse(MouseAction::Release, MouseButton::Left, 11, 2)}},
        {"Shift+Enter split", {"\x1b[27;2", ";13~"}, {key(K::Enter, kModShift)}},
        {"SS3 after its introducer", {"\x1bO", "P"}, {key(K::F1)}},
        {"the console's F1 after two bytes", {"\x1b[[", "A"}, {key(K::F1)}},
        {"a lone Esc is the key after the delay", {"\x1b", "[A"}, {key(K::Esc), ch('['), ch('A')}},
        {"a control key ends an unfinished report", {"\x1b[<0;1", "\r"}, {key(K::Enter)}},
        {"the next report ends an unfinished one", {"\x1b[<0;1", "\x1b[<0;5;6M"},
            {mouse(MouseAction::Press, MouseButton::Left, 4, 5)}},
        {"garbage past the longest sequence is dropped",
            {"\x1b[" + std::string(2 * InputDecoder::kMaxSequence, '1'), "x"}, {ch('x')}},
    };
    for (const DecoderCase& tc : kCases)
        EXPECT_EQ(decode(tc.chunks, true), tc.want) << tc.name;
}

// The steps share one decoder, so each must leave it with nothing unfinished before the next
// begins.
TEST(InputDecoder, WaitsForTheEscDelay) {
    InputDecoder d;
    std::vector<InputEvent> out;
    d.feed("\x1b", out);
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(d.pending());
    // No flush came in between, so the waiting Esc becomes the start of "\x1b[B" and a single Down
    // comes out.
    d.feed("[B", out);
    EXPECT_EQ(out, std::vector<InputEvent> {key(K::Down)});
    EXPECT_FALSE(d.pending());
    // A slow or loaded line splits what a terminal writes at once; the delay is generous.
    EXPECT_GE(InputDecoder::kEscDelayMs, 100);
    // A sequence past its introducer waits for no delay.
    out.clear();
    d.feed("\x1b[1;5", out);
    // pending() tells only whether an Esc waits for the delay, not whether a sequence is
    // unfinished: "\x1b[1;5" is still open here, and the "D" below completes it as Ctrl+Left.
    EXPECT_FALSE(d.pending());
    d.feed("D", out);
    EXPECT_EQ(out, std::vector<InputEvent> {key(K::Left, kModCtrl)});
    // Paste waits for its end however long it takes: no delay cuts it.
    out.clear();
    d.feed("\x1b[200~abc", out);
    // Flushed without asking pending(), unlike in decode(): even then the open paste must neither
    // end nor give out its text early.
    d.flush(out);
    EXPECT_TRUE(out.empty());
    d.feed("\x1b[201~", out);
    // The text read before the flush arrives whole, as one paste event without its markers.
    EXPECT_EQ(out, std::vector<InputEvent> {InputEvent::ofPaste("abc")});
}

} // namespace
} // namespace orvek::tui
