// What the terminal sends, decoded: keys with their modifiers, mouse actions, pasted text and
// size changes. Nothing here depends on the terminal library.
#pragma once

#include <cstdint>
#include <string>

namespace orvek::tui {

enum class KeyCode : uint8_t {
    Rune, // a character, in KeyEvent::rune; Ctrl+letter is the letter with kModCtrl
    Enter,
    Tab,
    Backtab,
    Backspace,
    Delete,
    Insert,
    Esc,
    Up,
    Down,
    Left,
    Right,
    Home,
    End,
    PageUp,
    PageDown,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

enum Mod : uint8_t { kModNone = 0, kModShift = 1, kModAlt = 2, kModCtrl = 4 };

struct KeyEvent {
    KeyCode code = KeyCode::Rune;
    char32_t rune = 0;
    uint8_t mods = kModNone;

    static constexpr KeyEvent key(KeyCode c, uint8_t m = kModNone) { return {c, 0, m}; }
    static constexpr KeyEvent ch(char32_t r, uint8_t m = kModNone) { return {KeyCode::Rune, r, m}; }
    // Ctrl and a letter, given in lower case.
    static constexpr KeyEvent ctrl(char letter) {
        return {KeyCode::Rune, static_cast<char32_t>(letter), kModCtrl};
    }
    bool isCtrl(char letter) const {
        return code == KeyCode::Rune && mods == kModCtrl && rune == static_cast<char32_t>(letter);
    }
    // A character typed as text: no Ctrl and no Alt.
    bool isText() const { return code == KeyCode::Rune && (mods & (kModCtrl | kModAlt)) == 0; }
    friend constexpr bool operator==(const KeyEvent&, const KeyEvent&) = default;
};

enum class MouseAction : uint8_t { Press, Release, Drag, Move, WheelUp, WheelDown };
enum class MouseButton : uint8_t { None, Left, Middle, Right };

struct MouseEvent {
    MouseAction action = MouseAction::Press;
    MouseButton button = MouseButton::None;
    int x = 0; // 0-based cell column
    int y = 0;
    uint8_t mods = kModNone;
    // Set by the application: 2 for the second press of a double click.
    int clicks = 1;
    friend constexpr bool operator==(const MouseEvent&, const MouseEvent&) = default;
};

struct InputEvent {
    enum class Kind : uint8_t { Key, Mouse, Paste, Resize };
    Kind kind = Kind::Key;
    KeyEvent key;
    MouseEvent mouse;
    std::string text; // the pasted text

    static InputEvent ofKey(KeyEvent k) { return {Kind::Key, k, {}, {}}; }
    static InputEvent ofMouse(MouseEvent m) { return {Kind::Mouse, {}, m, {}}; }
    static InputEvent ofPaste(std::string t) { return {Kind::Paste, {}, {}, std::move(t)}; }
    static InputEvent resize() { return {Kind::Resize, {}, {}, {}}; }
    friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

} // namespace orvek::tui
