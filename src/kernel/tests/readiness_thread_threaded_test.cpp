// The readiness thread: a callback for each readiness, none once unwatch has returned, a watch
// that ends itself when its far end goes, a stop of the service threads that ends the thread
// and a watch that starts it again, and descriptors that cannot be watched.
#include "kernel/blocking_queue.h"
#include "kernel/readiness_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <string>
#include <sys/epoll.h>
#include <unistd.h>

namespace orvek {
namespace {

using namespace std::chrono_literals;

struct Pipe {
    int r = -1;
    int w = -1;
    Pipe() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            r = fds[0];
            w = fds[1];
        }
    }
    ~Pipe() {
        for (int fd : {r, w})
            if (fd >= 0) ::close(fd);
    }
    void write(std::string_view s) const {
        ASSERT_EQ(::write(w, s.data(), s.size()), ssize_t(s.size()));
    }
    std::string readAll() const {
        std::string out;
        char buf[256];
        for (ssize_t n; (n = ::read(r, buf, sizeof buf)) > 0;)
            out.append(buf, static_cast<size_t>(n));
        return out;
    }
};

// Reads what is there and hands it to the test.
ReadinessCallback forward(const Pipe& p, const std::shared_ptr<BlockingQueue<std::string>>& got,
    const std::shared_ptr<std::atomic<bool>>& ended) {
    return [&p, got, ended](uint32_t, std::stop_token st) {
        EXPECT_FALSE(ended->load()) << "a callback after unwatch returned";
        (void)got->push(p.readAll(), st);
    };
}

TEST(ReadinessThreadThreaded, CallsBackOnReadinessAndNeverAfterUnwatch) {
    Pipe p;
    auto got = std::make_shared<BlockingQueue<std::string>>(8);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ReadinessThread& rt = ReadinessThread::instance();
    Outcome<WatchId> id = rt.watch(p.r, EPOLLIN, forward(p, got, ended));
    ASSERT_TRUE(id) << id.error()->text();
    EXPECT_EQ(rt.watchCount(), 1);
    for (const char* text : {"one", "two"}) {
        p.write(text);
        std::string s;
        ASSERT_EQ(got->pop(s), QueueStatus::Ok);
        EXPECT_EQ(s, text);
    }
    rt.unwatch(id.value());
    ended->store(true);
    rt.unwatch(id.value());
    EXPECT_EQ(rt.watchCount(), 0);
    // What comes after the watch ended is left for the descriptor's owner.
    p.write("three");
    EXPECT_EQ(p.readAll(), "three");
}

TEST(ReadinessThreadThreaded, AWatchMayEndItselfWhenItsFarEndGoes) {
    auto p = std::make_unique<Pipe>();
    auto ids = std::make_shared<BlockingQueue<WatchId>>(1);
    auto done = std::make_shared<BlockingQueue<int>>(1);
    ReadinessThread& rt = ReadinessThread::instance();
    const int r = p->r;
    Outcome<WatchId> id = rt.watch(r, EPOLLIN, [r, ids, done](uint32_t events, std::stop_token) {
        char buf[16];
        if (::read(r, buf, sizeof buf) > 0 && !(events & EPOLLHUP)) return;
        WatchId self = 0;
        (void)ids->pop(self);
        ReadinessThread::instance().unwatch(self);
        done->push(1);
    });
    ASSERT_TRUE(id);
    ids->push(id.value());
    ::close(std::exchange(p->w, -1));
    int v = 0;
    ASSERT_EQ(done->pop(v), QueueStatus::Ok);
    EXPECT_EQ(rt.watchCount(), 0);
}

TEST(ReadinessThreadThreaded, AStopEndsTheThreadAndTheNextWatchStartsItWithTheOldWatches) {
    Pipe a, b;
    auto got = std::make_shared<BlockingQueue<std::string>>(8);
    auto ended = std::make_shared<std::atomic<bool>>(false);
    ReadinessThread& rt = ReadinessThread::instance();
    Outcome<WatchId> first = rt.watch(a.r, EPOLLIN, forward(a, got, ended));
    ASSERT_TRUE(first);
    EXPECT_EQ(liveServiceThreads(), 1);
    EXPECT_TRUE(stopServiceThreads(20s));
    EXPECT_EQ(liveServiceThreads(), 0);
    a.write("kept");
    Outcome<WatchId> second = rt.watch(b.r, EPOLLIN, forward(b, got, ended));
    ASSERT_TRUE(second);
    std::string s;
    ASSERT_EQ(got->pop(s), QueueStatus::Ok);
    EXPECT_EQ(s, "kept");
    b.write("new");
    ASSERT_EQ(got->pop(s), QueueStatus::Ok);
    EXPECT_EQ(s, "new");
    rt.unwatch(first.value());
    rt.unwatch(second.value());
}

TEST(ReadinessThreadThreaded, WhatCannotBeWatchedIsAnError) {
    char name[] = "/tmp/orvek-readiness-XXXXXX";
    const int file = ::mkstemp(name);
    ASSERT_GE(file, 0);
    ::unlink(name);
    auto noop = [](uint32_t, std::stop_token) {};
    ReadinessThread& rt = ReadinessThread::instance();
    Outcome<WatchId> regular = rt.watch(file, EPOLLIN, noop);
    ASSERT_FALSE(regular);
    EXPECT_EQ(
        regular.error()->text(), "watch " + std::to_string(file) + ": Operation not permitted");
    ::close(file);
    Outcome<WatchId> closed = rt.watch(file, EPOLLIN, noop);
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error()->text(), "watch " + std::to_string(file) + ": Bad file descriptor");
    EXPECT_EQ(rt.watchCount(), 0);
}

TEST(ReadinessThreadThreaded, AThreadThatCannotStartLeavesNoWatch) {
    Pipe p;
    // A thread left running by an earlier case in this process would take the watch without a
    // start, and the injected failure would then hit whatever starts a thread next.
    ASSERT_TRUE(stopServiceThreads(20s));
    failNextServiceSpawns(1);
    Outcome<WatchId> id
        = ReadinessThread::instance().watch(p.r, EPOLLIN, [](uint32_t, std::stop_token) {});
    ASSERT_FALSE(id);
    EXPECT_EQ(id.error()->text(), "cannot start a thread: Resource temporarily unavailable");
    EXPECT_EQ(ReadinessThread::instance().watchCount(), 0);
}

} // namespace
} // namespace orvek
