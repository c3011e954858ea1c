// The byte layer: the buffered reader over sources that deliver in pieces or fail, the
// buffered writer's sticky failure, cancelling a read that blocks on a pipe or the open of a
// FIFO, and refusing a name that holds a NUL byte.
#include "text/buffered_io.h"
#include "text/stream_providers.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orvek {
namespace {

// Delivers its pieces one read at a time ("!" stands for a read error), then the end.
class PieceSource final : public ByteSource {
public:
    explicit PieceSource(std::deque<std::string> pieces)
        : pieces_(std::move(pieces)) { }
    IoResult read(char* buf, size_t len) override {
        reads++;
        if (pieces_.empty()) return {0, true, nullptr};
        std::string& p = pieces_.front();
        if (p == "!") {
            pieces_.pop_front();
            return {0, false, makeError("device gone")};
        }
        const size_t n = std::min(len, p.size());
        std::memcpy(buf, p.data(), n);
        p.erase(0, n);
        if (p.empty()) pieces_.pop_front();
        return {n, false, nullptr};
    }
    int reads = 0;

private:
    std::deque<std::string> pieces_;
};

std::string runesThrough(BufferedReader& r) {
    std::string out;
    for (;;) {
        int32_t rune;
        IoResult st;
        if (!r.readRune(rune, st)) return out + (st.err ? "ERR(" + st.err->text() + ")" : "EOF");
        out += std::to_string(rune) + " ";
    }
}

// A rune split across reads of the source is put together; an error met after some bytes is
// reported once those bytes are read.
TEST(BufferedReaderTest, RunesAcrossPiecesAndErrors) {
    struct Case {
        std::deque<std::string> pieces;
        const char* runes;
    } const cases[] = {
        {{"h\xC3", "\xA9"}, "104 233 EOF"},
        {{"\xF0\x9F", "\x98", "\x80", "!"}, "128512 ERR(device gone)"},
        {{"a\xC3", "!"}, "97 65533 ERR(device gone)"},
        {{"\xC3", ""}, "65533 EOF"},
        {{"!", "z"}, "ERR(device gone)"},
    };
    for (const Case& c : cases) {
        PieceSource src(c.pieces);
        BufferedReader r(src);
        EXPECT_EQ(runesThrough(r), c.runes);
    }
}

TEST(BufferedReaderTest, OneReadOfTheSourcePerCallAndLargeReadsBypassTheBuffer) {
    PieceSource src({"abc", "defg"});
    BufferedReader r(src, 4);
    char buf[16];
    EXPECT_EQ(r.read(buf, 2).n, 2U);
    EXPECT_EQ(r.read(buf, 8).n, 1U);
    EXPECT_EQ(src.reads, 1);
    EXPECT_EQ(r.read(buf, 8).n, 4U);
    EXPECT_EQ(std::string(buf, 4), "defg");
    EXPECT_EQ(r.buffered(), 0U);
    EXPECT_TRUE(r.read(buf, 8).eof);
}

class RecordingSink final : public ByteSink {
public:
    IoResult write(const char* buf, size_t len) override {
        writes++;
        const size_t n = std::min(len, room);
        data.append(buf, n);
        room -= n;
        return {n, false, n < len ? makeError("no room") : nullptr};
    }
    std::string data;
    size_t room = 1000;
    int writes = 0;
};

TEST(BufferedWriterTest, CollectsUntilFullAndWritesLargeTextsDirectly) {
    RecordingSink sink;
    BufferedWriter w(sink, 8);
    EXPECT_EQ(w.write("abc"), nullptr);
    EXPECT_EQ(sink.writes, 0);
    EXPECT_EQ(w.write("defghij"), nullptr);
    EXPECT_EQ(sink.data, "abcdefgh");
    EXPECT_EQ(w.buffered(), 2U);
    EXPECT_EQ(w.flush(), nullptr);
    EXPECT_EQ(w.write(std::string(20, 'x')), nullptr);
    EXPECT_EQ(sink.writes, 3);
    EXPECT_EQ(w.writeRune(0xE9), nullptr);
    EXPECT_EQ(w.writeRune(-1), nullptr);
    EXPECT_EQ(w.flush(), nullptr);
    EXPECT_EQ(sink.data.substr(30), "\xC3\xA9\xEF\xBF\xBD");
}

TEST(BufferedWriterTest, TheFirstFailureSticks) {
    RecordingSink sink;
    sink.room = 5;
    BufferedWriter w(sink, 4);
    EXPECT_EQ(w.write("abcd"), nullptr);
    EXPECT_EQ(w.writeByte('e'), nullptr);
    EXPECT_EQ(w.write("fgh"), nullptr);
    Error e = w.flush();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->text(), "no room");
    EXPECT_EQ(w.writeByte('z'), e);
    EXPECT_EQ(w.write("z"), e);
    EXPECT_EQ(w.flush(), e);
    EXPECT_EQ(sink.data, "abcde");
}

