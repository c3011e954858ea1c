// Init and RunTUI: the start-up registration, and the shell's run with the event-loop thread
// beside it, the fault hook, the standing poller and the ordered shutdown.
#include "tui/run_tui.h"

#include "kernel/task.h"
#include "session/event_loop.h"
#include "tui/app_ui.h"
#include "tui/ncurses_backend.h"
#include "tui/tui.h"
#include "tui/ui_protocol.h"

namespace orvek::tui {

namespace {

constexpr int32_t kInitTimeoutS = 30;

// How long the shutdown waits for the event-loop thread once it asked it to stop: a line ends
// at its next check, so only a host call that takes no break outlasts this.
constexpr std::chrono::seconds kLoopStopLimit {5};

// The event-loop thread: a stop of its token stops the session's runs for good, the line it
// may be running among them, and the runner then returns. A runner that finds no memory outside
// its passes serves on after a pause, as the shell's lines and its Quit wait for it; the shell
// hears of the loop's end however it ends.
void serveLoop(const ApiSession& session, AppUI& ui, std::stop_token st) {
    Task* task = session.sess ? session.sess->task() : nullptr;
    const std::stop_callback onStop(st, [task] {
        if (task != nullptr) task->stopForGood();
    });
    const struct Ended {
        AppUI& ui;
        ~Ended() { ui.loopEnded(); }
    } ended {ui};
    while (session.runEventLoop("tuiRoot") == errOutOfMemory() && pauseAfterOutOfMemory(st)) { }
}

// Undoes, in order, what RunTUI set up, on every way out.
struct RunGuard {
    std::shared_ptr<AppUI> ui;
    ~RunGuard() {
        setFaultHook(nullptr);
        ui->stopStandingPoller();
        ui->dialogs().stopUIReqDrain();
        Tui::instance().unbindChrome();
        // A dialog still in flight, or raised from now on, is answered at once.
        UiProtocol::instance().stopUI();
    }
};

} // namespace

Error init(const ApiSession* session) {
    if (session == nullptr || !session->sess) return makeError("orvektui.Init: nil session");
    const std::vector<TypeReg> regs = typeRegs();
    if (Error e = session->registerTypes(regs)) return e;
    ApiSessionSender sender = session->getSender();
    SendResult r = sender.send("Tui.instance^ var: Tui_", kInitTimeoutS);
    if (r.err) return errorf("orvektui.Init: mint Tui_: %w", r.err);
    r = sender.send(std::string("`") + kPackageManifest + "` compileFromManifest", kInitTimeoutS);
    if (r.err) return errorf("orvektui.Init: compile %s: %w", kPackageManifest, r.err);
    return nullptr;
}

Error runTUI(const ApiSession& session, std::shared_ptr<Backend> backend) {
    auto* terminal = dynamic_cast<NcursesBackend*>(backend.get());
    std::shared_ptr<AppUI> ui = AppUI::create(session, std::move(backend));
    // What a library or the C library writes straight to descriptor 1 or 2 while the screen
    // runs lands in the stream panes' buffers instead of tearing the screen.
    if (terminal != nullptr) {
        AppUI* raw = ui.get();
        terminal->setStrayOutputSink([raw](int fd, std::string_view text) {
            if (fd == 1) {
                raw->replayStdout(text);
            } else {
                raw->stderrLog()->writeString(text);
            }
        });
    }
    UiProtocol::instance().armUI();
    UiProtocol::instance().resumeUI();
    Tui::instance().bindChrome(ui);
    RunGuard guard {ui};
    if (session.sess && session.sess->task()) {
        session.setStdout(ui->stdoutLog());
        session.setStderr(ui->stderrLog());
    }
    ui->startStandingPoller();
    std::weak_ptr<AppUI> weak = ui;
    setFaultHook([weak](const RunFaultPtr& fault) {
        if (std::shared_ptr<AppUI> u = weak.lock()) u->showFaultReport(fault);
    });
    Ref<EventLoop> loop;
    if (session.sess) loop = Ref<EventLoop>(&session.sess->eventLoop(0));
    ServiceThread loopThread;
    if (loop) {
        ui->bindLoop(loop);
        Outcome<ServiceThread> t = spawnServiceThread("tuiRoot",
            [session, ui](std::stop_token st) { serveLoop(session, *ui, std::move(st)); });
        if (!t) {
            ui->loopEnded();
        } else {
            loopThread = std::move(t).value();
        }
    }
    Error err = ui->app().run();
    ui->stopOutbox();
    UiProtocol::instance().stopUI();
    // Ends the loop's word when it waits for events; the close never waits for room in the
    // pipe, which a ticker may have filled while a line runs.
    if (loop && !ui->loopHasEnded()) loop->close();
    // The screen may have stopped while a line still runs (Quit twice): the stop ends it.
    loopThread.requestStop();
    if (!loopThread.waitFor(kLoopStopLimit))
        return errorf("orvektui: the event loop did not stop within %d s",
            static_cast<int64_t>(kLoopStopLimit.count()));
    return err;
}

Error runTUI(const ApiSession& session) {
    return runTUI(session, std::make_shared<NcursesBackend>());
}

} // namespace orvek::tui
