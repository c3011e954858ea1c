// The real terminal library on a pseudo-terminal: ncursesw must place every cluster where the
// layer counts it, or its cursor and the layer's would part; and each step of the start fails
// with its own reason.
#include "tui/cell_grid.h"
#include "tui/ncurses_backend.h"
#include "tui/text_width.h"

#include <gtest/gtest.h>

#define NCURSES_NOMACROS
#include <algorithm>
#include <curses.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>
#include <vector>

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

// Takes every free descriptor but the given number for its life, under a soft limit low enough
// to fill.
class FewDescriptors {
public:
    explicit FewDescriptors(int free) {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit low = saved_;
        low.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, 256);
        ::setrlimit(RLIMIT_NOFILE, &low);
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken_.push_back(fd);
        for (int i = 0; i < free && !taken_.empty(); i++) {
            ::close(taken_.back());
            taken_.pop_back();
        }
    }
    ~FewDescriptors() {
        for (int fd : taken_)
            ::close(fd);
        ::setrlimit(RLIMIT_NOFILE, &saved_);
    }
    // How many descriptors can be opened now; each is closed again.
    static int openable() {
        std::vector<int> fds;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            fds.push_back(fd);
        for (int fd : fds)
            ::close(fd);
        return static_cast<int>(fds.size());
    }

private:
    rlimit saved_ {};
    std::vector<int> taken_;
};

TEST(NcursesStart, EachStepFailsWithItsReasonAndLeavesNothingOpen) {
    Pty pty;
    {
        // The sanitizers check an object's type through a pipe the first time they meet the
        // type, which fails with no descriptor free: the start's types are met here first.
        NcursesBackend backend({pty.slave(), pty.slave(), "xterm-256color", false});
        EXPECT_EQ(backend.start(), nullptr);
        EXPECT_EQ(errorf("terminal: %s", "first")->text(), "terminal: first");
    }
    struct Case {
        const char* name;
        int freeFds; // -1: no limit
        const char* term;
        const char* want; // the error's beginning
    };
    const Case kCases[] = {
        {"no descriptor for the output's copy", 0, "xterm-256color",
            "terminal: cannot duplicate the terminal output: "},
        {"none for the input's copy", 1, "xterm-256color",
            "terminal: cannot duplicate the terminal input: "},
        // An unknown terminal is refused in the shell's tmux case: the library does not free
        // what its failed open allocated, which the leak check here would report.
        {"a terminal that cannot place the cursor", -1, "dumb",
            "terminal: cannot open the terminal description"},
    };
    for (const Case& tc : kCases) {
        NcursesBackend backend({pty.slave(), pty.slave(), tc.term, false});
        std::string got;
        int left = -1;
        if (tc.freeFds >= 0) {
            const FewDescriptors few(tc.freeFds);
            const Error err = backend.start();
            got = err ? err->text() : "";
            left = FewDescriptors::openable();
        } else {
            const Error err = backend.start();
            got = err ? err->text() : "";
        }
        EXPECT_TRUE(got.starts_with(tc.want)) << tc.name << ": " << got;
        if (tc.freeFds >= 0) {
            EXPECT_EQ(left, tc.freeFds) << tc.name;
        }
    }
}

} // namespace
} // namespace orvek::tui
