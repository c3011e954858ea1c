// The standing poller: keeps the Stdout and Stderr panes in step with their buffers, which the
// event loop writes into, without the writers ever touching the screen. A pane the user has
// scrolled up keeps its view; one holding a selection is left alone until it lets go.
#include "tui/app_ui.h"

#include "kernel/steady_timer.h"

namespace orvek::tui {

namespace {

constexpr auto kPollPeriod = std::chrono::milliseconds(250);

// Whether the area shows the end of its text: no selection, the cursor at the end, and the
// cursor's row within the rows shown.
bool textAreaAtBottom(const TextArea* area) {
    if (area == nullptr || area->innerRect().h <= 0) return true;
    if (area->hasSelection() || area->cursor() != area->text().size()) return false;
    const int row = area->cursorRowCol().y;
    const int first = area->offset().y;
    return row >= first && row < first + area->innerRect().h;
}

// Replaces the text: sticking, with the view following the cursor at the end; otherwise with
// the view kept where the user left it, refused while a selection is held.
bool setTextAreaStickBottom(TextArea* area, std::string text, bool stick) {
    if (area == nullptr) return true;
    const Rect inner = area->innerRect();
    if (stick) {
        area->setText(std::move(text), inner.w >= 1 && inner.h >= 1);
        return true;
    }
    if (area->hasSelection()) return false;
    const Point offset = area->offset();
    area->setText(std::move(text), true);
    area->setOffset(offset.y, offset.x);
    return true;
}

} // namespace

void AppUI::refreshStreamPanes() {
    blitStdoutPane(textAreaAtBottom(stdoutPane_.get()));
    blitStderrPane(textAreaAtBottom(stderrPane_.get()));
}

bool AppUI::paneNeedsBlit(const TextArea* pane, const Ref<LineBufferTextWriter>& log,
    const std::atomic<int64_t>& lastBlit) const {
    if (chromeView_.load() != 1 || pane == nullptr || !log) return false;
    return static_cast<int64_t>(log->getStringLineBuffer()->getTick()) != lastBlit.load();
}

bool AppUI::stdoutNeedsBlit() const {
    return paneNeedsBlit(stdoutPane_.get(), stdoutLog_, stdoutLastBlit_);
}

bool AppUI::stderrNeedsBlit() const {
    return paneNeedsBlit(stderrPane_.get(), stderrLog_, stderrLastBlit_);
}

// The tick is read before the text, so a write landing between the two is caught next time.
bool AppUI::blitPane(TextArea* pane, const Ref<LineBufferTextWriter>& log,
    std::atomic<int64_t>& lastBlit, bool stick) {
    if (!log) return false;
    const int64_t tick = log->getStringLineBuffer()->getTick();
    if (!setTextAreaStickBottom(pane, log->toString(), stick)) return false;
    lastBlit.store(tick);
    return true;
}

void AppUI::blitStdoutPane(bool stick) {
    (void)blitPane(stdoutPane_.get(), stdoutLog_, stdoutLastBlit_, stick);
}

void AppUI::blitStderrPane(bool stick) {
    (void)blitPane(stderrPane_.get(), stderrLog_, stderrLastBlit_, stick);
}

void AppUI::pollStandingPanes() {
    if (!app_ || (!stdoutNeedsBlit() && !stderrNeedsBlit())) return;
    app_->runOnScreen([this] {
        if (stdoutNeedsBlit()) blitStdoutPane(textAreaAtBottom(stdoutPane_.get()));
        if (stderrNeedsBlit()) blitStderrPane(textAreaAtBottom(stderrPane_.get()));
    });
}

void AppUI::startStandingPoller() {
    std::lock_guard lock(pollerMu_);
    if (poller_) return;
    std::weak_ptr<AppUI> self = weak_from_this();
    // A look that finds no memory is the only one lost: the next comes a period later.
    Outcome<ServiceThread> t = spawnServiceThread("tui-poller", [self](std::stop_token st) {
        for (;;) {
            try {
                if (!sleepFor(kPollPeriod, st)) return;
                std::shared_ptr<AppUI> ui = self.lock();
                if (!ui) return;
                ui->pollStandingPanes();
            } catch (const std::bad_alloc&) {
                if (!pauseAfterOutOfMemory(st)) return;
            }
        }
    });
    // Without the thread the panes still refresh when the view switches to them.
    if (t) poller_ = std::move(t).value();
}

void AppUI::stopStandingPoller() {
    ServiceThread t;
    {
        std::lock_guard lock(pollerMu_);
        t = std::exchange(poller_, ServiceThread {});
    }
    t.requestStop();
    t.wait();
}

} // namespace orvek::tui
