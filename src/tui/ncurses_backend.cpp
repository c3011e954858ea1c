// The ncursesw backend: terminal take-over and give-back, input and size changes through poll,
// stray output through pipes, and frames written cell by cell where they changed.
#include "tui/ncurses_backend.h"

#include "kernel/process_exit.h"
#include "tui/terminal_restore.h"
#include "tui/text_width.h"

#define NCURSES_NOMACROS
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/signalfd.h>
#include <unistd.h>
#include <utility>

namespace orvek::tui {

struct NcursesBackend::Impl {
    SCREEN* screen = nullptr;
    FILE* out = nullptr;
    FILE* in = nullptr;
    termios saved {};
};

namespace {

// The modes the layer turns on itself: terminfo says "\E[M" for the mouse on tmux, screen and
// the console, whose X10 reports break past column 223, so the button-event mode with SGR
// reports is asked for directly, with bracketed paste and modified keys (Shift+Enter).
constexpr char kEnterModes[] = "\x1b[?1002h\x1b[?1006h\x1b[?2004h\x1b[>4;1m";

struct KeyName {
    const char* cap;
    KeyEvent key;
};
constexpr KeyName kKeyCaps[] = {
    {"kcuu1", KeyEvent::key(KeyCode::Up)},
    {"kcud1", KeyEvent::key(KeyCode::Down)},
    {"kcub1", KeyEvent::key(KeyCode::Left)},
    {"kcuf1", KeyEvent::key(KeyCode::Right)},
    {"kLFT", KeyEvent::key(KeyCode::Left, kModShift)},
    {"kRIT", KeyEvent::key(KeyCode::Right, kModShift)},
    {"khome", KeyEvent::key(KeyCode::Home)},
    {"kend", KeyEvent::key(KeyCode::End)},
    {"kich1", KeyEvent::key(KeyCode::Insert)},
    {"kdch1", KeyEvent::key(KeyCode::Delete)},
    {"kpp", KeyEvent::key(KeyCode::PageUp)},
    {"knp", KeyEvent::key(KeyCode::PageDown)},
    {"kcbt", KeyEvent::key(KeyCode::Backtab)},
    {"kent", KeyEvent::key(KeyCode::Enter)},
    {"kf1", KeyEvent::key(KeyCode::F1)},
    {"kf2", KeyEvent::key(KeyCode::F2)},
    {"kf3", KeyEvent::key(KeyCode::F3)},
    {"kf4", KeyEvent::key(KeyCode::F4)},
    {"kf5", KeyEvent::key(KeyCode::F5)},
    {"kf6", KeyEvent::key(KeyCode::F6)},
    {"kf7", KeyEvent::key(KeyCode::F7)},
    {"kf8", KeyEvent::key(KeyCode::F8)},
    {"kf9", KeyEvent::key(KeyCode::F9)},
    {"kf10", KeyEvent::key(KeyCode::F10)},
    {"kf11", KeyEvent::key(KeyCode::F11)},
    {"kf12", KeyEvent::key(KeyCode::F12)},
};

void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Raw keys: no signals from Ctrl+C, no flow control from Ctrl+Q, no literal-next, and Enter
// apart from Ctrl+J.
void makeRaw(int fd) {
    termios t {};
    if (::tcgetattr(fd, &t) != 0) return;
    t.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG | IEXTEN);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    ::tcsetattr(fd, TCSANOW, &t);
}

// A string capability of the terminal's description; null when it has none.
const char* stringCap(const char* name) {
    const char* s = ::tigetstr(name);
    return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

// What clears the screen and puts the cursor at its top, for a terminal without an alternate
// screen: its last frame would otherwise stay, with the cursor on its status row, under what
// runs next. Empty for a terminal with one. Padding marks ("$<50>") are the library's delays,
// not bytes for the terminal.
std::string clearForExit() {
    const char* clear = stringCap("clear");
    if (stringCap("smcup") != nullptr || clear == nullptr) return {};
    std::string out;
    for (const char* p = clear; *p != '\0'; p++) {
        if (p[0] == '$' && p[1] == '<') {
            const char* end = std::strchr(p, '>');
            if (end != nullptr) {
                p = end;
                continue;
            }
        }
        out += *p;
    }
    return out;
}

int cursesAttrs(uint8_t attrs) {
    int a = A_NORMAL;
    if (attrs & kAttrBold) a |= A_BOLD;
    if (attrs & kAttrUnderline) a |= A_UNDERLINE;
    if (attrs & kAttrReverse) a |= A_REVERSE;
    return a;
}

} // namespace

NcursesBackend::NcursesBackend()
    : NcursesBackend(Options {}) { }

NcursesBackend::NcursesBackend(Options options)
    : opt_(std::move(options)) { }

NcursesBackend::~NcursesBackend() {
    stop();
}

Point NcursesBackend::libraryCursor() const {
    int y = 0;
    int x = 0;
    getyx(stdscr, y, x);
    return {x, y};
}

Error NcursesBackend::start() {
    if (started_) return nullptr;
    ensureTerminalLocale();
    if (!::isatty(opt_.inFd) || !::isatty(opt_.outFd)) return makeError("terminal: not a terminal");
    // The terminate path ends the process without unwinding; it gives the terminal back here.
    // Added before the output lock is taken, which the hook takes too.
    restoreHook_ = addAtExit(&emergencyRestore);
    impl_ = new Impl;
    Error err = openStreams();
    std::lock_guard lock(terminalOutputLock());
    if (!err) err = openScreen();
    if (err) {
        closeStreams();
        removeAtExit(std::exchange(restoreHook_, 0));
        return err;
    }
    ::raw();
    ::noecho();
    ::nonl();
    ::keypad(stdscr, FALSE);
    makeRaw(opt_.inFd);
    ::def_prog_mode();
    if (::has_colors()) {
        ::start_color();
        ::use_default_colors();
        colors_ = COLORS;
    }
    for (const KeyName& k : kKeyCaps) {
        const char* s = ::tigetstr(k.cap);
        if (s != nullptr && s != reinterpret_cast<char*>(-1)) decoder_.addKeyString(s, k.key);
    }
    size_ = {COLS, LINES};
    clearOnExit_ = clearForExit();
    ::fflush(impl_->out);
    writeAll(ttyFd_, kEnterModes);

    wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    sigset_t winch;
    sigemptyset(&winch);
    sigaddset(&winch, SIGWINCH);
    // Every thread of the program blocks the size signal from its start; this thread's block
    // covers a program that did not.
    ::pthread_sigmask(SIG_BLOCK, &winch, nullptr);
    signalFd_ = ::signalfd(-1, &winch, SFD_CLOEXEC | SFD_NONBLOCK);

    TerminalSaved saved {ttyFd_, opt_.inFd, impl_->saved, -1, -1};
    if (clearOnExit_.size() < sizeof saved.clearScreen)
        std::memcpy(saved.clearScreen, clearOnExit_.data(), clearOnExit_.size());
    if (opt_.redirectStdio) {
        for (int i = 0; i < 2; i++) {
            int p[2];
            if (::pipe2(p, O_CLOEXEC) != 0) continue;
            // Without a copy of the descriptor it could not be given back: it stays as it is.
            savedStdio_[i] = ::fcntl(STDOUT_FILENO + i, F_DUPFD_CLOEXEC, 3);
            if (savedStdio_[i] < 0) {
                ::close(p[0]);
                ::close(p[1]);
                continue;
            }
            ::fcntl(p[0], F_SETFL, O_NONBLOCK);
            ::fflush(i == 0 ? stdout : stderr);
            ::dup2(p[1], STDOUT_FILENO + i);
            ::close(p[1]);
            strayRead_[i] = p[0];
        }
        saved.savedStdout = savedStdio_[0];
        saved.savedStderr = savedStdio_[1];
    }
    armTerminalRestore(saved);
    started_ = true;
    inputClosed_ = false;
    full_ = true;
    shown_.resize(0, 0);
    return nullptr;
}

// The terminal's settings, to give back at the end, and streams of its own on duplicates of
// the two descriptors for the library.
Error NcursesBackend::openStreams() {
    const auto failed = [](const char* what) {
        return errorf("terminal: cannot %s: %s", what, std::strerror(errno));
    };
    if (::tcgetattr(opt_.inFd, &impl_->saved) != 0) return failed("read the terminal settings");
    ttyFd_ = ::fcntl(opt_.outFd, F_DUPFD_CLOEXEC, 3);
    if (ttyFd_ < 0) return failed("duplicate the terminal output");
    impl_->out = ::fdopen(ttyFd_, "w");
    if (impl_->out == nullptr) return failed("open the terminal output");
    const int inDup = ::fcntl(opt_.inFd, F_DUPFD_CLOEXEC, 3);
    if (inDup < 0) return failed("duplicate the terminal input");
    impl_->in = ::fdopen(inDup, "r");
    if (impl_->in == nullptr) {
        ::close(inDup);
        return failed("open the terminal input");
    }
    return nullptr;
}

// The library's screen over the streams. A terminal it has no description for is refused, and
// so is one that cannot place the cursor (a dumb terminal), on which no screen can be drawn.
Error NcursesBackend::openScreen() {
    impl_->screen
        = ::newterm(opt_.term.empty() ? nullptr : opt_.term.c_str(), impl_->out, impl_->in);
    if (impl_->screen == nullptr)
        return makeError("terminal: cannot open the terminal description");
    const char* cup = ::tigetstr("cup");
    if (cup != nullptr && cup != reinterpret_cast<char*>(-1)) return nullptr;
    ::endwin();
    ::delscreen(impl_->screen);
    impl_->screen = nullptr;
    ::tcsetattr(opt_.inFd, TCSANOW, &impl_->saved);
    return makeError("terminal: cannot open the terminal description: it cannot place the cursor");
}

// Undoes openStreams after a start that failed.
void NcursesBackend::closeStreams() {
    if (impl_->in != nullptr) ::fclose(impl_->in);
    if (impl_->out != nullptr) {
        ::fclose(impl_->out);
    } else {
        closeFd(ttyFd_);
    }
    ttyFd_ = -1;
    delete impl_;
    impl_ = nullptr;
}

void NcursesBackend::restoreStdio() {
    for (int i = 0; i < 2; i++) {
        if (strayRead_[i] < 0) continue;
        ::fflush(i == 0 ? stdout : stderr);
        ::dup2(savedStdio_[i], STDOUT_FILENO + i);
        readStray(i);
        closeFd(strayRead_[i]);
        closeFd(savedStdio_[i]);
    }
}

void NcursesBackend::stop() {
    if (!started_) return;
    started_ = false;
    if (!terminalRestoredForGood()) {
        std::lock_guard lock(terminalOutputLock());
        writeAll(ttyFd_, kRestoreModes);
        ::endwin();
        ::fflush(impl_->out);
        writeAll(ttyFd_, kLeaveAlternateScreen);
        writeAll(ttyFd_, clearOnExit_);
        ::tcsetattr(opt_.inFd, TCSANOW, &impl_->saved);
        restoreStdio();
        disarmTerminalRestore();
    }
    ::delscreen(impl_->screen);
    ::fclose(impl_->out);
    ::fclose(impl_->in);
    delete impl_;
    impl_ = nullptr;
    ttyFd_ = -1;
    closeFd(wakeFd_);
    closeFd(signalFd_);
    removeAtExit(std::exchange(restoreHook_, 0));
}

void NcursesBackend::wake() {
    const uint64_t one = 1;
    if (wakeFd_ >= 0) [[maybe_unused]]
        const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

void NcursesBackend::readInput(std::vector<InputEvent>& out) {
    char buf[4096];
    const ssize_t n = ::read(opt_.inFd, buf, sizeof buf);
    if (n > 0) {
        decoder_.feed(std::string_view(buf, static_cast<size_t>(n)), out);
        // An Esc left waiting came last in this read: its delay runs from now.
        if (decoder_.pending())
            escDeadline_ = std::chrono::steady_clock::now()
                + std::chrono::milliseconds(InputDecoder::kEscDelayMs);
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // A terminal that hung up is not polled again, or the loop would spin on it.
        inputClosed_ = true;
    }
}

void NcursesBackend::readStray(int index) {
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(strayRead_[index], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        if (sink_) sink_(STDOUT_FILENO + index, std::string_view(buf, static_cast<size_t>(n)));
    }
}

void NcursesBackend::takeSizeChange(std::vector<InputEvent>& out) {
    signalfd_siginfo info;
    while (::read(signalFd_, &info, sizeof info) == sizeof info) { }
    winsize ws {};
    if (::ioctl(ttyFd_, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return;
    ::resizeterm(ws.ws_row, ws.ws_col);
    size_ = {ws.ws_col, ws.ws_row};
    full_ = true;
    out.push_back(InputEvent::resize());
}

void NcursesBackend::wait(int timeoutMs, std::vector<InputEvent>& out) {
    if (!started_) return;
    using Clock = std::chrono::steady_clock;
    if (decoder_.pending()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(escDeadline_ - Clock::now());
        const int leftMs = static_cast<int>(std::max<int64_t>(0, left.count()));
        if (timeoutMs < 0 || timeoutMs > leftMs) timeoutMs = leftMs;
    }
    pollfd fds[5] = {{inputClosed_ ? -1 : opt_.inFd, POLLIN, 0}, {wakeFd_, POLLIN, 0},
        {signalFd_, POLLIN, 0}, {strayRead_[0], POLLIN, 0}, {strayRead_[1], POLLIN, 0}};
    const int n = ::poll(fds, 5, timeoutMs);
    // Only a waiting Esc is timed, and only once its whole delay has passed: a wait cut short
    // (a wake, stray output, a caller's shorter timeout) leaves it waiting.
    const auto flushDueEsc = [&] {
        if (decoder_.pending() && Clock::now() >= escDeadline_) decoder_.flush(out);
    };
    if (n <= 0) {
        flushDueEsc();
        return;
    }
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) readInput(out);
    if (fds[1].revents & POLLIN) {
        uint64_t v;
        [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &v, sizeof v);
    }
    if (fds[2].revents & POLLIN) takeSizeChange(out);
    for (int i = 0; i < 2; i++)
        if (fds[3 + i].revents & POLLIN) readStray(i);
    flushDueEsc();
}

void NcursesBackend::writeCell(int x, int y, const Cell& c) {
    if (c.width == 0) return;
    const int fg = terminalColor(c.style.fg, colors_);
    const int bg = terminalColor(c.style.bg, colors_);
    int pair = fg < 0 && bg < 0 ? 0 : ::alloc_pair(fg, bg);
    if (pair < 0) pair = 0;
    ::wattr_set(stdscr, static_cast<attr_t>(cursesAttrs(c.style.attrs)), 0, &pair);
    std::wstring w;
    for (size_t i = 0; i < c.text.size();) {
        const Decoded d = decodeUtf8(c.text, i);
        w.push_back(static_cast<wchar_t>(d.cp));
        i += d.length;
    }
    ::mvwaddnwstr(stdscr, y, x, w.c_str(), static_cast<int>(w.size()));
}

void NcursesBackend::show(const Frame& frame) {
    if (!started_) return;
    const CellGrid& g = frame.grid;
    std::lock_guard lock(terminalOutputLock());
    if (terminalRestoredForGood()) return;
    const bool whole = full_ || shown_.width() != g.width() || shown_.height() != g.height();
    if (whole) ::clearok(curscr, TRUE);
    for (int y = 0; y < g.height(); y++)
        for (int x = 0; x < g.width(); x++)
            if (whole || !(g.at(x, y) == shown_.at(x, y))) writeCell(x, y, g.at(x, y));
    shown_ = g;
    full_ = false;
    const bool wantCursor = frame.cursor.has_value();
    if (wantCursor != cursorShown_) {
        ::curs_set(wantCursor ? 1 : 0);
        cursorShown_ = wantCursor;
    }
    if (wantCursor) ::wmove(stdscr, frame.cursor->y, frame.cursor->x);
    ::wnoutrefresh(stdscr);
    ::doupdate();
    ::fflush(impl_->out);
}

} // namespace orvek::tui

// The switch is for curses.h alone, not for what a unity build puts after this file.
#undef NCURSES_NOMACROS
