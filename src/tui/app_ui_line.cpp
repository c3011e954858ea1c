// The road of a typed line after Send: the event makers and the outbox that posts through
// them, the line interpreted on the event-loop thread, its outcome rendered on the screen
// thread, and Quit, whether the loop serves it or has ended.
#include "tui/app_ui.h"

#include "frontend/event_loop_runner.h"
#include "kernel/modules.h"
#include "tui/tui.h"

#include <algorithm>

namespace orvek::tui {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

constexpr std::string_view kCompileError = "Error compiling";

// The lines kept of a line's output: as many as the Response and Stdout buffers hold.
constexpr int32_t kCaptureLines = std::max(kResponseLines, kStreamLines);

// How long a line may still run after a second Quit.
constexpr std::chrono::seconds kSecondQuitGrace {3};

} // namespace

void AppUI::bindLoop(Ref<EventLoop> loop) {
    Value tui = Value::ofObject(&Tui::instance());
    sendFn_ = MintEventFn(loop, newMethodRef(tui, "onSend"), 0);
    quitFn_ = MintEventFn(loop, newMethodRef(tui, "onQuit"), 0);
    if (outbox_.start()) return;
    loopBound_.store(true);
}

void AppUI::loopEnded() {
    loopEnded_.store(true);
    if (quitAsked_.load()) app_->stop();
}

void AppUI::stopOutbox() {
    outbox_.stop();
}

// Quit goes through the loop, after the events queued before it; with no loop serving any
// more, the screen stops itself. Asked and ended are each stored before the other is read, so
// a quit racing the loop's end is seen by one side or the other. A second Quit while the first
// waits behind a line gives the line a grace to end and show, then stops the screen; the
// shutdown stops the line.
void AppUI::requestQuit() {
    const bool again = quitAsked_.exchange(true);
    if (!loopBound_.load() || loopEnded_.load()) {
        app_->stop();
        return;
    }
    if (again) {
        app_->stopAfter(kSecondQuitGrace);
        return;
    }
    postQuit();
}

void AppUI::postQuit() {
    // On the loop's own thread (after `bye`) the post goes past the pipe's capacity at once.
    if (threadRunTask() != nullptr && sess_.sess && threadRunTask() == sess_.sess->task()) {
        quitFn_(Value(), {});
        return;
    }
    outbox_.push([this](std::stop_token st) { (void)quitFn_.post(Value(), {}, std::move(st)); });
}

void AppUI::runInterpret(RunFrame& frame, const std::string& line, bool record) {
    bool breakWaited = false;
    {
        std::lock_guard lock(lineMu_);
        lineRunning_ = true;
        breakWaited = std::exchange(breakPending_, false);
    }
    // A break asked for while the line waited: its run starts broken, as if the break came
    // at its first step.
    if (breakWaited) frame.task->breakRun();
    // The panes show at most the newest lines of what the line prints, so no more is kept of
    // it, each of them whole: a line that prints lines without end runs in bounded memory.
    Ref<LineBufferTextWriter> capture = newLineBufferTextWriter(kCaptureLines);
    InterpretResult r;
    const uint32_t breaks = frame.task->breaksTaken();
    const int32_t xDepth = frame.rp->xStack.len();
    try {
        r.error = interpretSourceInto(frame.task, frame.rp, line, capture);
        r.output = capture->toString();
    } catch (const Fault& f) {
        r.error = f.asError();
    }
    {
        std::lock_guard lock(lineMu_);
        lineRunning_ = false;
    }
    const bool broken = frame.task->breaksTaken() != breaks;
    // The event-loop word keeps the loop's pipe on X, under what the line pushes there. What a
    // line leaves above it (its own items, or those a break left before the line's drops ran)
    // would be taken for the pipe by the loop's next pass, so it goes with the line.
    while (frame.rp->xStack.len() > xDepth)
        (void)frame.rp->xStack.pop();
    app_->runOnScreen([&] { renderOutcome(line, record, r, broken); });
    if (checkResetByeReq(globalDC())) {
        requestQuit();
        return;
    }
    if (r.error) raise(errEventLoopRestart());
}

// A line a break ended says so where "(ok)" would stand: the words after the break did not
// run, and what it cut short (a statement, a wait) was not done.
void AppUI::renderOutcome(
    const std::string& line, bool record, const InterpretResult& r, bool broken) {
    if (record) appendHistory(line);
    replayStdout(r.output);
    std::string text = r.output;
    if (!text.empty() && text.back() != '\n') text += '\n';
    if (r.error) {
        const std::string errText = r.error->text();
        const RunFault* rf = asRunFault(r.error);
        if (rf != nullptr && !startsWith(rf->message, kCompileError) && stdoutLog_)
            writeStdout(formatRunFaultReport(rf));
        if (startsWith(errText, kCompileError)) {
            text += errText;
            if (errText.back() != '\n') text += '\n';
        } else if (rf != nullptr) {
            text += formatRunFaultReport(rf);
        } else {
            text += "Error: " + errText + "\n";
        }
    }
    if (broken) {
        text += "(break)\n";
    } else if (text.empty()) {
        text = "(ok)\n";
    }
    appendResponse(text);
    setBusy(false);
    // A page laid over the main one (About, opened while the line ran) keeps the keys; it
    // hands the focus to the prompt when it goes.
    if (pages_->current() == "main") app_->setFocus(prompt_.get());
}

void AppUI::quitFromLoop(RunFrame& frame) {
    InterpretResult r;
    try {
        r = interpretSource(frame.task, frame.rp, "EventLoop.inst.close^");
    } catch (const Fault& f) {
        r.error = f.asError();
    }
    if (r.error) {
        const std::string text = "Error: " + r.error->text() + "\n";
        app_->runOnScreen([&] {
            appendResponse(text);
            setBusy(false);
        });
        return;
    }
    app_->runOnScreen([this] { app_->stop(); });
}

void AppUI::showFaultReport(const RunFaultPtr& fault) {
    if (!fault) return;
    const std::string report = formatRunFaultReport(fault.get());
    app_->runOnScreen([&] { appendResponse(report); });
}

} // namespace orvek::tui
