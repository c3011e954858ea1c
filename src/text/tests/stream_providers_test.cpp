// The providers over files, strings, host readers and writers and the process streams: what
// the end of input, a read error, invalid UTF-8, flushing and closing become.
#include "kernel/tests/test_support.h"
#include "text/stream_providers.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace orvek {
namespace {

using testing::faultOf;
namespace fs = std::filesystem;

// The temporary directory of the base gives these tests real paths: `dir` is the folder, and
// `file` puts a file with the given content there and returns its path.
class FileStreamTest : public testing::TempDirTest { };

// Drains the reader to its end and lists the code points in decimal, each followed by a space. A
// fault from getNextRune passes straight through, which lets faultOf catch it around this call.
std::string runesOf(TextRead& r) {
    std::string out;
    for (RuneResult x = r.getNextRune(); !x.eof; x = r.getNextRune())
        out += std::to_string(x.rune) + " ";
    return out;
}

// A buffered source turns each bad byte into U+FFFD and goes on; a string source faults at
// the bad byte's offset, and the reader stays there.
TEST_F(FileStreamTest, InvalidUtf8FromBufferedAndStringSources) {
    // An empty stringFault means that the string source reads to the end. "\xE2\x82" is a cut-off
    // three-byte letter and gives one U+FFFD per byte, as does the encoded surrogate
    // "\xED\xA0\x80". The last case holds a genuine, validly encoded U+FFFD, which must not be
    // mistaken for an error. The first literal is split because "\xFFb" would be read as a single
    // hex escape.
    struct Case {
        const char* bytes;
        const char* buffered;
        const char* stringFault;
    } const cases[] = {
        {"a\xFF"
         "b",
            "97 65533 98 ", "string stream: invalid UTF-8 at offset 1"},
        {"\xC3\xA9\xC3", "233 65533 ", "string stream: invalid UTF-8 at offset 2"},
        {"\xE2\x82", "65533 65533 ", "string stream: invalid UTF-8 at offset 0"},
        {"x\xED\xA0\x80", "120 65533 65533 65533 ", "string stream: invalid UTF-8 at offset 1"},
        {"\xEF\xBF\xBDz", "65533 122 ", ""},
    };
    for (const Case& c : cases) {
        Outcome<Ref<TextReader>> f = newFileTextReader(file("bad.txt", c.bytes));
        ASSERT_TRUE(f) << f.error()->text();
        EXPECT_EQ(runesOf(*f.value()), c.buffered) << c.bytes;
        Ref<TextReader> s = newTextReaderFromString(c.bytes);
        EXPECT_EQ(faultOf([&] { runesOf(*s); }), c.stringFault) << c.bytes;
        // The valid case is left out here: its reader has reached the end and has no fault to
        // repeat.
        if (*c.stringFault) {
            EXPECT_EQ(faultOf([&] { s->getNextRune(); }), c.stringFault);
        }
    }
}

TEST_F(FileStreamTest, ReadBytesOfAFileDeliversWhatThereIsThenEmpty) {
    Outcome<Ref<ByteReader>> r = newFileByteReader(file("three", "abc"));
    ASSERT_TRUE(r);
    // A count of zero or less returns nothing and consumes nothing, so the next read still gets
    // all three bytes.
    EXPECT_EQ(r.value()->readBytes(0), "");
    EXPECT_EQ(r.value()->readBytes(-5), "");
    // Asking for more than is left gives a short result, not a fault. After that readBytes shows
    // the end as an empty string, while getNextByte has an eof flag for it.
    EXPECT_EQ(r.value()->readBytes(10), "abc");
    EXPECT_EQ(r.value()->readBytes(10), "");
    EXPECT_TRUE(r.value()->getNextByte().eof);
}

// A read that fails before delivering a byte is reported, not shown as the end of input.
TEST_F(FileStreamTest, ReadErrorWithoutBytesIsAFault) {
    // Linux lets a directory be opened for reading and refuses the read itself, so the open
    // succeeds and the error first appears in readBytes.
    Outcome<Ref<ByteReader>> r = newFileByteReader(dir);
    ASSERT_TRUE(r);
    const std::string want = dir + ": read bytes: read " + dir + ": Is a directory";
    EXPECT_EQ(faultOf([&] { r.value()->readBytes(10); }), want);
    // The system's part of the text stays the same; the words before it name the operation that
    // was called.
    EXPECT_EQ(faultOf([&] { r.value()->getNextByte(); }),
        dir + ": read byte: read " + dir + ": Is a directory");
}

TEST_F(FileStreamTest, OpeningFailuresNameTheConstructorAndThePath) {
    // The parent folder is missing as well, so the constructors that create a file fail too.
    const std::string missing = dir + "/none/f";
    struct Case {
        const char* ctor;
        // The constructors return different Outcome types. Captureless lambdas reduce them to
        // their Error and convert to this plain function pointer.
        Error (*open)(const std::string&);
    } const cases[] = {
        {"NewFileTextReader", [](const std::string& p) { return newFileTextReader(p).error(); }},
        {"NewFileByteReader", [](const std::string& p) { return newFileByteReader(p).error(); }},
        {"NewFileTextWriterAppendOrCreate",
            [](const std::string& p) { return newFileTextWriterAppendOrCreate(p).error(); }},
        {"NewFileTextWriterTruncateOrCreate",
            [](const std::string& p) { return newFileTextWriterTruncateOrCreate(p).error(); }},
        {"NewFileByteWriterAppendOrCreate",
            [](const std::string& p) { return newFileByteWriterAppendOrCreate(p).error(); }},
        {"NewFileByteWriterTruncateOrCreate",
            [](const std::string& p) { return newFileByteWriterTruncateOrCreate(p).error(); }},
    };
    for (const Case& c : cases) {
        Error e = c.open(missing);
        ASSERT_TRUE(e) << c.ctor;
        EXPECT_EQ(e->text(),
            std::string(c.ctor) + "(\"" + missing + "\"): open \"" + missing + "\": open " + missing
                + ": No such file or directory");
    }
    // The creating constructors make a file at most, never the folders above it.
    EXPECT_FALSE(fs::exists(dir + "/none"));
}

TEST_F(FileStreamTest, WriterOutputArrivesOnFlushAndCloseOnly) {
    const std::string p = dir + "/out.txt";
    Outcome<Ref<TextWriter>> w = newFileTextWriterTruncateOrCreate(p);
    ASSERT_TRUE(w);
    // The rune waits in the writer's buffer: the file already exists but stays empty until the
    // flush.
    w.value()->writeRune('x');
    EXPECT_EQ(contentOf(p), "");
    w.value()->flush();
    EXPECT_EQ(contentOf(p), "x");
    w.value()->writeLine("yz");
    w.value()->close();
    EXPECT_EQ(contentOf(p), "xyz\n");
    // Closing is not idempotent for files: a second close is a fault that carries the path twice,
    // once from the stream and once from the system text.
    EXPECT_EQ(
        faultOf([&] { w.value()->close(); }), p + ": close: close " + p + ": file already closed");
}

TEST_F(FileStreamTest, TruncateEmptiesAtOnceAndAppendAddsToTheEnd) {
    const std::string p = file("f", "old");
    Outcome<Ref<ByteWriter>> a = newFileByteWriterAppendOrCreate(p);
    ASSERT_TRUE(a);
    a.value()->writeBytes("+1");
    a.value()->writeNextByte('!');
    a.value()->close();
    EXPECT_EQ(contentOf(p), "old+1!");
    // Truncation happens at opening. The check below runs while the new writer is open and has
    // written nothing, and the old content is already gone.
    Outcome<Ref<TextWriter>> t = newFileTextWriterTruncateOrCreate(p);
    ASSERT_TRUE(t);
    EXPECT_EQ(contentOf(p), "");
    t.value()->close();
}

TEST_F(FileStreamTest, SecondCloseOfAReaderFaultsWithTheSystemText) {
    const std::string p = file("r", "x");
    Outcome<Ref<TextReader>> r = newFileTextReader(p);
    ASSERT_TRUE(r);
    r.value()->close();
    EXPECT_EQ(
        faultOf([&] { r.value()->close(); }), p + ": close: close " + p + ": file already closed");
    // The file's one byte was never read, yet a read after the close faults; it neither delivers
    // that byte nor reports the end of input.
    EXPECT_EQ(faultOf([&] { r.value()->getNextRune(); }),
        p + ": read rune: read " + p + ": file already closed");
}

// Writing out the buffer fails on a full device; the descriptor is closed all the same and
// the flush failure is the one reported.
TEST_F(FileStreamTest, CloseFlushFailureStillClosesTheFile) {
    // Linux's /dev/full can be opened like a file but fails each write with "No space left on
    // device", so an error shows exactly when buffered text is written out.
    Outcome<Ref<TextWriter>> w = newFileTextWriterAppendOrCreate("/dev/full");
    ASSERT_TRUE(w);
    // One byte fits the buffer, so this call succeeds and the failure is left for close to meet.
    w.value()->writeString("x");
    EXPECT_EQ(faultOf([&] { w.value()->close(); }),
        "/dev/full: close flush: write /dev/full: No space left on device");
    // The "already closed" text proves that the first close released the descriptor although its
    // flush failed.
    EXPECT_EQ(faultOf([&] { w.value()->close(); }),
        "/dev/full: close: close /dev/full: file already closed");
}

TEST_F(FileStreamTest, AFailedWriterKeepsFailingWithTheSameError) {
    Outcome<Ref<ByteWriter>> w = newFileByteWriterAppendOrCreate("/dev/full");
    ASSERT_TRUE(w);
    // Long enough that writeBytes itself has to reach the device, unlike a short text, which would
    // wait in the buffer.
    const std::string big(5000, 'z');
    EXPECT_EQ(faultOf([&] { w.value()->writeBytes(big); }),
        "/dev/full: write bytes: write /dev/full: No space left on device");
    // A single byte would normally just be buffered. The writer remembers its first error and
    // repeats it under the name of the operation now called.
    EXPECT_EQ(faultOf([&] { w.value()->writeNextByte(1); }),
        "/dev/full: write byte: write /dev/full: No space left on device");
    EXPECT_EQ(faultOf([&] { w.value()->flush(); }),
        "/dev/full: flush: write /dev/full: No space left on device");
}

TEST_F(FileStreamTest, WritersStillOpenAreWrittenOutAtExit) {
    const std::string p = dir + "/left-open.txt";
    Outcome<Ref<TextWriter>> w = newFileTextWriterTruncateOrCreate(p);
    ASSERT_TRUE(w);
    w.value()->writeString("kept");
    // Writes out what open writers hold but leaves them open: the close at the end of the test
    // must still succeed without a fault.
    flushOpenWritersAtExit();
    EXPECT_EQ(contentOf(p), "kept");
    w.value()->close();
}

// Closing process-stream writers, and a host writer over the process's standard error, leaves
// the descriptor open for later diagnostics.
TEST(ProcessStreamTest, ClosingNeverClosesTheDescriptors) {
    Ref<TextWriter> out = newStdoutTextWriter();
    Ref<TextWriter> err = newStderrTextWriter();
    Outcome<Ref<TextWriter>> host = newTextWriterFromWriter(processStderrSink());
    ASSERT_TRUE(host);
    out->close();
    err->close();
    host.value()->close();
    newStdinTextReader()->close();
    // fcntl with F_GETFD returns -1 for a closed descriptor, so any other value means that it is
    // still open.
    EXPECT_NE(::fcntl(1, F_GETFD), -1);
    EXPECT_NE(::fcntl(2, F_GETFD), -1);
    EXPECT_NE(::fcntl(0, F_GETFD), -1);
    // A write after close must not fault on this writer, unlike on one over a file. The text is
    // empty so that nothing shows up in the test's output.
    host.value()->writeString("");
}

// Calls requireRuntime before it makes the list, so the tests that build their lists here need not
// do so themselves.
Ref<ByteList> byteListOf(std::string_view bytes) {
    testing::requireRuntime();
    return bytesToByteList(bytes);
}

std::string textOf(const ByteList& l) {
    return {l.items().begin(), l.items().end()};
}

// The reader reads what the list holds at each call: items appended after it reached the end
// are read next.
TEST(ByteListStreamTest, ReaderFollowsTheListAsItGrows) {
    Ref<ByteList> list = byteListOf("abcde");
    Outcome<Ref<ByteReader>> r = newByteReaderFromBytes(list);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value()->readBytes(2), "ab");
    EXPECT_EQ(r.value()->getNextByte().byte, 'c');
    // A zero count in the middle of the list does not move the reader: the next read goes on with
    // "d".
    EXPECT_EQ(r.value()->readBytes(0), "");
    EXPECT_EQ(r.value()->readBytes(10), "de");
    EXPECT_TRUE(r.value()->getNextByte().eof);
    EXPECT_EQ(r.value()->readBytes(1), "");
    // Appends behind the reader's back, after it has reported the end twice. The end is not
    // remembered, so the next read finds the new byte.
    list->items().push_back('f');
    EXPECT_EQ(r.value()->readBytes(5), "f");
}

