// The full-screen shell of a session: the layout, the four panes with their bounded line
// buffers, the prompt with its Send button and the status line, the keys, the busy state, and
// the road of a typed line from the prompt through the event loop and back to the panes.
//
// Threads: the screen thread (the caller of run) alone touches widgets; the event-loop thread
// runs runInterpret and quitFromLoop and reaches the screen through queued updates; the outbox
// thread posts Send, Quit and the Esc and function keys into the loop, so that the screen never
// waits on a full pipe; the standing poller copies the stream buffers into their panes.
#pragma once

#include "frontend/interpret.h"
#include "kernel/fault_report.h"
#include "kernel/service_threads.h"
#include "session/api_session.h"
#include "session/event_loop.h"
#include "text/line_buffer.h"
#include "tui/app.h"
#include "tui/button.h"
#include "tui/dialog_pages.h"
#include "tui/menu_drop_down.h"
#include "tui/outbox.h"
#include "tui/pages.h"
#include "tui/text_area.h"
#include "tui/text_view.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

namespace orvek::tui {

class Browser;

// The line that loads a chosen file: compilePathScript's, with a path that a raw string cannot
// carry (not UTF-8, or holding a control or an invisible character, which source text refuses)
// written as a quoted string of escapes, which the line's reader takes as the same bytes.
Outcome<std::string> loadPathScript(const std::string& path);

// The number of lines each pane's buffer keeps.
inline constexpr int32_t kResponseLines = 160;
inline constexpr int32_t kHistoryLines = 24;
inline constexpr int32_t kStreamLines = 160;

// The status line's text: the busy marker or "idle", and the keys.
std::string shortcutLegend(bool busy, bool clipboard);
// The filter of the read-only panes: scrolling, selecting and copying pass, editing keys and
// typed characters are consumed.
std::optional<KeyEvent> readOnlyCapture(const KeyEvent& key);

class AppUI : public std::enable_shared_from_this<AppUI> {
public:
    // newAppUI: the record, its widgets, buffers and layout, over the backend.
    static std::shared_ptr<AppUI> create(ApiSession session, std::shared_ptr<Backend> backend);
    ~AppUI();
    AppUI(const AppUI&) = delete;
    AppUI& operator=(const AppUI&) = delete;

    App& app() { return *app_; }
    const ApiSession& session() const { return sess_; }

    // Binds the Send and Quit event makers to the loop and starts the outbox; before it,
    // sendScript does nothing and Quit stops the screen directly.
    void bindLoop(Ref<EventLoop> loop);
    // The event-loop thread's end: nothing serves Send and Quit any more, so Quit (asked
    // already or later) stops the screen itself.
    void loopEnded();
    bool loopHasEnded() const { return loopEnded_.load(); }
    // Ends the outbox: posts waiting for room give up; later ones are dropped.
    void stopOutbox();

    // The screen thread.
    void setChromeView(int view);
    int chromeView() const { return chromeView_.load(); }
    void refreshREPLPanes();
    void refreshStreamPanes();
    void appendResponse(std::string_view text);
    void appendHistory(std::string_view line);
    void replayStdout(std::string_view text);
    void setBusy(bool busy);
    bool busy() const { return busy_.load(); }
    void submit();
    void sendScript(std::string_view text, bool clearPrompt);

    // The Load page and its file browser (the screen thread). showBrowseLoad runs on Ctrl+L.
    void showBrowseLoad();
    std::shared_ptr<Browser> newLoadBrowser();
    std::string chooserStartDir() const;
    void dismissBrowse();
    void acceptBrowseLoad(const std::string& path);
    Browser* browser() const { return browser_.get(); }
    const std::string& lastChooserPath() const { return lastChooserPath_; }
    const std::string& currentPage() const;

    // The screen thread: stops the running word and answers an open dialog with Cancel.
    void requestBreak();
    // Any thread: stops the running word, or the sent line as it begins when the loop has not
    // begun it yet (the interrupt watcher's break), and a paste waiting for the clipboard.
    void breakLine();
    // Any thread.
    void requestQuit();

    // The event-loop thread: interprets the line with its output captured, shows the outcome,
    // then quits after `bye` or restarts the loop after an error.
    void runInterpret(RunFrame& frame, const std::string& line, bool record);
    // The quit handler's part: closes the loop and stops the screen, or shows the error.
    void quitFromLoop(RunFrame& frame);
    // Shows a fault report in the Response pane and waits for it (the fault hook's part).
    void showFaultReport(const RunFaultPtr& fault);

    // The standing poller.
    void startStandingPoller();
    void stopStandingPoller();
    void pollStandingPanes();
    bool stdoutNeedsBlit() const;
    bool stderrNeedsBlit() const;
    void blitStdoutPane(bool stick);
    void blitStderrPane(bool stick);

