// The widget layer on a pseudo-terminal through ncursesw: a full redraw of a 200x60 screen of
// full bordered panes, and one character typed into a prompt area, with the bytes each sends to
// the terminal. Its peer is the layer's own targets (a full redraw under 5 ms median, a typed
// character under 1 ms and under 256 bytes), which bench/run.sh prints beside the figures.
#include "tui/app.h"
#include "tui/flex.h"
#include "tui/ncurses_backend.h"
#include "tui/text_area.h"
#include "tui/text_view.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace orvek::tui {
namespace {

// A pseudo-terminal whose far side is read as fast as it comes and counted.
class CountingPty {
public:
    CountingPty(int columns, int rows) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ::grantpt(master_);
        ::unlockpt(master_);
        winsize ws {};
        ws.ws_col = static_cast<unsigned short>(columns);
        ws.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master_, TIOCSWINSZ, &ws);
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        reader_ = std::thread([this] {
            char buf[65536];
            while (!stop_.load()) {
                pollfd p {master_, POLLIN, 0};
                if (::poll(&p, 1, 20) <= 0) continue;
                const ssize_t n = ::read(master_, buf, sizeof buf);
                if (n <= 0) return;
                bytes_.fetch_add(static_cast<uint64_t>(n));
            }
        });
    }
    ~CountingPty() {
        stop_.store(true);
        reader_.join();
        ::close(slave_);
        ::close(master_);
    }
    int slave() const { return slave_; }
    // The bytes read so far, once the terminal has been quiet for a moment.
    uint64_t settledBytes() {
        uint64_t last = bytes_.load();
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            const uint64_t now = bytes_.load();
            if (now == last) return now;
            last = now;
        }
    }

private:
    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_ {false};
    std::atomic<uint64_t> bytes_ {0};
    std::thread reader_;
};

std::string fullText(int lines, int width) {
    std::string t;
    for (int i = 0; i < lines; i++) {
        std::string line = "line " + std::to_string(i) + " 中文 é ";
        while (static_cast<int>(line.size()) < width)
            line += "lorem ipsum ";
        t += line.substr(0, static_cast<size_t>(width)) + "\n";
    }
    return t;
}

// Four panes of text two by two, a prompt area and a status line.
struct Screen {
    static constexpr int kColumns = 200;
    static constexpr int kRows = 60;
    CountingPty pty {kColumns, kRows};
    NcursesBackend backend {{pty.slave(), pty.slave(), "xterm-256color", false}};
    App app {backend};
    std::shared_ptr<TextArea> prompt = std::make_shared<TextArea>();

    Screen() {
        useDoubleBordersAlways(true);
        auto root = std::make_shared<Flex>(Flex::Direction::Column);
        for (int r = 0; r < 2; r++) {
            auto row = std::make_shared<Flex>(Flex::Direction::Row);
            for (int c = 0; c < 2; c++) {
                auto pane = std::make_shared<TextArea>();
                pane->setBorder(true);
                pane->setTitle(" Pane ");
                pane->setReadOnly(true);
                pane->setText(fullText(40, 120), true);
                pane->setTextStyle({colors::kWhite, colors::kNavy, kAttrNone});
                row->add(pane, 0);
            }
            root->add(row, 0);
        }
        prompt->setBorder(true);
        prompt->setTitle(" Prompt ");
        root->add(prompt, 7, 1, true);
        auto status = std::make_shared<TextView>();
        status->setDynamicColors(true);
        status->setText(" [red]BUSY[-]  |  ^B break  ^Q quit ");
        root->add(status, 1);
        app.setRoot(root);
        app.setFocus(root.get());
        if (backend.start()) std::abort();
        app.draw();
    }
    ~Screen() { backend.stop(); }
};

void BM_FullRedraw200x60(benchmark::State& state) {
    Screen s;
    for (auto _ : state) {
        s.backend.forceFullRedraw();
        s.app.draw();
    }
}
BENCHMARK(BM_FullRedraw200x60)->Unit(benchmark::kMillisecond);

void typeOne(Screen& s, int64_t i) {
    s.app.handle(InputEvent::ofKey(KeyEvent::ch(static_cast<char32_t>('a' + i % 26))));
    s.app.draw();
}

void BM_TypedCharacter(benchmark::State& state) {
    Screen s;
    int64_t typed = 0;
    for (auto _ : state) {
        // A prompt line of up to 150 characters, typed and then cleared.
        if (typed % 150 == 0 && typed > 0) {
            state.PauseTiming();
            s.prompt->setText("", false);
            s.app.draw();
            state.ResumeTiming();
        }
        typeOne(s, typed++);
    }
    // The bytes: 100 characters typed into an empty prompt, counted once the terminal has
    // taken them all.
    s.prompt->setText("", false);
    s.app.draw();
    const uint64_t before = s.pty.settledBytes();
    for (int i = 0; i < 100; i++)
        typeOne(s, i);
    state.counters["bytes_per_char"] = static_cast<double>(s.pty.settledBytes() - before) / 100.0;
}
BENCHMARK(BM_TypedCharacter)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace orvek::tui

BENCHMARK_MAIN();
