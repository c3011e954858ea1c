// The restore record of the terminal and the restore that needs no curses.
#include "tui/terminal_restore.h"

#include <atomic>
#include <cerrno>
#include <cstring>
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

void writeAll(int fd, const char* s) {
    size_t left = std::strlen(s);
    while (left > 0) {
        const ssize_t n = ::write(fd, s, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        s += n;
        left -= static_cast<size_t>(n);
    }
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
    ::tcsetattr(s.termiosFd, TCSAFLUSH, &s.settings);
    if (s.savedStdout >= 0) ::dup2(s.savedStdout, STDOUT_FILENO);
    if (s.savedStderr >= 0) ::dup2(s.savedStderr, STDERR_FILENO);
    r.armed.store(false, std::memory_order_release);
}

} // namespace orvek::tui
