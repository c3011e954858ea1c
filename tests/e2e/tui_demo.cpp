// A small program of the widget layer for the terminal tests: an editable area with wide text
// and a status line that tells the screen size, the area's rows and cursor, and the last stray
// output. Ctrl+J and Shift+Enter put a newline, F2 writes to standard output behind the
// screen's back, Ctrl+Q quits. A terminate signal ends it through the program's own path.
#include "session/launch_signals.h"
#include "tui/app.h"
#include "tui/flex.h"
#include "tui/ncurses_backend.h"
#include "tui/terminal_restore.h"
#include "tui/text_area.h"
#include "tui/text_view.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

namespace {

using namespace orvek::tui;

// The status line, drawn from the state of the moment.
class Status : public TextView {
public:
    Status(Backend& backend, const TextArea& area, const std::string& stray)
        : backend_(backend)
        , area_(area)
        , stray_(stray) {
        setDynamicColors(true);
    }
    void draw(Canvas& canvas) override {
        const Point size = backend_.size();
        const Point cur = area_.cursorRowCol();
        setText("[yellow]ready[-] size " + std::to_string(size.x) + "x" + std::to_string(size.y)
            + " rows " + std::to_string(area_.rowCount()) + " cursor " + std::to_string(cur.y) + ","
            + std::to_string(cur.x) + " stray " + escapeTags(stray_));
        TextView::draw(canvas);
    }

private:
    Backend& backend_;
    const TextArea& area_;
    const std::string& stray_;
};

} // namespace

int main() {
    orvek::blockLaunchSignals();
    orvek::SignalWatcher watcher(orvek::SignalWatcher::Kind::Interface, nullptr);
    if (const char* pidFile = std::getenv("TUI_DEMO_PIDFILE")) std::ofstream(pidFile) << ::getpid();

    NcursesBackend backend;
    App app(backend);
    useDoubleBordersAlways(true);
    auto area = std::make_shared<TextArea>();
    area->setBorder(true);
    area->setTitle(" Demo ");
    area->setText("wide: 中文字 e\u0301 \U0001F600\nsecond line", true);
    std::string stray = "none";
    auto status = std::make_shared<Status>(backend, *area, stray);
    auto root = std::make_shared<Flex>(Flex::Direction::Column);
    root->add(area, 0, 1, true);
    root->add(status, 1);
    app.setRoot(root);
    app.setFocus(root.get());
    backend.setStrayOutputSink([&](int, std::string_view text) {
        stray.assign(text);
        while (!stray.empty() && stray.back() == '\n')
            stray.pop_back();
    });
    app.setKeyFilter([&](const KeyEvent& k) -> std::optional<KeyEvent> {
        if (k.isCtrl('q')) {
            app.stop();
            return std::nullopt;
        }
        if (k.isCtrl('j') || (k.code == KeyCode::Enter && k.mods == kModShift)) {
            area->replaceSelection("\n");
            return std::nullopt;
        }
        if (k.code == KeyCode::F2) {
            std::printf("behind the screen\n");
            std::fflush(stdout);
            return std::nullopt;
        }
        return k;
    });
    if (orvek::Error err = app.run()) {
        std::fprintf(stderr, "%s\n", err->text().c_str());
        return 1;
    }
    return 0;
}