// A read blocked on an empty pipe ends when another thread cancels the thread's canceller.
TEST(ReadCancelThreaded, CancelEndsABlockedPipeRead) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    FdFile in(fds[0], "pipe", true);
    ReadCancel cancel;
    std::string message;
    std::thread reader([&] {
        ReadCancelScope scope(&cancel);
        char b;
        IoResult r = in.read(&b, 1);
        message = r.err ? r.err->text() : "no error";
    });
    ::usleep(20000);
    cancel.cancel();
    reader.join();
    EXPECT_EQ(message, "read pipe: Operation canceled");
    EXPECT_TRUE(cancel.cancelled());
    cancel.reset();
    EXPECT_FALSE(cancel.cancelled());
    ASSERT_EQ(::write(fds[1], "k", 1), 1);
    ReadCancelScope scope(&cancel);
    char b = 0;
    EXPECT_EQ(in.read(&b, 1).n, 1U);
    EXPECT_EQ(b, 'k');
    ::close(fds[1]);
}

class FifoOpenThreaded : public testing::TempDirTest { };

// Opening a FIFO waits for a peer at the other end; a cancel ends that wait, whichever end is
// opened, and an open that finds its peer is not disturbed by the canceller being there.
TEST_F(FifoOpenThreaded, ACancelEndsTheWaitForAPeer) {
    const std::string fifo = dir + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    for (int flags : {O_RDONLY, O_WRONLY, O_WRONLY | O_CREAT | O_APPEND}) {
        ReadCancel cancel;
        std::string message;
        std::atomic<bool> done {false};
        std::thread opener([&] {
            ReadCancelScope scope(&cancel);
            auto f = FdFile::open(fifo, flags);
            message = f ? "opened" : f.error()->text();
            done = true;
        });
        ::usleep(20000);
        cancel.cancel();
        // A hang guard only: should the cancel not reach the open, a peer releases it.
        for (int i = 0; i < 500 && !done; i++)
            ::usleep(10000);
        const int release = done ? -1 : ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        opener.join();
        if (release >= 0) ::close(release);
        EXPECT_EQ(message, "open " + fifo + ": Operation canceled") << flags;
    }
    const int peer = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    ReadCancel cancel;
    ReadCancelScope scope(&cancel);
    auto f = FdFile::open(fifo, O_RDONLY);
    ASSERT_TRUE(f);
    EXPECT_EQ(::write(peer, "k", 1), 1);
    char b = 0;
    EXPECT_EQ(f.value()->read(&b, 1).n, 1U);
    EXPECT_EQ(b, 'k');
    // An exclusive creation fails on the FIFO that is there, without waiting.
    auto excl = FdFile::open(fifo, O_WRONLY | O_CREAT | O_EXCL);
    EXPECT_EQ(excl ? "opened" : excl.error()->text(), "open " + fifo + ": File exists");
    ::close(peer);
}

TEST(FdFileTest, ANameHoldingANulByteIsRefusedBeforeTheSystemSeesIt) {
    auto f = FdFile::open(std::string("/tmp\0/x", 7), O_RDONLY);
    EXPECT_EQ(f ? "opened" : f.error()->text(), "open \"/tmp\\x00/x\": contains a NUL byte");
    EXPECT_EQ(nulByteError("remove", "plain"), nullptr);
}

TEST(FdFileTest, ABorrowedDescriptorIsNeverClosed) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    {
        FdFile borrowed(fds[1], "borrowed", false);
        EXPECT_FALSE(borrowed.canClose());
        EXPECT_EQ(borrowed.close(), nullptr);
        EXPECT_EQ(borrowed.write("ok", 2).n, 2U);
    }
    EXPECT_EQ(::write(fds[1], "!", 1), 1);
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace
} // namespace orvek
