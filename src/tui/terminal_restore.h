// What the terminal must get back on every way out, kept apart from the terminal library so
// that the terminate path can restore it without curses: the modes the layer turned on
// (alternate screen, mouse, paste, modified keys, hidden cursor), the terminal's settings and
// descriptors 1 and 2.
#pragma once

#include <cerrno>
#include <mutex>
#include <string_view>
#include <termios.h>
#include <unistd.h>

namespace orvek::tui {

// The escape sequences that turn off what the layer turned on, in the order they are sent.
inline constexpr char kRestoreModes[] = "\x1b[?2004l\x1b[?1006l\x1b[?1002l\x1b[>4m\x1b[?25h";
inline constexpr char kLeaveAlternateScreen[] = "\x1b[?1049l";

// Writes all of s to fd, again after an interrupted write; gives up on any other failure. Takes
// no lock and allocates nothing, so the terminate path can use it too.
inline void writeAll(int fd, std::string_view s) {
    while (!s.empty()) {
        const ssize_t n = ::write(fd, s.data(), s.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s.remove_prefix(static_cast<size_t>(n));
    }
}

// Taken by the screen thread while it writes a frame or changes modes, and by
// emergencyRestore for good.
std::mutex& terminalOutputLock();

struct TerminalSaved {
    int ttyFd = -1; // where frames go (a dup of the terminal)
    int termiosFd = -1; // whose settings were changed
    termios settings {};
    int savedStdout = -1; // descriptors 1 and 2 as they were
    int savedStderr = -1;
    // What clears the screen and puts the cursor at its top, for a terminal without an
    // alternate screen, whose last frame would stay under what runs next; empty otherwise.
    char clearScreen[32] = {};
};

// Called by the backend (holding the output lock) once it has taken the terminal over, and
// when it has given it back.
void armTerminalRestore(const TerminalSaved& saved);
void disarmTerminalRestore();
// Whether emergencyRestore has run; the backend then leaves the terminal alone.
bool terminalRestoredForGood();

// Restores everything without curses and keeps the output lock, so no frame follows: for the
// way out that ends the process (a terminate signal). Does nothing more when the layer does not
// hold the terminal. Safe to call from any thread, more than once.
void emergencyRestore();

} // namespace orvek::tui
