// Log lines: their layout, the "%v" forms of the value, the level names, the escaping of line
// breaks, the Logger's filter and the file provider.
#include "kernel/tests/test_support.h"
#include "text/date_time.h"
#include "text/logger.h"
#include "text/tests/temp_dir_test.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>
// GCC 12 at -O1 reports members of its own <regex> automaton as maybe uninitialised; the
// report concerns the library's code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace orvek {
namespace {

// time,service,instance,level,message,value and the line feed; nothing else.
const std::regex kLineLayout(
    R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z,([^,\n]*),([^,\n]*),([a-z]+),(.*),([^\n]*)\n)");

// Month and day count from 1, and the last part is nanoseconds: at(2024, 3, 5, 14, 7, 9, 0) prints
// as 2024-03-05T14:07:09.000Z.
DateTimeData at(int64_t y, int64_t mo, int64_t d, int64_t h, int64_t mi, int64_t s, int64_t ns) {
    return dateTimeFromParts(y, mo, d, h, mi, s, ns);
}

TEST(LogLine, TimeIsUtcToTheMillisecondCutNotRounded) {
    // 42'999'999 ns is 42.999999 ms: rounding would print .043, so the .042 expected below tells a
    // cut from a rounding.
    const DateTimeData t = at(2024, 3, 5, 14, 7, 9, 42'999'999);
    EXPECT_EQ(formatLogLine(t, "svc", "i1", 4, "started", Value::ofInt(42)),
        "2024-03-05T14:07:09.042Z,svc,i1,info,started,42\n");
    // Only loc changes; sec and nsec still name the same instant, so the line must carry the same
    // UTC time. The empty service, instance and message keep their commas, and an empty Value
    // prints as <nil>.
    DateTimeData local = t;
    local.loc = TimeLocation::Local;
    EXPECT_EQ(
        formatLogLine(local, "", "", 1, "", Value()), "2024-03-05T14:07:09.042Z,,,fatal,,<nil>\n");
}

TEST(LogLine, FieldsLevelsAndValueForms) {
    struct Case {
        int32_t level;
        std::string message;
        Value value;
        // Starts at the comma after the time and includes the closing line feed; the time is put
        // before it when the lines are compared.
        std::string tail;
    };
    // Levels 0 to 6 have names, and a number on either side (-1, 9) gives "unknown" instead of
    // failing. Floats drop a needless fraction (2) and turn to an exponent at 1e+06 and 1e-05.
    // 0.1f widened to a double is 0.10000000149011612, digits that must not show up in the line.
    const Case kCases[] = {
        {4, "started", Value::ofInt(42), ",svc,i1,info,started,42\n"},
        {0, "m", Value::ofInt(-7), ",svc,i1,off,m,-7\n"},
        {6, "m", Value::ofUint(3), ",svc,i1,trace,m,3\n"},
        {9, "m", Value::ofFloat(2), ",svc,i1,unknown,m,2\n"},
        {-1, "m", Value::ofFloat(0.5f), ",svc,i1,unknown,m,0.5\n"},
        {2, "m", Value::ofFloat(1e6f), ",svc,i1,error,m,1e+06\n"},
        {3, "m", Value::ofFloat(1e-5f), ",svc,i1,warn,m,1e-05\n"},
        {5, "m", Value::ofFloat(0.1f), ",svc,i1,debug,m,0.1\n"},
        {4, "m", Value(), ",svc,i1,info,m,<nil>\n"},
        {4, "m", Value::ofBool(true), ",svc,i1,info,m,true\n"},
        {4, "m", Value::ofStr("text"), ",svc,i1,info,m,text\n"},
        // Commas stay, so the record has more than six fields.
        {4, "a,b", Value::ofStr("c,d"), ",svc,i1,info,a,b,c,d\n"},
        // A line break in the message or the value cannot start a record of its own.
        {4, "x\n2024-01-01T00:00:00.000Z,svc,i1,fatal,forged", Value::ofInt(1),
            ",svc,i1,info,x\\n2024-01-01T00:00:00.000Z,svc,i1,fatal,forged,1\n"},
        {4, "cr\r\nlf", Value::ofStr("v\nw\r"), ",svc,i1,info,cr\\r\\nlf,v\\nw\\r\n"},
    };
    const DateTimeData t = at(2024, 3, 5, 14, 7, 9, 0);
    for (const Case& c : kCases) {
        const std::string line = formatLogLine(t, "svc", "i1", c.level, c.message, c.value);
        EXPECT_EQ(line, "2024-03-05T14:07:09.000Z" + c.tail) << c.message;
        // An escaped break is a backslash and a letter, so the one line feed left is the record's
        // own end.
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << c.message;
    }
}

TEST(LogLine, ServiceAndInstanceBreaksAreEscapedToo) {
    const DateTimeData t = at(2024, 3, 5, 14, 7, 9, 0);
    EXPECT_EQ(formatLogLine(t, "s\nx", "i\r", 4, "m", Value::ofInt(1)),
        "2024-03-05T14:07:09.000Z,s\\nx,i\\r,info,m,1\n");
}

// Records the calls it receives, for the Logger's filter.
class RecordingProvider final : public Object, public LogProvider {
public:
    // The views are copied into one string, such as "svc/i1/4/m", because calls is read after log
    // has returned. The value is not recorded.
    void log(std::string_view service, std::string_view instanceId, int32_t level,
        std::string_view message, const Value&) override {
        calls.push_back(std::string(service) + "/" + std::string(instanceId) + "/"
            + std::to_string(level) + "/" + std::string(message));
    }
    std::string hostTypeName() const override { return "RecordingProvider"; }
    std::vector<std::string> calls;
};

TEST(Logger, WritesOnlyWithAProviderAndALevelNeitherZeroNorAboveItsOwn) {
    struct Case {
        bool provider;
        int32_t loggerLevel;
        int32_t recordLevel;
        bool written;
    };
    // The comparison is signed and has no upper cap: -1 passes a logger at 0, and 9, a level
    // without a name, passes one at 10 but not one at 6. Record level 0 is refused even where the
    // logger's own level is 0.
    const Case kCases[] = {
        {false, 6, 1, false},
        {true, 0, 1, false},
        {true, 4, 4, true},
        {true, 4, 5, false},
        {true, 4, 0, false},
        {true, 10, 9, true},
        {true, 6, 9, false},
        {true, 0, -1, true},
        {true, 0, 0, false},
    };
    for (const Case& c : kCases) {
        // Made even for the case that does not hand it over, so that its call count can be read as
        // 0; a fresh pair for each case keeps earlier calls out of the count.
        auto p = makeRef<RecordingProvider>();
        auto l = makeRef<Logger>();
        l->init("svc", "i1", c.loggerLevel, c.provider ? Ref<Object>(p) : nullptr);
        // willLog and log are checked apart, as a caller may ask the first before it builds a
        // record: both must give the same answer.
        EXPECT_EQ(l->willLog(c.recordLevel), c.written) << c.loggerLevel << " " << c.recordLevel;
        l->log(c.recordLevel, "m", Value());
        EXPECT_EQ(p->calls.size(), c.written ? 1u : 0u) << c.loggerLevel << " " << c.recordLevel;
    }
}

TEST(Logger, RefusesARecordThatIsNoProvider) {
    auto l = makeRef<Logger>();
    // A Logger is an Object, so it fits the parameter's type and can only be refused at run time.
    // The second "Logger" in the text names the record refused.
    EXPECT_EQ(testing::faultOf([&] { l->setLogProvider(Ref<Object>(makeRef<Logger>())); }),
        "Logger: Logger is not a LogProvider");
    EXPECT_EQ(l->logProvider(), nullptr);
}

using FileLogTest = testing::TempDirTest;

TEST_F(FileLogTest, AppendsWholeLinesAfterWhatTheFileHeld) {
    const std::string path = dir + "/app.log";
    // The temporary stream closes at the end of this statement, so its bytes are in the file
    // before the provider opens it.
    std::ofstream(path) << "earlier\n";
    Ref<TextStreamLogProvider> p = newFileLogProvider(path);
    ASSERT_NE(p, nullptr);
    auto l = makeRef<Logger>();
    l->init("svc", "i1", kLogDebug, Ref<Object>(p));
    l->log(kLogInfo, "started", Value::ofInt(42));
    l->log(kLogTrace, "hidden", Value());
    l->log(kLogDebug, "a,b", Value::ofFloat(1e6f));
    // Every line is flushed, so the file holds it before the provider goes away.
    const std::string text = contentOf(path);
    ASSERT_EQ(text.rfind("earlier\n", 0), 0u) << text;
    // "earlier\n" is 8 bytes, and the check above has made sure that the text is at least that
    // long.
    const std::string lines = text.substr(8);
    std::smatch m;
    // Without a line feed, npos + 1 wraps to 0: first is then empty and fails the match below.
    const size_t firstEnd = lines.find('\n') + 1;
    const std::string first = lines.substr(0, firstEnd), second = lines.substr(firstEnd);
    ASSERT_TRUE(std::regex_match(first, m, kLineLayout)) << first;
    EXPECT_EQ(
        m[1].str() + "|" + m[2].str() + "|" + m[3].str() + "|" + m[4].str() + "|" + m[5].str(),
        "svc|i1|info|started|42");
    // second is all that is left, and no group of the layout matches a line feed, so a third line,
    // such as the trace record above the logger's level, would fail here.
    ASSERT_TRUE(std::regex_match(second, m, kLineLayout)) << second;
    // The message group takes every comma but the last, since the value group admits none:
    // "a,b,1e+06" splits into "a,b" and "1e+06".
    EXPECT_EQ(m[3].str() + "|" + m[4].str() + "|" + m[5].str(), "debug|a,b|1e+06");
}

// The file writer has no lock of its own; the provider's keeps each line whole.
TEST_F(FileLogTest, ThreadsLoggingThroughOneFileWriteWholeLines) {
    const std::string path = dir + "/threads.log";
    auto l = makeRef<Logger>();
    l->init("svc", "i1", kLogInfo, Ref<Object>(newFileLogProvider(path)));
    constexpr int kThreads = 4, kLines = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        // t is captured by value because the loop goes on changing it while the threads run; the
        // rest is shared by reference and outlives them through the joins below.
        threads.emplace_back([&, t] {
            // Each thread repeats a letter of its own, 'a' to 'd', so bytes of two threads mixed
            // in one message can be seen.
            const std::string message(100, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; i++)
                l->log(kLogInfo, message, Value::ofInt(i));
        });
    }
    for (std::thread& t : threads)
        t.join();
    std::istringstream in(contentOf(path));
    int lines = 0;
    for (std::string line; std::getline(in, line); lines++) {
        // getline drops the line feed that the layout asks for.
        line += '\n';
        std::smatch m;
        ASSERT_TRUE(std::regex_match(line, m, kLineLayout)) << line;
        EXPECT_EQ(m[4].str(), std::string(100, m[4].str()[0])) << line;
    }
    EXPECT_EQ(lines, kThreads * kLines);
}

TEST_F(FileLogTest, AFileThatCannotBeOpenedGivesNoProvider) {
    // A missing parent directory is not created, and a directory cannot be opened as a log file:
    // both give null, not a fault.
    EXPECT_EQ(newFileLogProvider(dir + "/missing/app.log"), nullptr);
    EXPECT_EQ(newFileLogProvider(dir), nullptr);
}

} // namespace
} // namespace orvek
