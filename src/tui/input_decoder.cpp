// The input decoder: key strings, CSI and SS3 sequences, SGR mouse, bracketed paste, UTF-8.
#include "tui/input_decoder.h"

#include "tui/text_width.h"

#include <charconv>

namespace orvek::tui {

namespace {

constexpr char kEsc = '\x1b';
constexpr std::string_view kPasteEnd = "\x1b[201~";

// The modifier bits of an xterm parameter (1 + shift 1, alt 2, ctrl 4; meta counts as alt).
uint8_t modsOf(int param) {
    if (param <= 1) return kModNone;
    const int bits = param - 1;
    uint8_t m = kModNone;
    if (bits & 1) m |= kModShift;
    if (bits & (2 | 8)) m |= kModAlt;
    if (bits & 4) m |= kModCtrl;
    return m;
}

// Whether the byte can stand at offset k (from 1) of the UTF-8 sequence the lead byte begins;
// the second byte after some leads has a narrower range, past which no valid character lies.
bool continues(unsigned char lead, size_t k, unsigned char b) {
    if ((b & 0xC0) != 0x80) return false;
    if (k != 1) return true;
    switch (lead) {
    case 0xE0:
        return b >= 0xA0;
    case 0xED:
        return b < 0xA0;
    case 0xF0:
        return b >= 0x90;
    case 0xF4:
        return b < 0x90;
    default:
        return true;
    }
}

std::vector<int> numbersOf(std::string_view params) {
    std::vector<int> out;
    size_t pos = 0;
    while (pos <= params.size()) {
        size_t end = params.find(';', pos);
        if (end == std::string_view::npos) end = params.size();
        int v = 0;
        std::from_chars(params.data() + pos, params.data() + end, v);
        out.push_back(v);
        pos = end + 1;
    }
    return out;
}

// Keys of the "CSI n ~" form.
bool tildeKey(int n, KeyCode& code) {
    switch (n) {
    case 1:
    case 7:
        code = KeyCode::Home;
        return true;
    case 2:
        code = KeyCode::Insert;
        return true;
    case 3:
        code = KeyCode::Delete;
        return true;
    case 4:
    case 8:
        code = KeyCode::End;
        return true;
    case 5:
        code = KeyCode::PageUp;
        return true;
    case 6:
        code = KeyCode::PageDown;
        return true;
    default:
        break;
    }
    static constexpr int kF[] = {11, 12, 13, 14, 15, 17, 18, 19, 20, 21, 23, 24};
    for (int i = 0; i < 12; i++)
        if (kF[i] == n) {
            code = static_cast<KeyCode>(static_cast<int>(KeyCode::F1) + i);
            return true;
        }
    return false;
}

// Keys named by a final letter (CSI or SS3): arrows, Home, End and F1 to F4.
bool letterKey(char c, KeyCode& code) {
    switch (c) {
    case 'A':
        code = KeyCode::Up;
        return true;
    case 'B':
        code = KeyCode::Down;
        return true;
    case 'C':
        code = KeyCode::Right;
        return true;
    case 'D':
        code = KeyCode::Left;
        return true;
    case 'H':
        code = KeyCode::Home;
        return true;
    case 'F':
        code = KeyCode::End;
        return true;
    case 'P':
        code = KeyCode::F1;
        return true;
    case 'Q':
        code = KeyCode::F2;
        return true;
    case 'R':
        code = KeyCode::F3;
        return true;
    case 'S':
        code = KeyCode::F4;
        return true;
    case 'M':
        code = KeyCode::Enter;
        return true;
    default:
        return false;
    }
}

// A key given by its character code, as the "CSI code;mods u" and "CSI 27;mods;code ~" forms
// give it.
KeyEvent codeKey(int code, uint8_t mods) {
    switch (code) {
    case 13:
        return KeyEvent::key(KeyCode::Enter, mods);
    case 9:
        return KeyEvent::key(mods & kModShift ? KeyCode::Backtab : KeyCode::Tab,
            static_cast<uint8_t>(mods & ~kModShift));
    case 27:
        return KeyEvent::key(KeyCode::Esc, mods);
    case 127:
    case 8:
        return KeyEvent::key(KeyCode::Backspace, mods);
    default:
        break;
    }
    if (code >= 'A' && code <= 'Z' && (mods & kModCtrl)) code += 'a' - 'A';
    return KeyEvent::ch(static_cast<char32_t>(code), mods);
}

bool mouseEvent(std::string_view params, char final, MouseEvent& m) {
    const std::vector<int> n = numbersOf(params);
    // Cells count from 1: a report of another column or row is none a terminal sends.
    if (n.size() != 3 || n[1] < 1 || n[2] < 1) return false;
    const int b = n[0];
    m = {};
    m.x = n[1] - 1;
    m.y = n[2] - 1;
    if (b & 4) m.mods |= kModShift;
    if (b & 8) m.mods |= kModAlt;
    if (b & 16) m.mods |= kModCtrl;
    if (b & 64) {
        if ((b & 3) > 1) return false; // horizontal wheels
        m.action = (b & 1) ? MouseAction::WheelDown : MouseAction::WheelUp;
        return true;
    }
    static constexpr MouseButton kButtons[]
        = {MouseButton::Left, MouseButton::Middle, MouseButton::Right, MouseButton::None};
    m.button = kButtons[b & 3];
    if (final == 'm') {
        m.action = MouseAction::Release;
    } else if (b & 32) {
        m.action = m.button == MouseButton::None ? MouseAction::Move : MouseAction::Drag;
    } else {
        m.action = MouseAction::Press;
    }
    return true;
}

} // namespace

void InputDecoder::addKeyString(std::string sequence, KeyEvent key) {
    if (sequence.size() < 2 || sequence[0] != kEsc) return;
    keyStrings_.emplace_back(std::move(sequence), key);
}

void InputDecoder::feed(std::string_view bytes, std::vector<InputEvent>& out) {
    buf_.append(bytes);
    decode(out, false);
}

void InputDecoder::flush(std::vector<InputEvent>& out) {
    decode(out, true);
}

void InputDecoder::decode(std::vector<InputEvent>& out, bool force) {
    escWaits_ = false;
    while (!buf_.empty()) {
        const Step step = decodeOne(out, force);
        if (step == Step::Done) continue;
        escWaits_ = step == Step::NeedDelay;
        return;
    }
}

InputDecoder::Step InputDecoder::decodeOne(std::vector<InputEvent>& out, bool force) {
    if (inPaste_) return decodePaste(out);
    if (buf_[0] == kEsc) return decodeEscape(out, force);
    KeyEvent key;
    size_t used = 0;
    if (decodePlain(0, key, used) == Step::NeedMore) return Step::NeedMore;
    out.push_back(InputEvent::ofKey(key));
    buf_.erase(0, used);
    return Step::Done;
}

// Pasted text is kept as it came, with no key meanings, until the end marker; a marker split
// across reads is waited for.
InputDecoder::Step InputDecoder::decodePaste(std::vector<InputEvent>& out) {
    const size_t end = buf_.find(kPasteEnd);
    if (end != std::string::npos) {
        paste_.append(buf_, 0, end);
        buf_.erase(0, end + kPasteEnd.size());
        inPaste_ = false;
        out.push_back(InputEvent::ofPaste(std::move(paste_)));
        paste_.clear();
        return Step::Done;
    }
    size_t keep = 0;
    for (size_t k = std::min(buf_.size(), kPasteEnd.size() - 1); k > 0; k--)
        if (kPasteEnd.substr(0, k) == std::string_view(buf_).substr(buf_.size() - k)) {
            keep = k;
            break;
        }
    paste_.append(buf_, 0, buf_.size() - keep);
    buf_.erase(0, buf_.size() - keep);
    return Step::NeedMore;
}

InputDecoder::Step InputDecoder::decodePlain(size_t at, KeyEvent& key, size_t& used) const {
    const auto b = static_cast<unsigned char>(buf_[at]);
    used = 1;
    switch (b) {
    case 0x0D:
        key = KeyEvent::key(KeyCode::Enter);
        return Step::Done;
    case 0x09:
        key = KeyEvent::key(KeyCode::Tab);
        return Step::Done;
    case 0x08:
    case 0x7F:
        key = KeyEvent::key(KeyCode::Backspace);
        return Step::Done;
    case 0x1B:
        key = KeyEvent::key(KeyCode::Esc);
        return Step::Done;
    case 0x00:
        key = KeyEvent::ch(U' ', kModCtrl);
        return Step::Done;
    default:
        break;
    }
    if (b < 0x1B) {
        key = KeyEvent::ctrl(static_cast<char>('a' + b - 1));
        return Step::Done;
    }
    if (b < 0x20) {
        key = KeyEvent::ch(static_cast<char32_t>('\\' + b - 0x1C), kModCtrl);
        return Step::Done;
    }
    // A lead byte whose continuation has not come yet waits for it, however slow the line; a
    // byte that cannot continue it ends it as an invalid sequence.
    const size_t need = b >= 0xF0 && b < 0xF5 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 1;
    if (b >= 0xC2 && b < 0xF5 && buf_.size() - at < need) {
        bool fits = true;
        for (size_t i = at + 1; i < buf_.size(); i++)
            fits = fits && continues(b, i - at, static_cast<unsigned char>(buf_[i]));
        if (fits) return Step::NeedMore;
    }
    const Decoded d = decodeUtf8(buf_, at);
    used = d.length;
    key = KeyEvent::ch(d.cp);
    return Step::Done;
}

int InputDecoder::matchKeyString(KeyEvent& key, size_t& len) const {
    bool prefix = false;
    for (const auto& [seq, k] : keyStrings_) {
        if (buf_.compare(0, seq.size(), seq) == 0) {
            key = k;
            len = seq.size();
            return 1;
        }
        if (buf_.size() < seq.size() && seq.compare(0, buf_.size(), buf_) == 0) prefix = true;
    }
    return prefix ? -1 : 0;
}

InputDecoder::Step InputDecoder::decodeEscape(std::vector<InputEvent>& out, bool force) {
    KeyEvent key;
    size_t len = 0;
    const int match = matchKeyString(key, len);
    if (match == 1) {
        out.push_back(InputEvent::ofKey(key));
        buf_.erase(0, len);
        return Step::Done;
    }
    // The terminal's own strings come first: the console's F1 is "Esc [ [ A". A sequence past
    // its introducer waits for its end as any other does; only an Esc that may be the key
    // itself waits for the delay.
    const bool begun = buf_.size() > 1 && (buf_[1] == '[' || buf_[1] == 'O');
    if (match == -1 && begun) return Step::NeedMore;
    if ((buf_.size() == 1 || match == -1) && !force) return Step::NeedDelay;
    if (buf_.size() > 1 && buf_[1] == '[') return decodeCsi(out);
    if (buf_.size() > 1 && buf_[1] == 'O') return decodeSs3(out);
    if (buf_.size() > 1 && buf_[1] != kEsc) {
        // Esc before a key is that key with Alt.
        size_t used = 0;
        if (decodePlain(1, key, used) == Step::NeedMore) return Step::NeedMore;
        key.mods |= kModAlt;
        out.push_back(InputEvent::ofKey(key));
        buf_.erase(0, 1 + used);
        return Step::Done;
    }
    out.push_back(InputEvent::ofKey(KeyEvent::key(KeyCode::Esc)));
    buf_.erase(0, 1);
    return Step::Done;
}

InputDecoder::Step InputDecoder::decodeSs3(std::vector<InputEvent>& out) {
    KeyCode code;
    if (buf_.size() < 3) return Step::NeedMore;
    if (letterKey(buf_[2], code)) {
        out.push_back(InputEvent::ofKey(KeyEvent::key(code)));
        buf_.erase(0, 3);
        return Step::Done;
    }
    // Not a sequence after all: Esc, then the rest as typed.
    out.push_back(InputEvent::ofKey(KeyEvent::key(KeyCode::Esc)));
    buf_.erase(0, 1);
    return Step::Done;
}

InputDecoder::Step InputDecoder::decodeCsi(std::vector<InputEvent>& out) {
    // Parameter and intermediate bytes, up to the final one.
    const auto inner = [&](size_t at) { return buf_[at] >= 0x20 && buf_[at] <= 0x3F; };
    size_t i = 2;
    while (i < buf_.size() && inner(i))
        i++;
    if (i >= kMaxSequence) {
        // Longer than any report: garbage, dropped as far as it came (with its final byte).
        if (i < buf_.size() && buf_[i] >= 0x40 && buf_[i] <= 0x7E) i++;
        buf_.erase(0, i);
        return Step::Done;
    }
    if (i >= buf_.size()) return Step::NeedMore;
    if (buf_[i] < 0x40 || buf_[i] > 0x7E) {
        // A byte no sequence holds (a control key, the next report's Esc) ends the unfinished
        // sequence, which is dropped rather than typed as text; that byte is read on its own.
        buf_.erase(0, i);
        return Step::Done;
    }
    const char final = buf_[i];
    std::string params = buf_.substr(2, i - 2);
    buf_.erase(0, i + 1);
    if (!params.empty() && params[0] == '<') {
        MouseEvent m;
        if ((final == 'M' || final == 'm')
            && mouseEvent(std::string_view(params).substr(1), final, m))
            out.push_back(InputEvent::ofMouse(m));
        return Step::Done;
    }
    const std::vector<int> n = numbersOf(params);
    const uint8_t mods = n.size() > 1 ? modsOf(n[1]) : uint8_t {kModNone};
    KeyCode code;
    if (final == '~') {
        if (n[0] == 200) {
            inPaste_ = true;
            return Step::Done;
        }
        if (n[0] == 27 && n.size() == 3) {
            out.push_back(InputEvent::ofKey(codeKey(n[2], mods)));
        } else if (tildeKey(n[0], code)) {
            out.push_back(InputEvent::ofKey(KeyEvent::key(code, mods)));
        }
    } else if (final == 'u') {
        out.push_back(InputEvent::ofKey(codeKey(n[0], mods)));
    } else if (final == 'Z') {
        out.push_back(InputEvent::ofKey(KeyEvent::key(KeyCode::Backtab)));
    } else if (final != 'M' && letterKey(final, code)) {
        out.push_back(InputEvent::ofKey(KeyEvent::key(code, mods)));
    }
    // Anything else (focus reports, cursor reports, unknown keys) is dropped whole.
    return Step::Done;
}

} // namespace orvek::tui
