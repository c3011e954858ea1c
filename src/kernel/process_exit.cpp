// The exit hooks: a list under a lock, run once by whoever ends the process first.
#include "kernel/process_exit.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>
#include <vector>

namespace orvek {

namespace {

struct ExitHooks {
    std::mutex mu;
    std::vector<std::pair<AtExitId, std::function<void()>>> hooks;
    AtExitId lastId = 0;
    bool fallbackInstalled = false;
    std::once_flag ran;
};

ExitHooks& exitHooks() {
    static auto* h = new ExitHooks();
    return *h;
}

void runAtExitFallback() {
    runAtExitHooks();
}

// Set while this thread runs the hooks, so a hook that ends the process does not wait for
// itself.
thread_local bool tRunningHooks = false;

} // namespace

AtExitId addAtExit(std::function<void()> hook) {
    ExitHooks& h = exitHooks();
    std::lock_guard lock(h.mu);
    if (!h.fallbackInstalled) {
        std::atexit(runAtExitFallback);
        h.fallbackInstalled = true;
    }
    h.hooks.emplace_back(++h.lastId, std::move(hook));
    return h.lastId;
}

void removeAtExit(AtExitId id) noexcept {
    ExitHooks& h = exitHooks();
    std::function<void()> dropped;
    std::lock_guard lock(h.mu);
    for (auto it = h.hooks.begin(); it != h.hooks.end(); ++it) {
        if (it->first != id) continue;
        // Destroyed after the lock is let go: the hook may hold the last reference to a
        // resource whose release withdraws other hooks.
        dropped = std::move(it->second);
        h.hooks.erase(it);
        break;
    }
}

void runAtExitHooks() noexcept {
    if (tRunningHooks) return;
    ExitHooks& h = exitHooks();
    std::call_once(h.ran, [&h] {
        tRunningHooks = true;
        for (;;) {
            std::function<void()> hook;
            {
                std::lock_guard lock(h.mu);
                if (h.hooks.empty()) break;
                hook = std::move(h.hooks.back().second);
                h.hooks.pop_back();
            }
            try {
                hook();
            } catch (...) { }
        }
        tRunningHooks = false;
    });
}

int32_t pendingAtExitHooks() noexcept {
    ExitHooks& h = exitHooks();
    std::lock_guard lock(h.mu);
    return static_cast<int32_t>(h.hooks.size());
}

namespace {

struct PassedWorks {
    std::mutex mu;
    std::condition_variable done;
    std::vector<std::pair<uint64_t, std::string>> open;
    // Failed, and not yet written.
    std::vector<std::string> failed;
    uint64_t lastId = 0;
    bool told = false;
    // Some failed work was written: a later caller ends with status 1 as well.
    bool failedTold = false;
};

// Without a copy: the exit that calls it may have no memory to spare.
void writeLine(const std::string& text) noexcept {
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
}

PassedWorks& passedWorks() {
    static auto* w = new PassedWorks();
    return *w;
}

// Read by the deadline's alarm handler, which may take no lock.
std::atomic<int32_t> gPassedOpen {0};
std::atomic<bool> gUnraisedFailure {false};

} // namespace

PassedWork::PassedWork(std::string cutText) {
    PassedWorks& w = passedWorks();
    std::lock_guard lock(w.mu);
    id_ = ++w.lastId;
    w.open.emplace_back(id_, std::move(cutText));
    gPassedOpen.fetch_add(1);
}

PassedWork::~PassedWork() {
    PassedWorks& w = passedWorks();
    std::lock_guard lock(w.mu);
    if (std::erase_if(w.open, [this](const auto& o) { return o.first == id_; }) > 0)
        gPassedOpen.fetch_sub(1);
    if (w.open.empty()) w.done.notify_all();
}

void waitForPassedWork() {
    PassedWorks& w = passedWorks();
    std::unique_lock lock(w.mu);
    w.done.wait(lock, [&w] { return w.open.empty(); });
}

void passedWorkFailed(std::string text) noexcept {
    PassedWorks& w = passedWorks();
    std::lock_guard lock(w.mu);
    // An exit cut short by its deadline cannot write the text, but ends with status 1.
    gUnraisedFailure.store(true);
    try {
        w.failed.push_back(std::move(text));
    } catch (const std::bad_alloc&) {
        // With no room to keep it for the end, it is told now.
        writeLine(text);
    }
}

int passedWorkCut(int status) noexcept {
    PassedWorks& w = passedWorks();
    std::lock_guard lock(w.mu);
    // A second caller (the exit's fallback after a first way out) has been told already.
    if (!w.open.empty() && !w.told) {
        w.told = true;
        for (const auto& o : w.open)
            writeLine(o.second);
    }
    for (const std::string& f : w.failed)
        writeLine(f);
    w.failedTold = w.failedTold || !w.failed.empty();
    w.failed.clear();
    std::fflush(stderr);
    return w.open.empty() && !w.failedTold && !gUnraisedFailure.load() ? status : 1;
}

void noteUnraisedFailure() noexcept {
    gUnraisedFailure.store(true);
}

bool exitOwesFailure() noexcept {
    return gUnraisedFailure.load() || gPassedOpen.load() > 0;
}

} // namespace orvek
