// Widths through the real terminal library on a pseudo-terminal: ncursesw must place every
// cluster where the layer counts it, or its cursor and the layer's would part.
#include "tui/cell_grid.h"
#include "tui/ncurses_backend.h"
#include "tui/text_width.h"

#include <gtest/gtest.h>

#define NCURSES_NOMACROS
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace orvek::tui {
namespace {

// A pseudo-terminal whose far side is read and dropped, so writes never block.
class Pty {
public:
    Pty() {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master_);
        ::unlockpt(master_);
        winsize ws {};
        ws.ws_row = 24;
        ws.ws_col = 80;
        ::ioctl(master_, TIOCSWINSZ, &ws);
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        drain_ = std::thread([this] {
            char buf[4096];
            for (;;) {
                pollfd p {master_, POLLIN, 0};
                if (::poll(&p, 1, 50) > 0 && ::read(master_, buf, sizeof buf) <= 0) return;
                if (stop_.load()) return;
            }
        });
    }
    ~Pty() {
        stop_.store(true);
        drain_.join();
        ::close(slave_);
        ::close(master_);
    }
    int slave() const { return slave_; }

private:
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_ {false};
    std::thread drain_;
};

std::string displayed(std::string_view text) {
    std::string out;
    for (const Cluster& c : clustersOf(text))
        out += clusterDisplay(text.substr(c.begin, c.end - c.begin));
    return out;
}

TEST(NcursesWidth, CursorColumnMatchesTheLayer) {
    Pty pty;
    NcursesBackend backend({pty.slave(), pty.slave(), "xterm-256color", false});
    ASSERT_EQ(backend.start(), nullptr);
    const char* kTexts[] = {
        "abc",
        "中文字",
        "e\u0301a\u0308",
        "\U0001F468\u200D\U0001F469\u200D\U0001F467",
        "\U0001F600x",
        "\u0600", // a format character the Unicode tables call wide 1
        "\u0915\u0903", // a spacing mark after its letter
        "\u0903", // the same mark alone
        "\u1100\u1161", // a Hangul syllable of two jamo
        "\U0001F1E9\U0001F1EA", // a flag of two regional indicators
        "\u200Bx", // a zero-width space
        "\x01z", // a control character shows as U+FFFD
        "\xff", // so does a byte that is no UTF-8
        "\u00ad\u0301",
    };
    for (const char* t : kTexts) {
        const std::string shown = displayed(t);
        ::wmove(stdscr, 0, 0);
        ::waddstr(stdscr, shown.c_str());
        EXPECT_EQ(::getcurx(stdscr), textWidth(t)) << t;

        // Through the backend's own cell writes: a marker after the text lies where the
        // layer put it.
        Frame frame;
        frame.grid.resize(80, 24);
        Canvas canvas(frame, {0, 0, 80, 24});
        const int end = canvas.put(0, 1, t, {});
        canvas.put(end, 1, "|", {});
        backend.show(frame);
        cchar_t cell;
        ::mvwin_wch(stdscr, 1, end, &cell);
        wchar_t wch[CCHARW_MAX + 1] = {};
        attr_t attrs;
        short pair;
        ::getcchar(&cell, wch, &attrs, &pair, nullptr);
        EXPECT_EQ(wch[0], L'|') << t;
    }
    backend.stop();
}

} // namespace
} // namespace orvek::tui
