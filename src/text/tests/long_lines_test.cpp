// Long lines through every writer and reader that buffers: a line written or read is kept whole,
// whatever its length against the buffers it passes through, and so is the unterminated text
// after the last line.
#include "kernel/tests/test_support.h"
#include "text/line_buffer.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <thread>
#include <unistd.h>

namespace orvek {
namespace {

// A line of exactly n bytes, letters and two-byte letters mixed so that a cut anywhere shows.
std::string lineOf(size_t n) {
    static constexpr std::string_view kPiece = "abcdefghij\xC3\xA9klmnopqrstuvwxyz0123456789";
    std::string s;
    s.reserve(n);
    while (s.size() + kPiece.size() <= n)
        s += kPiece;
    s.append(n - s.size(), '.');
    return s;
}

std::string readLineOf(TextReader& r, bool& eof) {
    return r.readLine(eof);
}

// What a reader gives for its first line, and whether its input ended right after it.
std::string firstLineAndEnd(TextReader& r) {
    bool eof = false;
    std::string line = readLineOf(r, eof);
    if (eof) return "(no line)";
    (void)readLineOf(r, eof);
    return eof ? line : line + "(more)";
}

class LongLines : public testing::TempDirTest { };

// Each way is given the line and gives back what was kept or read of it.
TEST_F(LongLines, EveryBufferingWriterAndReaderKeepsTheLineWhole) {
    testing::requireRuntime();
    using Way = std::function<std::string(const std::string&)>;
    // Each call starts a fresh writer from make.
    const auto lineBufferLine = [](Ref<LineBufferTextWriter> (*make)(int32_t)) {
        return [make](const std::string& line) {
            Ref<LineBufferTextWriter> w = make(3);
            w->writeString("before\n");
            w->writeLine(line);
            w->writeLine("after");
            return w->toString();
        };
    };
    const auto lineBufferTail = [](Ref<LineBufferTextWriter> (*make)(int32_t)) {
        return [make](const std::string& line) {
            Ref<LineBufferTextWriter> w = make(1);
            w->writeLine("before");
            // In pieces, as a program printing without line ends writes it.
            for (size_t at = 0; at < line.size(); at += 4096)
                w->writeString(std::string_view(line).substr(at, 4096));
            return w->toString();
        };
    };
    struct Case {
        const char* name;
        Way way;
        // What the way gives for the line s.
        std::function<std::string(const std::string&)> want;
    };
    const auto lineBetween = [](const std::string& s) { return "before\n" + s + "\nafter\n"; };
    const auto tailAfter = [](const std::string& s) { return "before\n" + s; };
    const auto same = [](const std::string& s) { return s; };
    const Case cases[] = {
        {"LineBufferTextWriter.writeLine", lineBufferLine(newLineBufferTextWriter), lineBetween},
        {"LineBufferTextWriter.newSync writeLine", lineBufferLine(newLineBufferTextWriterSync),
            lineBetween},
        {"LineBufferTextWriter tail", lineBufferTail(newLineBufferTextWriter), tailAfter},
        {"LineBufferTextWriter.newSync tail", lineBufferTail(newLineBufferTextWriterSync),
            tailAfter},
        {"StringBuilder.writeLine",
            [](const std::string& line) {
                Ref<StringBuilder> b = newStringBuilder();
                b->writeLine(line);
                return b->toString();
            },
            [](const std::string& s) { return s + "\n"; }},
        {"TextWriter and TextReader over a file",
            [this](const std::string& line) {
                const std::string path = dir + "/long.txt";
                Outcome<Ref<TextWriter>> w = newFileTextWriterTruncateOrCreate(path);
                if (!w) return w.error()->text();
                w.value()->writeLine(line);
                w.value()->close();
                Outcome<Ref<TextReader>> r = newFileTextReader(path);
                return r ? firstLineAndEnd(*r.value()) : r.error()->text();
            },
            same},
        {"TextWriter and TextReader over a pipe",
            [](const std::string& line) {
                int fds[2];
                if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe");
                auto readEnd = std::make_shared<FdFile>(fds[0], "pipe", true);
                auto writeEnd = std::make_shared<FdFile>(fds[1], "pipe", true);
                Outcome<Ref<TextWriter>> w = newTextWriterFromWriter(writeEnd);
                Outcome<Ref<TextReader>> r = newTextReaderFromReader(readEnd);
                if (!w || !r) return std::string("no stream");
                std::thread writer([&] {
                    w.value()->writeLine(line);
                    w.value()->close();
                });
                std::string got = firstLineAndEnd(*r.value());
                writer.join();
                return got;
            },
            same},
        {"ByteWriter over a ByteList, TextReader over its ByteReader",
            [](const std::string& line) {
                Ref<ByteList> list = bytesToByteList("");
                Outcome<Ref<ByteWriter>> w = newByteWriterFromBytes(list);
                if (!w) return w.error()->text();
                w.value()->writeBytes(line);
                w.value()->writeNextByte('\n');
                Outcome<Ref<ByteReader>> bytes = newByteReaderFromBytes(list);
                auto source = newReaderFromByteRead(bytes.value());
                Outcome<Ref<TextReader>> r = newTextReaderFromReader(source.value());
                return r ? firstLineAndEnd(*r.value()) : r.error()->text();
            },
            same},
        {"TextReader over a String",
            [](const std::string& line) {
                return firstLineAndEnd(*newTextReaderFromString(line + "\r\n"));
            },
            same},
    };
    const size_t sizes[] = {(64 << 10) - 1, (64 << 10) + 1, 1 << 20, 16 << 20};
    for (const size_t n : sizes) {
        const std::string line = lineOf(n);
        for (const Case& c : cases) {
            const std::string got = c.way(line);
            const std::string want = c.want(line);
            // The texts are too long to print: their lengths and where they part tell enough.
            EXPECT_TRUE(got == want)
                << c.name << ", a line of " << n << " bytes: got " << got.size() << " bytes, want "
                << want.size() << ", parting at byte "
                << (std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first
                       - got.begin());
        }
    }
}

} // namespace
} // namespace orvek
