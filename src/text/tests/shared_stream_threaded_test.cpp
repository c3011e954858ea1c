// Text objects shared by two pips that use them at once: builders, line buffers, readers and
// writers over files, strings and byte lists, their iterators, the directory walk and the
// benchmark. Each takes a lock once threads may share it, so the program ends with every
// write kept once and every line or byte read by exactly one pip, never with a corrupted heap;
// the sanitizer builds watch the memory and the races.
#include "session/tests/pip_session_fixture.h"
#include "text/tests/temp_dir_test.h"

#include <filesystem>
#include <ostream>
#include <string>

namespace orvek {
namespace {

// The changes each pip makes, and the lines of a file or text that both read.
constexpr int kChanges = 20000;
constexpr int kLines = 2 * kChanges;
// Each line of what is written or read, without its line feed.
constexpr const char* kLine = "0123456789";
constexpr int kLineBytes = 11;
// The directory tree that both pips walk.
constexpr int kTreeDirs = 20;
constexpr int kTreeFiles = 50;

struct SharedCase {
    std::string name;
    // Leaves the object on the data stack, with anything FINISH needs beneath it; DIR stands
    // for the test's directory.
    std::string make;
    // With the object on top of the y stack: one change, repeated kChanges times; or, when
    // `drain` is set, the pip's whole work, leaving its tally.
    std::string work;
    bool drain;
    // With the two pips' tallies summed and the object on top of the data stack: leaves the
    // figure to check.
    std::string finish;
    int want;
    // The fault a run may end with instead, when two pips meet in one step; empty where the
    // object takes its lock and every change is kept.
    std::string fault = "";
};

std::ostream& operator<<(std::ostream& os, const SharedCase& c) {
    return os << c.name;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

struct TempDirWithCase : testing::TempDirTest, ::testing::WithParamInterface<SharedCase> { };

class SharedStreamThreaded : public testing::PipSession<TempDirWithCase> {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        PipSession::SetUp();
        std::string lines;
        for (int i = 0; i < kLines; i++)
            lines.append(kLine).push_back('\n');
        file("lines.txt", lines);
        for (int d = 0; d < kTreeDirs; d++) {
            const std::string sub = "tree/d" + std::to_string(d);
            std::filesystem::create_directories(dir + "/" + sub);
            for (int f = 0; f < kTreeFiles; f++)
                file(sub + "/f" + std::to_string(f), "");
        }
    }
    void TearDown() override {
        PipSession::TearDown();
        TempDirTest::TearDown();
    }
};

// Each pip sends its tally over the pipe `done`, and the figure is taken once both have.
TEST_P(SharedStreamThreaded, TwoPipsUsingOneKeepEveryChange) {
    const SharedCase& c = GetParam();
    const std::string work = c.drain
        ? c.work
        : "0 begin dup " + std::to_string(kChanges) + " < while " + c.work + " 1 + repeat";
    const std::string source = ": wholeLines TextReader.newFromString^ drop >xs 0\n"
                               "  begin x:.readLine^ while \""
        + std::string(kLine) + "\" == if 1 + then repeat xdrop ;\n" + ": worker >xs x:.c >ys "
        + work + " ydrop x:.done >pipe xdrop ;\n" + ": go Pip.newPipParams^ >xs " + c.make
        + " x:.c! 8 pipe::new x:.done!\n" + "  x:peek spawn: worker x:peek spawn: worker\n"
        + "  x:.done pipe> x:.done pipe> + x:.c " + c.finish + " $ xdrop ;\n" + "go\n";
    const std::string program = replaced(source, "DIR", dir);
    const std::string out = run(program);
    if (!c.fault.empty() && out.find(c.fault) != std::string::npos) return;
    EXPECT_EQ(out, std::to_string(c.want)) << program;
    EXPECT_TRUE(waitForEmptyTree());
}

// A text of 40 bytes made anew by each change, so that the heap sees every one.
const std::string kForty = "\"0123456789\" 4 str::repeat ";
// The text of the file lines.txt.
const std::string kLinesText = "\"0123456789\\n\" " + std::to_string(kLines) + " str::repeat ";
// The pip's whole work on a reader: its tally of whole lines, or of bytes.
const std::string kReadLines = "0 begin y:.readLine^ while \"0123456789\" == if 1 + then repeat";
const std::string kReadBytes
    = "0 begin y:.getNextByte^ while drop 1 + 5 y:.readBytes^ .len nip + repeat";
const std::string kCountItems = "0 y:peek foreach 1 + /foreach";
const std::string kWriteLine = "\"0123456789\" y:.writeLine^ ";
const std::string kReadNow = "dup 1000 % 0 == if y:.toString^ drop then";

INSTANTIATE_TEST_SUITE_P(Kinds, SharedStreamThreaded,
    ::testing::Values(
        // A builder's length counts every append once, while nesting and reading go on.
        SharedCase {"StringBuilder", "StringBuilder.new^",
            "y:.nest^ " + kForty + "y:.writeString^ y:.unnest^ " + kReadNow, false,
            "nip .toString^ str::len nip", 40 * 2 * kChanges},
        SharedCase {"StringBuilderPretty", "\"-\" StringBuilder.newWithPretty^",
            "\"x\" y:.writeLine^ y:.writeWhitespacePretty^ 120 y:.writeRune^", false,
            "nip .toString^ str::len nip", 4 * 2 * kChanges},
        SharedCase {"LineBufferTextWriter", "100000 LineBufferTextWriter.new^",
            kWriteLine + kReadNow, false, "nip .toString^ wholeLines nip", kLines},
        SharedCase {"LineBufferTextWriterSync", "100000 LineBufferTextWriter.newSync^",
            kWriteLine + kReadNow, false, "nip .toString^ wholeLines nip", kLines},
        // Every line and byte reaches the file once, whole.
        SharedCase {"TextWriterFile", "\"DIR/out.txt\" TextWriter.newFromFileTruncateOrCreate^",
            kWriteLine, false, "nip .close^ drop \"DIR/out.txt\" File.readText^ wholeLines",
            kLines},
        SharedCase {"ByteWriterFile", "\"DIR/out.bin\" ByteWriter.newFromFileTruncateOrCreate^",
            "7 y:.writeNextByte^ \"abc\" .asBytes^ nip y:.writeBytes^", false,
            "nip .close^ drop \"DIR/out.bin\" File.readBytes^ .len nip", 4 * 2 * kChanges},
        SharedCase {"ByteWriterByteList", "ByteList.new^ dup ByteWriter.newFromBytes^ drop",
            "7 y:.writeNextByte^", false, "drop drop .len nip", 2 * kChanges},
        // Every line, rune or byte is read by exactly one pip.
        SharedCase {"TextReaderFile", "\"DIR/lines.txt\" TextReader.newFromFile^", kReadLines, true,
            "drop", kLines},
        SharedCase {"TextReaderString", kLinesText + "TextReader.newFromString^ drop", kReadLines,
            true, "drop", kLines},
        // Each pip walks the reader's runes with an iterator of its own.
        SharedCase {"TextReaderRunes", "\"DIR/lines.txt\" TextReader.newFromFile^", kCountItems,
            true, "drop", kLines* kLineBytes},
        SharedCase {"ByteReaderFile", "\"DIR/lines.txt\" ByteReader.newFromFile^", kReadBytes, true,
            "drop", kLines* kLineBytes},
        SharedCase {"ByteReaderByteList",
            kLinesText + ".asBytes^ nip ByteReader.newFromBytes^ drop", kReadBytes, true, "drop",
            kLines* kLineBytes},
        // Both pips step one walk of the tree, so each entry is taken once, unless the two meet
        // in one step: an iterator belongs to the pip that walks it.
        SharedCase {"FileSystemIter", "\"DIR/tree\" Dir.new^ >ys Dir.IterAll y:.iter^ ydrop",
            kCountItems, true, "drop", kTreeDirs*(kTreeFiles + 1),
            "FileSystemIter: one iterator walked by two pips at once"},
        SharedCase {"Benchmark", "Benchmark.new^", kForty + "y:.name! y:.start^ y:.end^ drop",
            false, "nip .name nip str::len", 40}),
    [](const ::testing::TestParamInfo<SharedCase>& c) { return c.param.name; });

} // namespace
} // namespace orvek