    // The widgets and buffers, for the screen thread.
    TextArea& response() { return *response_; }
    TextArea& history() { return *history_; }
    TextArea& stdoutPane() { return *stdoutPane_; }
    TextArea& stderrPane() { return *stderrPane_; }
    TextArea& prompt() { return *prompt_; }
    TextView& status() { return *status_; }
    Button& sendButton() { return *sendBtn_; }
    const Ref<LineBufferTextWriter>& responseWriter() const { return responseWriter_; }
    const Ref<LineBufferTextWriter>& historyWriter() const { return historyWriter_; }
    const Ref<LineBufferTextWriter>& stdoutLog() const { return stdoutLog_; }
    const Ref<LineBufferTextWriter>& stderrLog() const { return stderrLog_; }
    bool clipboardOK() const { return clipboardOK_; }

    // The menu bar, the About page and the edit commands; the screen thread.
    void refreshViewMenu();
    void showAbout();
    void dismissAbout();
    void editCut();
    void editCopy();
    void editPaste();
    void focusAfterEditMenu();
    Pages& pages() { return *pages_; }
    MenuDropDown& viewMenu() { return *viewDD_; }
    Widget* editTarget() const { return editTarget_; }
    // The dialog pages. closeAnsweredDialog, from any thread, leaves a page whose dialog an
    // interrupt answered.
    DialogPages& dialogs() { return *dialogs_; }
    void closeAnsweredDialog();

private:
    friend class DialogPages;
    AppUI(ApiSession session, std::shared_ptr<Backend> backend);
    void build();
    std::shared_ptr<TextArea> newReadOnlyArea(const std::string& title);
    void wireOSClipboard(TextArea& area);
    void trackEditTarget(Widget& w);
    WidgetPtr buildInputRow();
    std::optional<KeyEvent> globalCapture(const KeyEvent& key);
    std::optional<KeyEvent> promptCapture(const KeyEvent& key);
    void insertNewline(TextArea& area);
    void renderOutcome(const std::string& line, bool record, const InterpretResult& r, bool broken);
    void writeStdout(std::string_view text);
    bool blitPane(TextArea* pane, const Ref<LineBufferTextWriter>& log,
        std::atomic<int64_t>& lastBlit, bool stick);
    bool paneNeedsBlit(const TextArea* pane, const Ref<LineBufferTextWriter>& log,
        const std::atomic<int64_t>& lastBlit) const;
    void postQuit();
    // The menu bar's row and the About page.
    WidgetPtr buildMenuBar();
    // After a menu's choice, or Esc, Tab or Shift+Tab on a closed menu: the focus goes back to
    // the prompt unless the action took it elsewhere.
    void leaveMenuBar();
    WidgetPtr buildAboutPage();

    ApiSession sess_;
    std::shared_ptr<Backend> backend_;
    std::unique_ptr<App> app_;
    std::shared_ptr<Pages> pages_;
    std::shared_ptr<Pages> upperPages_;
    std::atomic<int> chromeView_ {0};
    std::shared_ptr<TextArea> response_, history_, stdoutPane_, stderrPane_, prompt_;
    Ref<LineBufferTextWriter> responseWriter_, historyWriter_, stdoutLog_, stderrLog_;
    std::atomic<int64_t> stdoutLastBlit_ {-1};
    std::atomic<int64_t> stderrLastBlit_ {-1};
    std::mutex pollerMu_;
    ServiceThread poller_;
    std::shared_ptr<TextView> status_;
    std::shared_ptr<Button> sendBtn_;
    Widget* editTarget_ = nullptr;
    bool clipboardOK_ = true;
    std::atomic<bool> busy_ {false};
    // Whether the sent line has begun to run, and a break asked for before it had.
    std::mutex lineMu_;
    bool lineRunning_ = false;
    bool breakPending_ = false;
    // The clipboard read the screen waits for in a paste; an interrupt's break stops it.
    std::mutex pasteMu_;
    std::stop_source paste_;
    // The menu bar's View menu and the About page's button.
    std::shared_ptr<MenuDropDown> viewDD_;
    std::shared_ptr<Button> aboutOk_;

    // The browser now in the page "browse", and the last file loaded through one.
    std::shared_ptr<Browser> browser_;
    std::string lastChooserPath_;

    // The event makers and the thread that posts through them.
    MintEventFn sendFn_;
    MintEventFn quitFn_;
    std::atomic<bool> loopBound_ {false};
    std::atomic<bool> loopEnded_ {false};
    std::atomic<bool> quitAsked_ {false};
    Outbox outbox_;

    // Last, so that it goes first: its drain thread reaches the screen through app_.
    std::unique_ptr<DialogPages> dialogs_;
};

} // namespace orvek::tui
