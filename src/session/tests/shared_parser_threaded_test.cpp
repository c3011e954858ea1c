// Every pip's run provider starts with the process's parser over standard input, so two pips
// that read tokens or take the documentation comment reach one parser at once. Such a program
// is wrong, but it ends with the tokens taken in some order or with a fault naming the parser,
// never with a corrupted heap or a data race.
#include "session/tests/pip_session_fixture.h"

#include <cstdio>
#include <fcntl.h>
#include <ostream>
#include <string>
#include <unistd.h>

namespace orvek {
namespace {

constexpr int kParserChanges = 20000;

struct SharedParserCase {
    const char* name;
    // As in testing::twoPipsChanging; the object is unused.
    const char* change;
    // The fault a run may end with instead, when two pips meet in one step; empty where the
    // parser takes its guard.
    const char* fault = "";
};

std::ostream& operator<<(std::ostream& os, const SharedParserCase& c) {
    return os << c.name;
}

class SharedParserThreaded
    : public testing::PipSession<::testing::TestWithParam<SharedParserCase>> {
protected:
    // Standard input holds lines of tokens and comments, more than both pips take.
    void SetUp() override {
        std::string text;
        for (int i = 0; i < 2 * kParserChanges; i++)
            text += std::to_string(i) + " \"a text\" // a comment " + std::to_string(i) + "\n";
        char path[] = "/tmp/orvek-parser-input-XXXXXX";
        const int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        ASSERT_EQ(dup2(fd, STDIN_FILENO), STDIN_FILENO);
        close(fd);
        std::remove(path);
        PipSession::SetUp();
    }
};

TEST_P(SharedParserThreaded, TwoPipsReadingTheProcessParserTakeTurnsOrFault) {
    const SharedParserCase& c = GetParam();
    const std::string source
        = testing::twoPipsChanging(kParserChanges, "0", c.change, " drop \"done\"");
    const std::string out = run(source);
    if (*c.fault != '\0' && out.find(c.fault) != std::string::npos) return;
    EXPECT_EQ(out, "done") << source;
}

// One token from the pip's parser, whose end of input is a lone 0.
#define ORVEK_TAKE_TOKEN "getNextToken dup 0 == nif drop then drop"

INSTANTIATE_TEST_SUITE_P(Kinds, SharedParserThreaded,
    ::testing::Values(SharedParserCase {"Tokens", ORVEK_TAKE_TOKEN,
                          "Parser: one parser read by two pips at once"},
        SharedParserCase {"LastComment", "Counter.getClearLastComment^ drop"},
        SharedParserCase {"TokensAndLastComment",
            ORVEK_TAKE_TOKEN " Counter.getClearLastComment^ drop",
            "Parser: one parser read by two pips at once"}),
    [](const ::testing::TestParamInfo<SharedParserCase>& c) { return std::string(c.param.name); });

#undef ORVEK_TAKE_TOKEN

} // namespace
} // namespace orvek
