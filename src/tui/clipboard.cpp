// Finding the clipboard tools, the writer thread and reads.
#include "tui/clipboard.h"

#include "kernel/collector_gate.h"
#include "text/child_process.h"

#include <cstdlib>

namespace orvek::tui {

namespace {

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

bool found(const std::string& program) {
    return static_cast<bool>(lookPath(program));
}

} // namespace

Clipboard& Clipboard::instance() {
    static Clipboard* c = new Clipboard;
    return *c;
}

Clipboard::~Clipboard() {
    {
        std::lock_guard lock(mu_);
        stopping_ = true;
    }
    cv_.notify_all();
    thread_.requestStop();
    thread_.wait();
}

bool Clipboard::init() {
    std::lock_guard lock(mu_);
    if (initDone_) return available_;
    initDone_ = true;
    if (set("WAYLAND_DISPLAY") && found("wl-copy") && found("wl-paste")) {
        copy_ = {"wl-copy", {}};
        paste_ = {"wl-paste", {"--no-newline"}};
    } else if (set("DISPLAY") && found("xclip")) {
        copy_ = {"xclip", {"-selection", "clipboard", "-in"}};
        paste_ = {"xclip", {"-selection", "clipboard", "-out"}};
    } else if (set("DISPLAY") && found("xsel")) {
        copy_ = {"xsel", {"--clipboard", "--input"}};
        paste_ = {"xsel", {"--clipboard", "--output"}};
    } else {
        return false;
    }
    Outcome<ServiceThread> writer
        = spawnServiceThread("clipboard", [this](std::stop_token st) { serve(st); });
    if (!writer) return false;
    thread_ = writer.value();
    available_ = true;
    return true;
}

bool Clipboard::available() const {
    std::lock_guard lock(mu_);
    return available_;
}

void Clipboard::write(std::string text) {
    {
        std::lock_guard lock(mu_);
        if (!available_ || stopping_) return;
        queue_.push_back(std::move(text));
    }
    cv_.notify_all();
}

std::string Clipboard::read(std::stop_token st) {
    Tool tool;
    {
        std::unique_lock lock(mu_);
        if (!available_) return "";
        cv_.wait(lock, st, [&] { return (queue_.empty() && !writing_) || stopping_; });
        if (st.stop_requested()) return "";
        tool = paste_;
    }
    ExecContext ctx(kToolSeconds);
    const std::stop_callback cancel(st, [&] { ctx.cancel(); });
    // The tool's warnings are not the clipboard's text.
    ChildResult r = runSysExecOutput(ctx, tool.program, tool.args);
    if (r.error || r.code != 0) return "";
    return std::move(r.output);
}

// The writer: one tool run at a time, in the order of the writes.
void Clipboard::serve(std::stop_token st) {
    for (;;) {
        {
            // The lock is let go before the mark ends, since its end may wait for a collection,
            // and a thread the collection waits for may want the lock meanwhile.
            const StoppedWait stopped;
            std::unique_lock lock(mu_);
            cv_.wait(lock, st, [&] { return !queue_.empty() || stopping_; });
        }
        std::unique_lock lock(mu_);
        if (stopping_ || st.stop_requested()) {
            // A read waiting for the writes must not wait for a writer that is gone.
            stopping_ = true;
            cv_.notify_all();
            return;
        }
        if (queue_.empty()) continue;
        std::string text = std::move(queue_.front());
        queue_.pop_front();
        writing_ = true;
        const Tool tool = copy_;
        lock.unlock();
        // A write that finds no memory is lost alone: a read waiting for the writes, and the
        // writes after it, are not.
        try {
            ExecContext ctx(kToolSeconds);
            runSysExecWithInput(ctx, tool.program, tool.args, text);
        } catch (const std::bad_alloc&) { }
        lock.lock();
        writing_ = false;
        cv_.notify_all();
    }
}

} // namespace orvek::tui