TEST(ByteListStreamTest, WriterAppendsToTheListItself) {
    Ref<ByteList> list = byteListOf("x");
    Outcome<Ref<ByteWriter>> w = newByteWriterFromBytes(list);
    ASSERT_TRUE(w);
    w.value()->writeBytes("yz");
    // A zero byte is stored like any other. The wanted string below therefore gives its length, 4,
    // since a plain literal would stop at the zero.
    w.value()->writeNextByte(0);
    w.value()->flush();
    w.value()->close();
    EXPECT_EQ(textOf(*list), std::string("xyz\0", 4));
    // A null list comes back as an error in the Outcome; it is not thrown as a fault.
    EXPECT_EQ(
        newByteReaderFromBytes(nullptr).error()->text(), "NewByteReaderFromBytes: nil ByteList");
    EXPECT_EQ(
        newByteWriterFromBytes(nullptr).error()->text(), "NewByteWriterFromBytes: nil ByteList");
}

// A ByteList counts its bytes in an Int: bytes that would take it past 2147483647 are refused
// before one of them is read, and the list keeps what it held. The bytes lie in a region that
// may not be read, so a write or a copy made after all would end the test.
TEST(ByteListStreamTest, BytesPastTheBoundOfALengthAreRefusedBeforeTheyAreRead) {
    constexpr size_t kBound = size_t {INT32_MAX};
    // One byte more than a list may hold, so that even an empty list must refuse the whole region.
    const testing::UnreadableBytes region(kBound + 1);
    if (!region.mapped()) GTEST_SKIP() << "no room for a 2 GiB region of address space";
    const std::string_view past = region.view();
    struct Case {
        const char* held;
        std::string_view written;
    };
    // What is held and what is written add up to 2147483648 in all three cases, one past the
    // bound. In the last two the written part alone would fit, so the check has to count what the
    // list already holds.
    const Case kCases[] = {
        {"", past},
        {"x", past.substr(0, kBound)},
        {"xy", past.substr(0, kBound - 1)},
    };
    for (const Case& c : kCases) {
        Ref<ByteList> list = byteListOf(c.held);
        Outcome<Ref<ByteWriter>> w = newByteWriterFromBytes(list);
        ASSERT_TRUE(w);
        EXPECT_EQ(faultOf([&] { w.value()->writeBytes(c.written); }),
            "ByteList: cannot hold more than 2147483647 items")
            << c.held;
        // A refused write is all or nothing: no part of the bytes is appended.
        EXPECT_EQ(textOf(*list), c.held);
    }
    EXPECT_EQ(faultOf([&] { (void)bytesToByteList(past); }),
        "ByteList: cannot hold more than 2147483647 items");
    // A count that 32 bits would read as 1, which only a 64-bit size can give.
    if constexpr (sizeof(size_t) > 4) {
        // The size is 4294967297, whose low 32 bits are 1; a check made after narrowing would let
        // it through. The sum is computed in 64 bits and then cast because, outside a template,
        // this branch is compiled even where size_t is narrower.
        const testing::UnreadableBytes wraps(static_cast<size_t>((uint64_t {1} << 32) + 1));
        if (!wraps.mapped()) GTEST_SKIP() << "no room for a 4 GiB region of address space";
        EXPECT_EQ(faultOf([&] { (void)bytesToByteList(wraps.view()); }),
            "ByteList: cannot hold more than 2147483647 items");
    }
}

