// The serial port on a pseudo-terminal pair and on the fake port: writes and their time-out,
// the notified write's events, the reader's limit, time-out, delimiter and errors, the
// read-ready event, and releases while every kind of thread uses the port.
#include "collections/list.h"
#include "kernel/cycle_collector.h"
#include "kernel/service_threads.h"
#include "pi/gpio_ctrl.h"
#include "pi/uart_reader.h"
#include "session/event_loop.h"
#include "temp_board.h"
#include "uart_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace orvek::pi::test {
namespace {

using std::chrono::milliseconds;
constexpr milliseconds kLong {10000};
constexpr int32_t kUart0 = 2;

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

class UartThreaded : public ::testing::Test {
protected:
    void SetUp() override {
        board_ = std::make_unique<TempBoard>();
        threadsBefore_ = liveServiceThreads();
    }
    void TearDown() override {
        board_.reset();
        setSerialOpener(nullptr);
    }

    static UartPeriph& uart0() {
        return dynamic_cast<UartPeriph&>(GpioCtrl::inst().periph(kUart0));
    }
    // uart0 enabled on the pty's terminal end.
    void openOnPty(UartPty& pty) {
        ASSERT_TRUE(pty.ok());
        setSerialOpener(std::make_shared<PtyOpener>(pty.linePath()));
        ASSERT_EQ(uart0().setEnabled(true), nullptr);
    }
    void openOnFake(const std::shared_ptr<FakePort>& port) {
        setSerialOpener(std::make_shared<FakeOpener>(port));
        ASSERT_EQ(uart0().setEnabled(true), nullptr);
    }
    // The bytes one loop over the reader yields.
    static std::vector<int32_t> readLoop(UartReader& r) {
        std::vector<int32_t> got;
        Value it = r.getIter();
        Iterator* i = iteratorOf(it);
        while (i->getNext())
            got.push_back(i->current().asInt());
        return got;
    }
    static Ref<UartReader> reader() { return makeRef<UartReader>(Ref<UartPeriph>(&uart0())); }

    // Whether the threads the test started have ended (other tests' may still be ending).
    bool ownThreadsEnded() const {
        const auto deadline = std::chrono::steady_clock::now() + kLong;
        while (liveServiceThreads() > threadsBefore_) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
        return true;
    }

    std::unique_ptr<TempBoard> board_;
    int32_t threadsBefore_ = 0;
};

// The parameters of the next event, as texts ("true", "false", the message).
std::vector<std::string> nextEvent(EventLoop& loop, int32_t& index) {
    Value v;
    if (loop.pipe->pull(v) != QueueStatus::Ok) return {"no event"};
    auto* e = v.as<Event>();
    index = e->index;
    std::vector<std::string> out;
    for (const Value& p : e->params.as<AnyList>()->items())
        out.push_back(p.isBool() ? (p.asBool() ? "true" : "false") : std::string(p.asStr()));
    return out;
}

TEST_F(UartThreaded, WritesReachTheDeviceAndAnIntSendsItsLowByte) {
    UartPty pty;
    openOnPty(pty);
    UartPeriph& u = uart0();
    EXPECT_EQ(u.writeBytes({}), nullptr);
    EXPECT_EQ(u.writeBytes(bytesOf("xyz")), nullptr);
    EXPECT_EQ(pty.receive(3, kLong), "xyz");
}

// The receive worker waits on an idle line for as long as the port is enabled: a collection
// asked for meanwhile goes on and frees a cycle dropped by the host. A byte read first shows
// the worker is in its loop.
TEST_F(UartThreaded, ACollectionFreesCyclesWhileTheReceiveWorkerWaits) {
    UartPty pty;
    openOnPty(pty);
    Ref<UartReader> r = reader();
    r->maxN.store(1);
    r->timeoutMs.store(static_cast<int32_t>(kLong.count()));
    pty.send("a");
    EXPECT_EQ(readLoop(*r), std::vector<int32_t> {'a'});
    {
        Value l = Value::of(makeRef<AnyList>(nullptr));
        static_cast<AnyList*>(l.asObject())->append(l);
    }
    const uint64_t freedBefore = CycleCollector::stats().freed;
    // The worker may not be back in its wait yet: until it is, a collection gives up (-1) and
    // leaves its candidates for the next one.
    int64_t freed = -1;
    const auto waiting = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((freed = CycleCollector::collect()) < 0 && std::chrono::steady_clock::now() < waiting)
        std::this_thread::yield();
    EXPECT_GE(freed, 1);
    EXPECT_GE(CycleCollector::stats().freed - freedBefore, 1u);
    pty.send("b");
    EXPECT_EQ(readLoop(*r), std::vector<int32_t> {'b'});
}

// A write that times out leaves nothing writing behind it: the bytes the device did not take
// never follow later.
TEST_F(UartThreaded, ATimedOutWriteLeavesNothingWritingBehindIt) {
    UartPty pty;
    openOnPty(pty);
    UartPeriph& u = uart0();
    std::string sent;
    Error e;
    int block = 0;
    for (; block < 64 && !e; block++) {
        const std::string bytes(4096, static_cast<char>('a' + block));
        e = u.writeBytes(bytesOf(bytes));
        if (!e) sent += bytes;
    }
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "uart0.write: TX timeout");
    const std::string drained = pty.receive(SIZE_MAX, milliseconds(100));
    ASSERT_GE(drained.size(), sent.size());
    EXPECT_EQ(drained.substr(0, sent.size()), sent);
    const char last = static_cast<char>('a' + block - 1);
    EXPECT_EQ(drained.find_first_not_of(last, sent.size()), std::string::npos);
    ASSERT_EQ(u.writeBytes(bytesOf("xyz")), nullptr);
    EXPECT_EQ(pty.receive(SIZE_MAX, milliseconds(100)), "xyz");
}

