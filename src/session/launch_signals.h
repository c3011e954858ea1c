// The signals of the program: one watcher thread takes them all (interrupt and terminate), and
// it is the one place besides the launcher that ends the process.
#pragma once

#include "kernel/exit_deadline.h"

#include <functional>
#include <string_view>
#include <thread>

namespace orvek {

// Blocks interrupt and terminate signals on the calling thread, so that every thread started
// after it inherits the block and only the watcher takes them; blocks the terminal's
// size-change signal too, which only the screen reads; and ignores a broken pipe and the
// file-size limit, so that a write to a reader that went away or past the limit fails with an
// error the program reports instead of ending it silently. Child programs start with an empty
// mask and default dispositions. Call it first thing in main, before any thread exists.
void blockLaunchSignals();

// Runs the exit hooks, ends the child programs still running and removes the temporaries of
// unfinished whole-file writes, flushes every open writer and writes the text straight to
// standard output, then ends the process at once: no static destructor runs while other
// threads may still be working. The steps have kExitStepsLimit in all (armExitDeadline).
[[noreturn]] void endProcessNow(int status, std::string_view notice);

// The watcher thread. The console kind (script, prompt) turns one interrupt into a break after
// a grace time, and a second one within it into an end of the process; the interface kind
// breaks at once. A terminate signal ends the process under both.
class SignalWatcher {
public:
    enum class Kind { Console, Interface };
    // The grace time of a console interrupt before the session is broken.
    static constexpr int kBreakDelayMs = 600;

    // breakSession stops the session's current run; under the interface kind, interrupted,
    // when given, follows each break, and terminating, when given, runs before a terminate
    // signal ends the process.
    SignalWatcher(Kind kind, std::function<void()> breakSession,
        std::function<void()> interrupted = nullptr, std::function<void()> terminating = nullptr);
    // Stops the thread and waits for it.
    ~SignalWatcher();
    SignalWatcher(const SignalWatcher&) = delete;
    SignalWatcher& operator=(const SignalWatcher&) = delete;

private:
    void run();
    void onConsoleSignal(int signo, bool& timerPending);
    void onInterfaceSignal(int signo);
    void fireBreak();
    static void runHook(const std::function<void()>& hook) noexcept;

    Kind kind_;
    std::function<void()> breakSession_;
    std::function<void()> interrupted_;
    std::function<void()> terminating_;
    int signalFd_ = -1;
    int stopFd_ = -1;
    std::thread thread_;
};

} // namespace orvek
