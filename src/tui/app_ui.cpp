// Building the shell (layout, panes, buffers, styles), the views, the busy state and the keys.
#include "tui/app_ui.h"

#include "kernel/steady_timer.h"
#include "session/key_events.h"
#include "tui/clipboard.h"
#include "tui/flex.h"
#include "tui/shell_styles.h"
#include "tui/ui_protocol.h"

namespace orvek::tui {

namespace {

constexpr int kHistoryRows = 7;
constexpr int kInputRows = 7;
constexpr int kSendColumns = 12;
constexpr int kPromptLabelColumns = 2;
// How often a send waiting for a break to be taken looks again.
constexpr auto kBreakSettle = std::chrono::milliseconds(1);

bool isBlank(std::string_view s) {
    return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// The typed text and the editing keys that a read-only pane drops.
bool editsText(const KeyEvent& key) {
    switch (key.code) {
    case KeyCode::Backspace:
    case KeyCode::Tab:
    case KeyCode::Enter:
    case KeyCode::Delete:
    case KeyCode::Backtab:
        return true;
    default:
        return key.isText() || key.isCtrl('v') || key.isCtrl('x');
    }
}

} // namespace

std::string shortcutLegend(bool busy, bool clipboard) {
    const std::string marker = busy ? "[red]BUSY[-]  ^B break" : "idle";
    if (clipboard)
        return " " + marker
            + "  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  ^X cut  ^C copy  ^V paste ";
    return " " + marker
        + "  |  ^B break  ^Q quit  ^L load  Enter send  ^J newline  |  clipboard off \u2014 use "
          "terminal paste ";
}

std::optional<KeyEvent> readOnlyCapture(const KeyEvent& key) {
    if (editsText(key)) return std::nullopt;
    return key;
}

AppUI::AppUI(ApiSession session, std::shared_ptr<Backend> backend)
    : sess_(std::move(session))
    , backend_(std::move(backend))
    , app_(std::make_unique<App>(*backend_)) { }

AppUI::~AppUI() {
    stopOutbox();
    stopStandingPoller();
    // A drain waiting on a screen that never ran is let go by the stop.
    app_->stop();
    if (dialogs_) dialogs_->stopUIReqDrain();
}

std::shared_ptr<AppUI> AppUI::create(ApiSession session, std::shared_ptr<Backend> backend) {
    useDoubleBordersAlways(true);
    std::shared_ptr<AppUI> ui(new AppUI(std::move(session), std::move(backend)));
    ui->build();
    ui->dialogs_->startUIReqDrain();
    return ui;
}

std::shared_ptr<TextArea> AppUI::newReadOnlyArea(const std::string& title) {
    auto area = std::make_shared<TextArea>();
    area->setWrap(true);
    area->setReadOnly(true);
    area->setBorder(true);
    area->setTitle(title);
    wireOSClipboard(*area);
    area->setKeyFilter(readOnlyCapture);
    return area;
}

void AppUI::wireOSClipboard(TextArea& area) {
    if (!clipboardOK_) return;
    area.setClipboard([](const std::string& text) { Clipboard::instance().write(text); },
        [this] {
            std::stop_token st;
            {
                std::lock_guard lock(pasteMu_);
                paste_ = std::stop_source();
                st = paste_.get_token();
            }
            return Clipboard::instance().read(st);
        });
}

void AppUI::trackEditTarget(Widget& w) {
    w.setFocusFunc([this, &w] { editTarget_ = &w; });
}

WidgetPtr AppUI::buildInputRow() {
    prompt_ = std::make_shared<TextArea>();
    prompt_->setWrap(true);
    wireOSClipboard(*prompt_);
    prompt_->setKeyFilter([this](const KeyEvent& k) { return promptCapture(k); });
    trackEditTarget(*prompt_);
    editTarget_ = prompt_.get();
    auto label = std::make_shared<TextView>();
    label->setText(">");
    label->setAlign(Align::Left);
    auto promptBox = std::make_shared<Flex>(Flex::Direction::Row);
    promptBox->setBorder(true);
    promptBox->setTitle(" Prompt ");
    promptBox->add(label, kPromptLabelColumns);
    promptBox->add(prompt_, 0, 1, true);
    sendBtn_ = std::make_shared<Button>("Send");
    sendBtn_->setStyles(kButtonStyle, kButtonStyle, kButtonDisabledStyle);
    sendBtn_->setPressedFunc([this] { submit(); });
    auto sendColumn = std::make_shared<Flex>(Flex::Direction::Column);
    sendColumn->add(nullptr, 0, 1);
    sendColumn->add(sendBtn_, 3);
    sendColumn->add(nullptr, 0, 1);
    auto row = std::make_shared<Flex>(Flex::Direction::Row);
    row->add(promptBox, 0, 1, true);
    row->add(sendColumn, kSendColumns);
    return row;
}

void AppUI::build() {
    responseWriter_ = newLineBufferTextWriter(kResponseLines);
    historyWriter_ = newLineBufferTextWriter(kHistoryLines);
    stdoutLog_ = newLineBufferTextWriterSync(kStreamLines);
    stderrLog_ = newLineBufferTextWriterSync(kStreamLines);
    clipboardOK_ = Clipboard::instance().init();
    response_ = newReadOnlyArea(" Response ");
    history_ = newReadOnlyArea(" History ");
    stdoutPane_ = newReadOnlyArea(" $, Errors (Stdout) ");
    stderrPane_ = newReadOnlyArea(" $$ (Stderr) ");
    for (TextArea* pane : {response_.get(), history_.get(), stdoutPane_.get(), stderrPane_.get()})
        trackEditTarget(*pane);
    WidgetPtr inputRow = buildInputRow();
    status_ = std::make_shared<TextView>();
    status_->setDynamicColors(true);
    status_->setText(shortcutLegend(false, clipboardOK_));
    auto repl = std::make_shared<Flex>(Flex::Direction::Column);
    repl->add(response_, 0, 1);
    repl->add(history_, kHistoryRows);
    auto streams = std::make_shared<Flex>(Flex::Direction::Column);
    streams->add(stdoutPane_, 0, 1);
    streams->add(stderrPane_, 0, 1);
    upperPages_ = std::make_shared<Pages>();
    upperPages_->addPage("repl", repl, true);
    upperPages_->addPage("streams", streams, false);
    auto main = std::make_shared<Flex>(Flex::Direction::Column);
    main->add(buildMenuBar(), 1);
    main->add(upperPages_, 0, 1);
    main->add(inputRow, kInputRows, 1, true);
    main->add(status_, 1);
    pages_ = std::make_shared<Pages>();
    pages_->addPage("main", main, true);
    pages_->addPage("about", buildAboutPage(), false);
    dialogs_ = std::make_unique<DialogPages>(*this);
    dialogs_->build(*pages_);
    app_->setRoot(pages_);
    app_->setKeyFilter([this](const KeyEvent& k) { return globalCapture(k); });
    app_->setFocus(prompt_.get());
}

void AppUI::setChromeView(int view) {
    if (chromeView_.load() == view) return;
    chromeView_.store(view);
    if (view == 1) {
        upperPages_->switchTo("streams");
        // The panes get their sizes, so that sticking to the bottom knows where that is.
        app_->draw();
        blitStdoutPane(true);
        blitStderrPane(true);
    } else {
        upperPages_->switchTo("repl");
        refreshREPLPanes();
    }
    refreshViewMenu();
}

void AppUI::refreshREPLPanes() {
    response_->setText(responseWriter_->toString(), true);
    history_->setText(historyWriter_->toString(), true);
}

void AppUI::appendResponse(std::string_view text) {
    responseWriter_->writeString(text);
    if (chromeView_.load() == 0) response_->setText(responseWriter_->toString(), true);
}

void AppUI::appendHistory(std::string_view line) {
    if (line.empty()) return;
    historyWriter_->writeLine(line);
    if (chromeView_.load() == 0) history_->setText(historyWriter_->toString(), true);
}

void AppUI::replayStdout(std::string_view text) {
    if (text.empty()) return;
    writeStdout(text);
}

void AppUI::writeStdout(std::string_view text) {
    stdoutLog_->writeString(text);
    if (chromeView_.load() == 1) refreshStreamPanes();
}

void AppUI::setBusy(bool busy) {
    {
        std::lock_guard lock(lineMu_);
        breakPending_ = false;
    }
    busy_.store(busy);
    prompt_->setDisabled(busy);
    sendBtn_->setDisabled(busy);
    sendBtn_->setLabel("Send");
    status_->setText(shortcutLegend(busy, clipboardOK_));
}

void AppUI::requestBreak() {
    breakLine();
    dialogs_->cancelDialogIfOpen();
}

void AppUI::breakLine() {
    {
        // A paste the screen waits for behind a hanging clipboard tool gives up too.
        std::lock_guard lock(pasteMu_);
        paste_.request_stop();
    }
    // A sent line the loop has not begun to run is broken when it begins: a break now would
    // land on the loop's own pass, perhaps after it took the line's event and before it handed
    // it on, and the line would be lost with the shell left busy.
    std::lock_guard lock(lineMu_);
    if (busy_.load() && !lineRunning_) {
        breakPending_ = true;
    } else if (sess_.sess) {
        sess_.sess->breakRun();
    }
}

void AppUI::closeAnsweredDialog() {
    // Called by the signal watcher, which must never wait for the screen.
    (void)app_->post([this] { dialogs_->closeAnsweredDialog(); });
}

std::optional<KeyEvent> AppUI::globalCapture(const KeyEvent& key) {
    if (key.code == KeyCode::Esc && key.mods == kModNone) {
        outbox_.push([](std::stop_token st) { latchEscFn(0, std::move(st)); });
        return key;
    }
    if (key.code >= KeyCode::F1 && key.code <= KeyCode::F12) {
        const int32_t code = static_cast<int32_t>(key.code) - static_cast<int32_t>(KeyCode::F1) + 1;
        outbox_.push([code](std::stop_token st) { latchEscFn(code, std::move(st)); });
        return std::nullopt;
    }
    if (key.isCtrl('b')) {
        requestBreak();
        return std::nullopt;
    }
    if (key.isCtrl('c')) {
        editCopy();
        return std::nullopt;
    }
    if (key.isCtrl('l')) {
        showBrowseLoad();
        return std::nullopt;
    }
    if (key.isCtrl('q')) {
        // The quit is served by the loop, which an open dialog of its own would keep waiting.
        dialogs_->cancelDialogIfOpen();
        requestQuit();
        return std::nullopt;
    }
    return key;
}

std::optional<KeyEvent> AppUI::promptCapture(const KeyEvent& key) {
    if (busy_.load()) return std::nullopt;
    if ((key.code == KeyCode::Enter && (key.mods & kModShift) != 0) || key.isCtrl('j')) {
        insertNewline(*prompt_);
        return std::nullopt;
    }
    if (key.code == KeyCode::Tab || key.code == KeyCode::Backtab) return std::nullopt;
    if (key.code == KeyCode::Enter) {
        submit();
        return std::nullopt;
    }
    return key;
}

// The area keeps its cursor in view at the next drawing once its text changed.
void AppUI::insertNewline(TextArea& area) {
    area.replaceSelection("\n");
}

void AppUI::submit() {
    std::string_view text = prompt_->text();
    const size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return;
    const size_t last = text.find_last_not_of(" \t\r\n\f\v");
    sendScript(std::string(text.substr(first, last - first + 1)), true);
}

void AppUI::sendScript(std::string_view text, bool clearPrompt) {
    if (busy_.load() || isBlank(text) || !loopBound_.load()) return;
    setBusy(true);
    if (clearPrompt) prompt_->setText("", false);
    outbox_.push([this, line = std::string(text)](std::stop_token st) {
        // A break still waiting to be taken would stop the loop's pass wherever it is next
        // checked, perhaps between taking this event and handing it on: the line would be
        // lost and the shell stay busy. The break is taken first.
        Task* task = sess_.sess ? sess_.sess->task() : nullptr;
        while (task != nullptr && task->stopRequested() && sleepFor(kBreakSettle, st)) { }
        (void)sendFn_.post(Value(), {Value::ofStr(line)}, std::move(st));
    });
}

} // namespace orvek::tui