// The five adapters report a null argument as an error when they are made, under their own name,
// so no stream is created that would fail at its first use.
TEST(HostStreamTest, MissingArgumentsAreRefused) {
    EXPECT_EQ(
        newTextReaderFromReader(nullptr).error()->text(), "NewTextReaderFromReader: nil reader");
    EXPECT_EQ(
        newByteReaderFromReader(nullptr).error()->text(), "NewByteReaderFromReader: nil reader");
    EXPECT_EQ(
        newTextWriterFromWriter(nullptr).error()->text(), "NewTextWriterFromWriter: nil writer");
    EXPECT_EQ(
        newReaderFromTextRead(nullptr).error()->text(), "NewReaderFromTextRead: nil TextRead");
    EXPECT_EQ(
        newReaderFromByteRead(nullptr).error()->text(), "NewReaderFromByteRead: nil ByteRead");
}

// A two-byte letter through a one-byte buffer: one byte per read, the second from the carry.
TEST(HostStreamTest, ReaderOverTextReadCarriesSplitRunes) {
    auto r = newReaderFromTextRead(newTextReaderFromString("\xC3\xA9"));
    ASSERT_TRUE(r);
    char b[4];
    std::string got;
    // Three reads: one for each byte of the letter and one that meets the end.
    for (int i = 0; i < 3; i++) {
        IoResult x = r.value()->read(b, 1);
        // The cast keeps the byte positive: where char is signed, 0xC3 would otherwise print as
        // -61.
        got += x.eof ? "EOF" : std::to_string(static_cast<unsigned char>(b[0])) + " ";
    }
    EXPECT_EQ(got, "195 169 EOF");
    // A read into no space returns a count of zero, here even after the end was reached.
    EXPECT_EQ(r.value()->read(b, 0).n, 0U);
}

