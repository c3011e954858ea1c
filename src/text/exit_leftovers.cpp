// The registry of child process groups and temporary files that the process ends and removes
// on its way out. Making, renaming and removing a temporary and starting a child hold the
// registry's lock, so an exit sees each of them either not yet there or enrolled, and once the
// exit has cleaned up, nothing new is made.
#include "text/exit_leftovers.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>
#include <vector>

namespace orvek {

namespace {

struct Leftovers {
    std::mutex mu;
    std::vector<pid_t> groups;
    std::vector<std::string> temporaries;
    bool handlerInstalled = false;
    // Set by the exit's clean-up: a thread still working then starts no child and makes no
    // temporary that nothing would remove.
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

} // namespace

int createEnrolledTemporary(std::string& pathTemplate) {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    if (l.ending) {
        errno = ECANCELED;
        return -1;
    }
    installHandler(l);
    const int fd = ::mkostemp(pathTemplate.data(), O_CLOEXEC);
    if (fd >= 0) l.temporaries.push_back(pathTemplate);
    return fd;
}

bool renameEnrolledTemporary(const std::string& temporary, const std::string& target) {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    if (::rename(temporary.c_str(), target.c_str()) != 0) return false;
    std::erase(l.temporaries, temporary);
    return true;
}

void removeEnrolledTemporary(const std::string& temporary) noexcept {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    const int saved = errno;
    ::unlink(temporary.c_str());
    errno = saved;
    std::erase(l.temporaries, temporary);
}

bool withdrawEnrolledTemporary(const std::string& temporary) noexcept {
    Leftovers& l = leftovers();
    std::lock_guard lock(l.mu);
    std::erase(l.temporaries, temporary);
    return !l.ending;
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
    std::lock_guard lock(l.mu);
    l.ending = true;
    for (pid_t g : l.groups)
        ::kill(-g, SIGKILL);
    for (const std::string& t : l.temporaries)
        ::unlink(t.c_str());
    l.groups.clear();
    l.temporaries.clear();
}

} // namespace orvek
