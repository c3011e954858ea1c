// A real session with the interface's package, and the shell running over the fake backend on
// a screen thread of its own: lines are typed as a terminal sends them, and the panes' buffers
// are read on the screen thread.
#pragma once

#include "kernel/linked_library.h"
#include "session/embedding.h"
#include "tui/app_ui.h"
#include "tui/fake_backend.h"
#include "tui/run_tui.h"
#include "tui/tui.h"
#include "tui/ui_protocol.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <span>
#include <thread>

namespace orvek::tui::testing {

class ShellRun {
public:
    // The types are registered on the session before the shell starts.
    explicit ShellRun(std::span<const TypeReg> types = {}) {
        installLinkedLibraries();
        Outcome<ApiSession> s = newPersistentSession();
        if (!s) ADD_FAILURE() << s.error()->text();
        session_ = std::move(s).value();
        if (!types.empty()) {
            if (Error e = session_.registerTypes(types)) ADD_FAILURE() << e->text();
        }
        if (Error e = init(&session_)) ADD_FAILURE() << e->text();
        backend_ = std::make_shared<FakeBackend>(120, 40);
        screen_ = std::thread([this] {
            err_ = runTUI(session_, backend_);
            returned_.store(true);
        });
        waitFor([&] { return backend_->framesShown() > 0 && Tui::instance().chromeUI(); });
        ui_ = Tui::instance().chromeUI();
    }
    ~ShellRun() {
        quit();
        (void)session_.close();
        // The shell drew every border double for the process, and its stop left the dialog
        // protocol answering "UI stopped"; the next test starts afresh.
        useDoubleBordersAlways(false);
        UiProtocol::instance().resumeUI();
    }

    AppUI& ui() { return *ui_; }
    FakeBackend& backend() { return *backend_; }
    const ApiSession& session() const { return session_; }

    // Types the text and Enter, as a terminal sends them.
    void line(const std::string& text) { backend_->injectBytes(text + "\r"); }
    // Ctrl+Q, then the screen thread's end.
    void quit() {
        if (!screen_.joinable()) return;
        backend_->injectBytes("\x11");
        screen_.join();
    }
    bool ended() const { return !screen_.joinable(); }
    // Whether the shell's run returned within the time, its thread then joined.
    bool returnsWithin(int seconds) {
        if (!waitFor([&] { return returned_.load(); }, seconds)) return false;
        screen_.join();
        return true;
    }
    const Error& error() const { return err_; }

    // Reads on the screen thread; empty once the screen stopped.
    template <class T> T onScreen(const std::function<T()>& read) {
        T out {};
        ui_->app().runOnScreen([&] { out = read(); });
        return out;
    }
    std::string response() {
        return onScreen<std::string>([&] { return ui_->responseWriter()->toString(); });
    }
    std::string history() {
        return onScreen<std::string>([&] { return ui_->historyWriter()->toString(); });
    }
    std::string stdoutText() { return ui_->stdoutLog()->toString(); }
    std::string statusText() {
        return onScreen<std::string>([&] { return ui_->status().text(); });
    }
    // Sends the line and waits until the shell is idle again with the response grown.
    std::string run(const std::string& text) {
        const size_t before = response().size();
        line(text);
        waitFor([&] { return !ui_->busy() && response().size() > before; });
        return response().substr(before);
    }

    static bool waitFor(const std::function<bool()>& test, int seconds = 30) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < end) {
            if (test()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return test();
    }

private:
    ApiSession session_;
    std::shared_ptr<FakeBackend> backend_;
    std::shared_ptr<AppUI> ui_;
    std::thread screen_;
    std::atomic<bool> returned_ {false};
    Error err_;
};

} // namespace orvek::tui::testing
