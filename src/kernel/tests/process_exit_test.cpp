// The exit hooks: the last added runs first, a withdrawn one never, each at most once however
// many ways out are taken, and `exit` itself runs them. Each case ends a process of its own.
#include "kernel/process_exit.h"
#include "kernel/tests/emulation.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace orvek {
namespace {

void say(const char* text) {
    std::fputs(text, stderr);
    std::fflush(stderr);
}

TEST(ProcessExit, HooksRunLastAddedFirstOnceAndWithdrawnNever) {
    GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
    EXPECT_EXIT(
        {
            addAtExit([] { say("first "); });
            const AtExitId second = addAtExit([] { say("second "); });
            addAtExit([] { say("third "); });
            // A hook that ends the process does not run the hooks again.
            addAtExit([] { runAtExitHooks(); });
            removeAtExit(second);
            removeAtExit(second);
            if (pendingAtExitHooks() != 3) say("count ");
            runAtExitHooks();
            runAtExitHooks();
            addAtExit([] { say("too late "); });
            std::_Exit(pendingAtExitHooks() == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "^third first $");
}

TEST(ProcessExit, ExitRunsTheHooksAndAFailingHookStopsNoOther) {
    GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
    EXPECT_EXIT(
        {
            addAtExit([] { say("released"); });
            addAtExit([] { throw 1; });
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^released$");
}

} // namespace
} // namespace orvek