// Sends a text through four adapters in a row, from a string reader to bytes and back to a text
// reader, to show that the layers neither lose nor add bytes and pass the end of input on.
TEST(HostStreamTest, ReaderOverByteReadAndBackThroughABufferedReader) {
    auto inner = newReaderFromTextRead(newTextReaderFromString("line1\nline2"));
    ASSERT_TRUE(inner);
    Outcome<Ref<ByteReader>> bytes = newByteReaderFromReader(inner.value());
    ASSERT_TRUE(bytes);
    auto back = newReaderFromByteRead(bytes.value());
    ASSERT_TRUE(back);
    Outcome<Ref<TextReader>> text = newTextReaderFromReader(back.value());
    ASSERT_TRUE(text);
    bool eof = false;
    EXPECT_EQ(text.value()->readLine(eof), "line1");
    // The last line has no line feed, yet it is returned as a line; the end is reported by the
    // call after it.
    EXPECT_EQ(text.value()->readLine(eof), "line2");
    text.value()->readLine(eof);
    EXPECT_TRUE(eof);
}

// A buffered reader of at least 4096 bytes is used as it is, so bytes it already holds are
// not stranded in a second buffer.
TEST(HostStreamTest, AnAlreadyBufferedReaderIsNotWrappedAgain) {
    auto shared = std::make_shared<BufferedReader>(newStringByteSource("ab"));
    IoResult st;
    // Takes the first byte directly, before the text reader exists. The text reader made over the
    // same object must go on with "b" and then find the end.
    EXPECT_EQ(shared->readByte(st), 'a');
    Outcome<Ref<TextReader>> r = newTextReaderFromReader(shared);
    ASSERT_TRUE(r);
    EXPECT_EQ(r.value()->getNextRune().rune, 'b');
    EXPECT_TRUE(r.value()->getNextRune().eof);
}

