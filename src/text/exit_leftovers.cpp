// The registry of child process groups, files and writes in place that the process ends,
// removes and lets settle on its way out. Making, renaming and removing a file, beginning a
// write in place and starting a child hold the registry's lock, so an exit sees each of them
// either not yet there or enrolled, and once the exit has cleaned up, nothing new is made.
#include "text/exit_leftovers.h"

#include "kernel/exit_deadline.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace orvek {

namespace {

// A file made for a write under way, and which file it is: the exit removes the name only
// while it still names that file.
struct MadeFile {
    std::string path;
    dev_t dev = 0;
    ino_t ino = 0;
};

struct Leftovers {
    std::mutex mu;
    std::vector<pid_t> groups;
    std::vector<MadeFile> files;
    std::vector<InPlaceWrite*> writes;
    // Told when a write in place settles; the blocks every write has moved, which tell a
    // waiting exit that the writes are not stuck.
    std::condition_variable settled;
    std::atomic<uint64_t> moves {0};
    bool handlerInstalled = false;
    // Set by the exit's clean-up: a thread still working then starts no child, makes no file
    // that nothing would remove and begins no write in place.
    bool ending = false;
};

// Never destroyed, so that threads still working at exit find it.
Leftovers& leftovers() {
    static auto* l = new Leftovers();
    return *l;
}

void exitHandler() {
    endLeftoversForExit();
}

void installHandler(Leftovers& l) {
    if (l.handlerInstalled) return;
    std::atexit(exitHandler);
    l.handlerInstalled = true;
}

// Makes a file through make (a descriptor or -1) and enrols it under the path, as one step
// that no exit comes between.
template <class Make> int makeEnrolled(Make make, const std::string& path) {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    if (l.ending) {
        errno = ECANCELED;
        return -1;
    }
    installHandler(l);
    const int fd = make();
    if (fd < 0) return -1;
    struct stat st { };
    (void)::fstat(fd, &st);
    l.files.push_back({path, st.st_dev, st.st_ino});
    return fd;
}

// Whether the path was enrolled.
bool withdrawFile(Leftovers& l, const std::string& path) noexcept {
    return std::erase_if(l.files, [&path](const MadeFile& f) { return f.path == path; }) > 0;
}

// Removes the file unless its name has been given to another file meanwhile.
void removeIfStill(const MadeFile& f) noexcept {
    struct stat st { };
    if (::lstat(f.path.c_str(), &st) == 0 && st.st_dev == f.dev && st.st_ino == f.ino)
        ::unlink(f.path.c_str());
}

void tellStderr(std::string_view text) noexcept {
    while (!text.empty()) {
        const ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text.remove_prefix(static_cast<size_t>(n));
    }
}

// A write the exit could not wait for any longer: the file holds part of its new bytes, and
// the copy of its old ones is the one way back, so it is named.
void tellUnsettled(const InPlaceWrite& w) noexcept {
    tellStderr("write ");
    tellStderr(w.target());
    tellStderr(": not finished when the process ended");
    if (!w.kept().empty()) {
        tellStderr("; its old bytes are kept in ");
        tellStderr(w.kept());
    }
    tellStderr("\n");
}

// Asks every write in place under way to settle and waits until each has, while some moves and
// within the limit. The lock is let go while it waits, so that a write may remove its copy of
// the old bytes and withdraw.
void settleWritesInPlace(Leftovers& l, std::unique_lock<std::mutex>& lock) noexcept {
    using Clock = std::chrono::steady_clock;
    for (InPlaceWrite* w : l.writes)
        w->askToSettle();
    const Clock::time_point limit = Clock::now() + kExitSettleLimit;
    Clock::time_point stuckAt = Clock::now() + kStuckWriteAfter;
    uint64_t seen = l.moves.load(std::memory_order_relaxed);
    while (!l.writes.empty()) {
        if (l.settled.wait_until(lock, std::min(limit, stuckAt)) == std::cv_status::no_timeout)
            continue;
        const uint64_t moves = l.moves.load(std::memory_order_relaxed);
        if (Clock::now() >= limit || moves == seen) return;
        seen = moves;
        stuckAt = Clock::now() + kStuckWriteAfter;
    }
}

} // namespace

int createEnrolledTemporary(std::string& pathTemplate) {
    return makeEnrolled(
        [&pathTemplate] { return ::mkostemp(pathTemplate.data(), O_CLOEXEC); }, pathTemplate);
}

int createEnrolledFile(const std::string& path, int flags) {
    return makeEnrolled(
        [&path, flags] {
            return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | flags, 0666);
        },
        path);
}

bool renameEnrolledTemporary(const std::string& temporary, const std::string& target) {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return false;
    withdrawFile(l, temporary);
    return true;
}

void removeEnrolledFile(const std::string& path) noexcept {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    const int saved = errno;
    for (const MadeFile& f : l.files)
        if (f.path == path) removeIfStill(f);
    errno = saved;
    withdrawFile(l, path);
}

bool keepEnrolledFile(const std::string& path) noexcept {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    return withdrawFile(l, path);
}

InPlaceWrite::InPlaceWrite(std::string target, std::string kept)
    : target_(std::move(target))
    , kept_(std::move(kept)) {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    if (l.ending) return;
    l.writes.push_back(this);
    enrolled_ = true;
}

InPlaceWrite::~InPlaceWrite() {
    if (!enrolled_) return;
    Leftovers& l = leftovers();
    {
        std::lock_guard lock(l.mu);
        std::erase(l.writes, this);
    }
    l.settled.notify_all();
}

void InPlaceWrite::moved() noexcept {
    leftovers().moves.fetch_add(1, std::memory_order_relaxed);
}

int spawnEnrolledChild(const std::function<int(pid_t& pid)>& spawn, pid_t& pid) {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    if (l.ending) return ECANCELED;
    installHandler(l);
    const int rc = spawn(pid);
    if (rc == 0) l.groups.push_back(pid);
    return rc;
}

void withdrawChildGroup(pid_t group) noexcept {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    std::erase(l.groups, group);
}

void endLeftoversForExit() noexcept {
    Leftovers& l = leftovers();
    std::unique_lock lock(l.mu);
    l.ending = true;
    for (pid_t g : l.groups)
        ::kill(-g, SIGKILL);
    l.groups.clear();
    {
        // The settling has bounds of its own, which the exit's deadline leaves it.
        const ExitStepWithOwnBound ownBound;
        settleWritesInPlace(l, lock);
    }
    for (const MadeFile& f : l.files) {
        const auto keeps = [&f](const InPlaceWrite* w) { return w->kept() == f.path; };
        if (std::none_of(l.writes.begin(), l.writes.end(), keeps)) removeIfStill(f);
    }
    l.files.clear();
    for (const InPlaceWrite* w : l.writes)
        tellUnsettled(*w);
}

} // namespace orvek
