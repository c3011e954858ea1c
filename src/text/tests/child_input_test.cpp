// Child programs fed a standard-input text: the program reads it all while its output is
// gathered (a text larger than any pipe's buffer too), a program that stops reading early ends
// the input there without harm to this process, and no input is /dev/null as before.
#include "text/child_process.h"

#include <gtest/gtest.h>

#include <string>

namespace orvek {
namespace {

TEST(ChildInput, TheProgramReadsTheTextWhileItsOutputIsGathered) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string input;
        std::string output;
    };
    const std::string big(3 << 20, 'x');
    const Case kCases[] = {
        {"echoed back", {"-c", "cat"}, "line one\nline two", "line one\nline two"},
        {"larger than a pipe, echoed while written", {"-c", "cat | wc -c"}, big,
            std::to_string(big.size()) + "\n"},
        {"the program stops reading after one line", {"-c", "head -n 1"}, "first\n" + big,
            "first\n"},
        {"the program never reads", {"-c", "printf done"}, big, "done"},
        {"no input reads as empty", {"-c", "wc -c"}, "", "0\n"},
    };
    for (const Case& c : kCases) {
        ExecContext ctx(30);
        ChildResult r = runSysExecWithInput(ctx, "sh", c.args, c.input);
        EXPECT_EQ(r.error, nullptr) << c.name << ": " << r.error->text();
        EXPECT_EQ(r.code, 0) << c.name;
        // wc pads its count on some systems.
        std::string out = r.output;
        out.erase(0, out.find_first_not_of(' '));
        EXPECT_EQ(out, c.output) << c.name;
    }
}

} // namespace
} // namespace orvek