// A sink whose writes all fail. Its close counts the calls and, once `closeable` is set, refuses
// as well, so a test can tell a close that was skipped from one that failed.
class FailingSink final : public ByteSink {
public:
    IoResult write(const char*, size_t) override { return {0, false, makeError("pipe gone")}; }
    bool canClose() const override { return closeable; }
    Error close() override {
        closed++;
        return closeable ? makeError("close refused") : nullptr;
    }
    bool closeable = false;
    int closed = 0;
};

TEST(HostStreamTest, HostWriterFaultsAndClosesOnlyWhatCanBeClosed) {
    auto sink = std::make_shared<FailingSink>();
    Outcome<Ref<TextWriter>> w = newTextWriterFromWriter(sink);
    ASSERT_TRUE(w);
    // The fault comes from the write call itself, without a flush, so a host writer passes its
    // text on at once. The sink's error follows the name of the operation.
    EXPECT_EQ(faultOf([&] { w.value()->writeRune('x'); }), "io writer: write rune: pipe gone");
    EXPECT_EQ(faultOf([&] { w.value()->writeLine("x"); }), "io writer: write line: pipe gone");
    EXPECT_EQ(faultOf([&] { w.value()->writeString("x"); }), "io writer: write string: pipe gone");
    // Neither call faults although the sink is broken: there is no held text to write out, and a
    // sink that cannot be closed is left alone, as the count of 0 confirms.
    w.value()->flush();
    w.value()->close();
    EXPECT_EQ(sink->closed, 0);
    // The writer asks canClose again at the next close, so the change takes effect on the same
    // writer: the sink's close is now called once, and its error becomes a fault.
    sink->closeable = true;
    EXPECT_EQ(faultOf([&] { w.value()->close(); }), "io writer: close: close refused");
    EXPECT_EQ(sink->closed, 1);
}

} // namespace
} // namespace orvek
