// Line buffers: which lines an append keeps, how the tick moves, and the synchronised buffer
// under writers and a reader on other threads. Long lines and tails: long_lines_test.cpp.
#include "kernel/tests/test_support.h"
#include "text/line_buffer.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace orvek {
namespace {

using testing::faultOf;

// Appends in order; an entry beginning with "L:" is an appendLine of the rest.
void feed(StringLineBufferer& b, const std::vector<std::string>& appends) {
    for (const std::string& a : appends) {
        if (a.rfind("L:", 0) == 0) {
            b.appendLine(a.substr(2));
        } else {
            b.append(a);
        }
    }
}

TEST(StringLineBufferTest, AppendKeepsTheNewestLines) {
    struct Case {
        int32_t maxLines;
        std::vector<std::string> appends;
        const char* kept;
        int32_t tick;
    } const cases[] = {
        {3, {"a\nb\nc\nd\n"}, "b\nc\nd\n", 1},
        {3, {"a\n", "b\n", "c\n", "d\n"}, "b\nc\nd\n", 4},
        {2, {"x", "1\n"}, "x1\n", 2},
        {2, {"x", "1\n2\n3\n"}, "2\n3\n", 2},
        {2, {"x", "1\n2\n3\ny"}, "2\n3\ny", 2},
        {2, {"a\nb\n", "t"}, "a\nb\nt", 2},
        {2, {"a\nb\n", "t", "u\nv"}, "b\ntu\nv", 3},
        {2, {"a\n", ""}, "a\n", 1},
        {2, {"L:"}, "\n", 1},
        {2, {"L:ab"}, "ab\n", 2},
        {1, {"L:a", "L:b"}, "b\n", 4},
        {2, {"a\r\nb\r\nc\r\n"}, "b\r\nc\r\n", 1},
        {2, {"a\rb\rc\n"}, "a\rb\rc\n", 1},
    };
    for (const Case& c : cases) {
        StringLineBuffer plain(c.maxLines);
        StringLineBufferSync sync(c.maxLines);
        for (StringLineBufferer* b :
            {static_cast<StringLineBufferer*>(&plain), static_cast<StringLineBufferer*>(&sync)}) {
            feed(*b, c.appends);
            EXPECT_EQ(b->toString(), c.kept) << c.appends.front();
            EXPECT_EQ(b->getTick(), c.tick) << c.appends.front();
        }
    }
}

TEST(StringLineBufferTest, LineCountFollowsTheKeptNewlines) {
    StringLineBuffer b(3);
    feed(b, {"a\nb", "\nc\nd\ne", "\n"});
    EXPECT_EQ(b.lines(), 3);
    EXPECT_EQ(b.toString(), "c\nd\ne\n");
}

TEST(LineBufferTextWriterTest, WritesGoIntoTheBufferAndCloseFlushDoNothing) {
    Ref<LineBufferTextWriter> w = newLineBufferTextWriter(2);
    w->writeString("a");
    w->writeRune(0xE9);
    w->writeLine("b");
    w->writeLine("c");
    w->close();
    w->flush();
    w->writeLine("d");
    EXPECT_EQ(w->toString(), "c\nd\n");
    EXPECT_EQ(w->getStringLineBuffer()->getTick(), 8);
}

// Writers append whole lines while a reader watches the tick; every text the reader sees
// holds complete lines only, and at least as many appends as the tick it read before.
TEST(LineBufferSyncThreaded, ReadersSeeWholeLinesAndTheTickedAppends) {
    StringLineBufferSync b(1000);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++) {
        writers.emplace_back([&b] {
            for (int i = 0; i < 200; i++)
                b.appendLine("line");
        });
    }
    bool torn = false;
    for (int i = 0; i < 200; i++) {
        const int32_t tick = b.getTick();
        const std::string s = b.toString();
        if (!s.empty() && s.back() != '\n') torn = true;
        if (static_cast<int32_t>(s.size() / 5) * 2 < tick) torn = true;
    }
    for (std::thread& w : writers)
        w.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(b.getTick(), 1600);
    EXPECT_EQ(b.toString().size(), 800U * 5);
}

} // namespace
} // namespace orvek
