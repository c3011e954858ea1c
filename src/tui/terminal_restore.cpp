// The restore record of the terminal and the restore that needs no curses.
#include "tui/terminal_restore.h"

#include <atomic>
#include <unistd.h>

namespace orvek::tui {

namespace {

// Process-wide and never destroyed: the terminate path may run while statics are torn down.
struct RestoreRecord {
    std::mutex outputLock;
    std::atomic<bool> armed {false};
    std::atomic<bool> final {false};
    TerminalSaved saved;
};

RestoreRecord& record() {
    static RestoreRecord* r = new RestoreRecord;
    return *r;
}

} // namespace

std::mutex& terminalOutputLock() {
    return record().outputLock;
}

void armTerminalRestore(const TerminalSaved& saved) {
    record().saved = saved;
    record().armed.store(true, std::memory_order_release);
}

void disarmTerminalRestore() {
    record().armed.store(false, std::memory_order_release);
}

bool terminalRestoredForGood() {
    return record().final.load(std::memory_order_acquire);
}

void emergencyRestore() {
    RestoreRecord& r = record();
    if (r.final.exchange(true, std::memory_order_acq_rel)) return;
    r.outputLock.lock();
    if (!r.armed.load(std::memory_order_acquire)) return;
    const TerminalSaved& s = r.saved;
    writeAll(s.ttyFd, kRestoreModes);
    writeAll(s.ttyFd, kLeaveAlternateScreen);
    writeAll(s.ttyFd, s.clearScreen);
    ::tcsetattr(s.termiosFd, TCSAFLUSH, &s.settings);
    if (s.savedStdout >= 0) ::dup2(s.savedStdout, STDOUT_FILENO);
    if (s.savedStderr >= 0) ::dup2(s.savedStderr, STDERR_FILENO);
    r.armed.store(false, std::memory_order_release);
}

} // namespace orvek::tui
