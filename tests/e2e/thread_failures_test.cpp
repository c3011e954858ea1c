// Threads of the program that run out of memory, and exits whose steps never end: the program
// built to refuse allocations on the threads a setting names, and the program with an exit hook
// that waits for ever. Whoever waits on the failed work is told, or the work is done late, and
// the process always ends.
#include "e2e_support.h"

#include <gtest/gtest.h>

namespace orvek::e2e {
namespace {

// Each case refuses every nth allocation on the threads of one kind, so the work there fails
// where it allocates, its recovery included. The program must end well within the hard limit,
// with the failure told (status 1, "out of memory" on standard error) or the work done in the
// end; a case that hangs is killed at the limit and fails. Work that is done again after a
// refusal needs fewer than n allocations per try, or every try would meet one.
TEST(ThreadFailures, AThreadThatRunsOutOfMemoryLeavesNoWaiterBehind) {
    const std::string ms = ": ms Interval.millisecond swap dt::* ;\n";
    const std::string toy = ": toy TypedObject.newTypeDef^ >xs \"Toy\" x:.name! xs> ;\n"
                            "toy TypedObject.makeType^\n";
    struct Case {
        const char* name;
        // Every how many allocations one is refused, and on the threads whose names begin so.
        std::string refuse;
        std::string script;
        // What standard output or error holds, and the status.
        std::string seen;
        int status;
    };
    const Case kCases[] = {
        {"a pip whose parent waits on its pipe", "2:work",
            ": work >xs 1 100000 range foreach List.new^ drop /foreach 1 x:.out >pipe "
            "xdrop ;\n"
            ": run Pip.newPipParams^ >xs 0 pipe::new x:.out! x:peek spawn: work x:.out pipe> $ "
            "xdrop ;\nrun\n\"after\" $\n",
            "out of memory", 1},
        {"the session's worker, which the start-up sends to", "3:session", "\"ran\" $\n",
            "out of memory", 1},
        {"a timer pipe, read after each arming", "2:timer",
            ms
                + "Pipe.newTimer^ var: t\n: fire 1 ms t @ pipe::timerAfter t @ pipe> drop ;\n"
                  ": fires 1 20 range foreach fire /foreach \"fired\" $ ;\nfires\n",
            "fired", 0},
        {"a ticker pipe, read tick after tick", "2:ticker",
            ms
                + ": ticks Pipe.newTicker^ >xs 1 ms x:peek pipe::tickerStart\n"
                  "1 20 range foreach x:peek pipe> drop /foreach x:peek pipe::tickerStop xdrop\n"
                  "\"ticked\" $ ;\nticks\n",
            "ticked", 0},
        {"an event timer that the event loop's handler arms again", "5:EventTimer",
            toy + ms
                + "0 var: n  null var: tm\n"
                  ": Toy#ring n @ 1 + dup n ! 20 < if 1 ms tm @ >xs x:.eventAfter^ xdrop else "
                  "\"rang\" $ EventLoop.inst >xs x:.close^ xdrop then ;\n"
                  "Toy.new^ .ring~ nip EventTimer.new^ tm !\n"
                  "1 ms tm @ >xs x:.eventAfter^ xdrop\nguiRoot\n",
            "rang", 0},
        {"a child program whose end the event loop waits for", "17:EventSys",
            toy
                + ": Toy#onExec drop drop drop \"ended\" $ EventLoop.inst >xs x:.close^ xdrop ;\n"
                  "\"sh\" ( \"-c\" \"printf hi; exit 3\" s) 5 Toy.new^ .onExec~ nip "
                  "EventSysExec.new^ drop\nguiRoot\n",
            "ended", 0},
    };
    for (const Case& c : kCases) {
        Launch l = piped({}, c.script);
        l.program = ORVEK_FAILALLOC_BIN;
        l.env = {{"ORVEK_FAIL_ALLOC", c.refuse}};
        const Result r = runProgram(l);
        EXPECT_FALSE(r.timedOut) << c.name << "\n" << r.out << "\n" << r.err;
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.out << "\n" << r.err;
        EXPECT_NE((r.out + r.err).find(c.seen), std::string::npos) << c.name << "\n"
                                                                   << r.out << "\n"
                                                                   << r.err;
    }
}

// The program with an exit hook that never returns (ORVEK_STUCKEXIT_BIN): every way out ends
// it all the same once the exit steps had their time, with the status and notice of that way
// out and a line that says the steps were cut short.
TEST(ThreadFailures, AnExitHookThatNeverReturnsCannotKeepTheProcessAlive) {
    const std::string loop = ": spin 0 1000000000 range foreach /foreach ;\n\"start\\n\" $ spin\n";
    const std::string kCut = "exit: the exit steps did not end within 3 s\n";
    struct Case {
        const char* name;
        std::string input;
        std::vector<SignalStep> signals;
        std::string out;
    };
    const Case kCases[] = {
        {"a terminate signal", loop, {{"start", 0, SIGTERM}},
            "start\n\nReceived SIGTERM - exiting\n"},
        {"two interrupts", loop, {{"start", 0, SIGINT}, {"", 100, SIGINT}},
            "start\n\nDouble Ctrl+C detected - forcing shutdown...\n"},
        {"the end of the script", "\"done\" $\n", {}, "done"},
    };
    for (const Case& c : kCases) {
        Launch l = piped({}, c.input);
        l.program = ORVEK_STUCKEXIT_BIN;
        l.signals = c.signals;
        const Clock::time_point t0 = Clock::now();
        const Result r = runProgram(l);
        const int64_t endMs = msSince(t0);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, kCut) << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
        // A hang guard with room for a loaded machine, not a measure of speed.
        if (!r.signalTimes.empty()) {
            EXPECT_LT(endMs - r.signalTimes.front(), 15000) << c.name;
        }
    }
}

} // namespace
} // namespace orvek::e2e