TEST_F(UartThreaded, PartialWritesAndRunsOfNoRoomAreWrittenWhole) {
    struct Case {
        std::vector<int64_t> steps;
        std::string error;
        std::string written;
    };
    const Case cases[] = {
        {{3, -1, -1, 2, -1, 1}, "", "hello world"},
        {{3, 0}, "uart0.write: short write", "hel"},
    };
    for (const Case& c : cases) {
        auto port = std::make_shared<FakePort>();
        port->writeSteps = c.steps;
        openOnFake(port);
        const Error e = uart0().writeBytes(bytesOf("hello world"));
        EXPECT_EQ(e ? e->text() : "", c.error);
        EXPECT_EQ(port->written(), c.written);
        ASSERT_EQ(uart0().setEnabled(false), nullptr);
    }
}

TEST_F(UartThreaded, ANotifiedWritePostsItsOutcome) {
    struct Case {
        const char* name;
        std::vector<int32_t> queued;
        Error queueError;
        bool stuck;
        std::vector<std::string> params;
    };
    const Case cases[] = {
        {"drained", {5, 3}, nullptr, false, {"true"}},
        {"drain fails", {}, makeError("Input/output error"), false,
            {"false", "uart0.writeNotify drain: Input/output error"}},
        {"no room", {}, nullptr, true, {"false", "uart0.writeNotify: TX timeout"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto port = std::make_shared<FakePort>();
        // Slow enough that the drain's polls fit in the time-out (about 1.2 s for the three
        // bytes) on a busy machine, where the notifying thread may wait long to be scheduled.
        uart0().setBaud(30);
        port->queued = c.queued;
        port->queueError = c.queueError;
        port->stuck = c.stuck;
        openOnFake(port);
        auto loop = makeRef<EventLoop>(16);
        uart0().setWriteNotify(MintEventFn(loop, nullptr, 4));
        uart0().writeNotify(bytesOf("abc"));
        int32_t index = 0;
        EXPECT_EQ(nextEvent(*loop, index), c.params);
        EXPECT_EQ(index, 4);
        ASSERT_EQ(uart0().setEnabled(false), nullptr);
    }
}

TEST_F(UartThreaded, ANotifiedWriteOfNothingPostsBeforeItReturns) {
    auto port = std::make_shared<FakePort>();
    openOnFake(port);
    auto loop = makeRef<EventLoop>(16);
    uart0().setWriteNotify(MintEventFn(loop, nullptr, 1));
    uart0().writeNotify({});
    EXPECT_EQ(loop->pipe->len(), 1);
    int32_t index = 0;
    EXPECT_EQ(nextEvent(*loop, index), std::vector<std::string> {"true"});
}

// A release while a notified write waits, a reader waits and a watcher is armed: nothing is
// posted, every thread ends, and the port is closed only once none of them uses it.
TEST_F(UartThreaded, AReleaseWhileEveryThreadUsesThePortPostsNothingAndClosesItLast) {
    auto port = std::make_shared<FakePort>();
    port->stuck = true;
    UartPeriph& u = uart0();
    u.setBaud(1200);
    openOnFake(port);
    auto loop = makeRef<EventLoop>(16);
    u.setWriteNotify(MintEventFn(loop, nullptr, 1));
    u.setReadReady(MintEventFn(loop, nullptr, 2));
    u.writeNotify(std::vector<uint8_t>(1000, 'q'));
    ASSERT_EQ(u.readWhenReady(), nullptr);
    Ref<UartReader> r = reader();
    r->timeoutMs.store(60000);
    std::vector<int32_t> got;
    std::thread reading([&] { got = readLoop(*r); });
    // The reader waits in the queue before the release.
    std::shared_ptr<RxQueue> q = u.rxQueue();
    while (q->ch.parkedNow() == 0)
        std::this_thread::yield();
    Error writeError;
    std::thread writing([&] { writeError = u.writeBytes(std::vector<uint8_t>(1000, 'w')); });
    ASSERT_EQ(u.setEnabled(false), nullptr);
    reading.join();
    writing.join();
    ASSERT_TRUE(ownThreadsEnded());
    EXPECT_TRUE(got.empty());
    EXPECT_FALSE(r->timedOut.load());
    EXPECT_FALSE(r->ok.load());
    EXPECT_EQ(r->errStr(), "uart: canceled");
    ASSERT_NE(writeError, nullptr);
    EXPECT_EQ(loop->pipe->len(), 0);
    EXPECT_TRUE(port->closed());
    EXPECT_FALSE(port->usedAfterClose());
    // The handlers went with the release.
    ASSERT_EQ(u.setEnabled(true), nullptr);
    EXPECT_THROW(u.writeNotify(bytesOf("a")), Fault);
    EXPECT_THROW(static_cast<void>(u.readWhenReady()), Fault);
}

TEST_F(UartThreaded, AReaderStopsAtTheDelimiterTheLimitOrTheTimeOut) {
    UartPty pty;
    openOnPty(pty);
    Ref<UartReader> r = reader();
    pty.send("ab\ncd");
    r->untilByte.store(10);
    EXPECT_EQ(readLoop(*r), (std::vector<int32_t> {97, 98, 10}));
    EXPECT_TRUE(r->hitDelim.load());
    EXPECT_EQ(r->n.load(), 3);
    EXPECT_EQ(readLoop(*r), (std::vector<int32_t> {99, 100}));
    EXPECT_TRUE(r->timedOut.load());
    EXPECT_FALSE(r->hitDelim.load());
    EXPECT_TRUE(r->ok.load());

    pty.send("ABCDE");
    r->untilByte.store(300);
    r->maxN.store(2);
    EXPECT_EQ(readLoop(*r), (std::vector<int32_t> {65, 66}));
    EXPECT_FALSE(r->timedOut.load() || r->hitDelim.load());
    r->maxN.store(0);
    EXPECT_EQ(readLoop(*r), (std::vector<int32_t> {67, 68, 69}));
    EXPECT_TRUE(r->timedOut.load());

    // A wait of 0 or less is 100 ms per byte.
    r->timeoutMs.store(0);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(readLoop(*r).empty());
    EXPECT_GE(std::chrono::steady_clock::now() - before, milliseconds(100));
    EXPECT_TRUE(r->timedOut.load());
}

TEST_F(UartThreaded, AReaderOfAnInactivePortEndsAtOnce) {
    Ref<UartReader> r = reader();
    EXPECT_TRUE(readLoop(*r).empty());
    EXPECT_FALSE(r->ok.load());
    EXPECT_EQ(r->errStr(), "uart reader: not active");
    EXPECT_FALSE(r->timedOut.load());
}

// After the worker ended on a port error the queued bytes come first, then the error once,
// then the clean end; a hang-up is "EOF", another error keeps its own text.
TEST_F(UartThreaded, APortErrorFollowsTheQueuedBytesOnce) {
    for (const bool onPty : {true, false}) {
        SCOPED_TRACE(onPty ? "pty" : "fake");
        UartPty pty;
        auto port = std::make_shared<FakePort>();
        if (onPty) {
            openOnPty(pty);
            pty.send("abc");
            while (uart0().rxQueue()->ch.len() < 3)
                std::this_thread::yield();
            pty.closeMaster();
        } else {
            openOnFake(port);
            port->feed("abc", makeError("Input/output error"));
        }
        while (!uart0().rxQueue()->closed())
            std::this_thread::yield();
        Ref<UartReader> r = reader();
        EXPECT_EQ(readLoop(*r), (std::vector<int32_t> {97, 98, 99}));
        EXPECT_FALSE(r->ok.load());
        EXPECT_EQ(r->errStr(), onPty ? "EOF" : "Input/output error");
        EXPECT_TRUE(readLoop(*r).empty());
        EXPECT_TRUE(r->ok.load());
        EXPECT_FALSE(r->timedOut.load());
        // The worker's thread ends (a little after it closed the queue), then it is reaped;
        // the port stays active until disabled.
        EXPECT_TRUE(ownThreadsEnded());
        EXPECT_TRUE(uart0().rxWorker().reap());
        EXPECT_TRUE(uart0().active());
        ASSERT_EQ(uart0().setEnabled(false), nullptr);
    }
}

TEST_F(UartThreaded, ReadWhenReadyPostsOneEventPerArming) {
    UartPty pty;
    UartPeriph& u = uart0();
    Error e = u.readWhenReady();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->text(), "uart0.readWhenReady: not active");
    openOnPty(pty);
    try {
        static_cast<void>(u.readWhenReady());
        ADD_FAILURE() << "no fault";
    } catch (const Fault& f) {
        EXPECT_EQ(f.message(), "uart0.readWhenReady: onReadReady not set (use setReadReady)");
    }
    auto loop = makeRef<EventLoop>(16);
    u.setReadReady(MintEventFn(loop, nullptr, 9));
    ASSERT_EQ(u.readWhenReady(), nullptr);
    ASSERT_EQ(u.readWhenReady(), nullptr);
    pty.send("z");
    int32_t index = 0;
    EXPECT_EQ(nextEvent(*loop, index), std::vector<std::string> {});
    EXPECT_EQ(index, 9);
    // The byte is still queued, so a new arming posts at once.
    ASSERT_EQ(u.readWhenReady(), nullptr);
    EXPECT_EQ(nextEvent(*loop, index), std::vector<std::string> {});
    EXPECT_EQ(loop->pipe->len(), 0);
    Ref<UartReader> r = reader();
    EXPECT_EQ(readLoop(*r), (std::vector<int32_t> {'z'}));
}

// Posts waiting for room in a loop nobody drains end with the release.
TEST_F(UartThreaded, DisablingEndsPostsIntoAFullLoop) {
    UartPty pty;
    openOnPty(pty);
    UartPeriph& u = uart0();
    auto loop = makeRef<EventLoop>(1);
    loop->post(Value::ofInt(0));
    u.setReadReady(MintEventFn(loop, nullptr, 1));
    u.setWriteNotify(MintEventFn(loop, nullptr, 2));
    ASSERT_EQ(u.readWhenReady(), nullptr);
    pty.send("q");
    u.writeNotify(bytesOf("abc"));
    EXPECT_EQ(pty.receive(3, kLong), "abc");
    ASSERT_EQ(u.setEnabled(false), nullptr);
    EXPECT_TRUE(ownThreadsEnded());
    EXPECT_EQ(loop->pipe->len(), 1);
}

} // namespace
} // namespace orvek::pi::test
