// Turns the bytes a terminal sends into input events: the key strings of the terminal's
// description, the xterm forms every modern terminal (and tmux, whatever the pane's TERM) sends,
// SGR mouse reports, bracketed paste and UTF-8 text, each of which may arrive split across reads.
// A line may be slow: a character or a sequence already begun waits for the rest however long it
// takes, and only a lone Esc, which may be the key itself, is decided by a delay.
#pragma once

#include "tui/input_event.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvek::tui {

class InputDecoder {
public:
    // How long a lone Esc waits for the rest of a sequence before it counts as the key.
    static constexpr int kEscDelayMs = 100;
    // The longest escape sequence kept while it waits for its final byte: anything longer is
    // no report a terminal sends, and is dropped rather than kept without end.
    static constexpr size_t kMaxSequence = 64;

    // Adds a key string of the terminal's description; strings that do not begin with Esc are
    // the single bytes the decoder knows already and are ignored.
    void addKeyString(std::string sequence, KeyEvent key);

    // Decodes what it can of the bytes (and of what an earlier call left) into out.
    void feed(std::string_view bytes, std::vector<InputEvent>& out);
    // Whether a lone Esc waits for the Esc delay to decide whether it is the key. Bytes of a
    // character, a sequence or a paste under way wait too, but for no delay.
    bool pending() const { return escWaits_; }
    // Called when the Esc delay passed without more input: the Esc that waits is the key.
    void flush(std::vector<InputEvent>& out);

private:
    // NeedMore waits for the rest however long it takes; NeedDelay waits for the Esc delay.
    enum class Step { Done, NeedMore, NeedDelay };
    void decode(std::vector<InputEvent>& out, bool force);
    Step decodeOne(std::vector<InputEvent>& out, bool force);
    Step decodePaste(std::vector<InputEvent>& out);
    Step decodeEscape(std::vector<InputEvent>& out, bool force);
    Step decodeCsi(std::vector<InputEvent>& out);
    Step decodeSs3(std::vector<InputEvent>& out);
    // A plain byte or UTF-8 character at offset at; its length in used.
    Step decodePlain(size_t at, KeyEvent& key, size_t& used) const;
    // 1: a key string matched (in key, len); 0: none can; -1: the buffer begins one.
    int matchKeyString(KeyEvent& key, size_t& len) const;

    std::string buf_;
    bool inPaste_ = false;
    bool escWaits_ = false;
    std::string paste_;
    std::vector<std::pair<std::string, KeyEvent>> keyStrings_;
};

} // namespace orvek::tui
