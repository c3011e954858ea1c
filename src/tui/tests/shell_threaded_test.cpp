// The road of a typed line with a real session: the line goes through the event loop and its
// outcome comes back to the panes; errors restart the loop with emptied stacks; `bye`, Ctrl+Q
// and a break while idle; a dialog still open when the screen stops; and a pipe filled by a
// timer during a long line, which must leave the screen answering keys.
#include "shell_fixture.h"

#include "kernel/collector_gate.h"
#include "kernel/cycle_collector.h"
#include "session/session_type.h"
#include "text/string_builder.h"
#include "tui/ui_protocol.h"
#include "types/member_table.h"

#include <condition_variable>
#include <mutex>

namespace orvek::tui {
namespace {

using testing::ShellRun;

// Defines the type Flood, whose method handles a source's events, and the word ms.
constexpr char kFloodType[]
    = ": flood TypedObject.newTypeDef^ >xs \"Flood\" x:.name! xs> ; flood TypedObject.makeType^ "
      ": ms Interval.millisecond swap dt::* ;";

TEST(ShellThreaded, EachLineRendersItsOutcome) {
    ShellRun shell;
    struct Case {
        std::string line;
        std::string response; // exact, or the start when startOnly
        bool startOnly;
        std::string stdoutAdded;
    } cases[] = {
        {"1 2 + $", "3\n", false, "3"},
        {"7 $ nl", "7\n", false, "7\n"},
        {"1 drop", "(ok)\n", false, ""},
        {"depth $", "0\n", false, "0"},
        {"Tui.instance^ .onSend~ nip drop Tui_ @ .onQuit~ nip drop", "(ok)\n", false, ""},
        {"foo", "Error compiling", true, ""},
        {"depth $", "0\n", false, "0"},
    };
    for (const Case& c : cases) {
        const size_t before = shell.stdoutText().size();
        const std::string got = shell.run(c.line);
        if (c.startOnly) {
            EXPECT_TRUE(got.starts_with(c.response)) << c.line << ": " << got;
            EXPECT_TRUE(got.ends_with("\n")) << got;
        } else {
            EXPECT_EQ(got, c.response) << c.line;
        }
        EXPECT_EQ(shell.stdoutText().substr(before), c.stdoutAdded) << c.line;
    }
    EXPECT_EQ(shell.history(),
        "1 2 + $\n7 $ nl\n1 drop\ndepth $\nTui.instance^ .onSend~ nip drop Tui_ @ .onQuit~ nip "
        "drop\nfoo\ndepth $\n");
    EXPECT_TRUE(shell.statusText().starts_with(" idle"));
}

TEST(ShellThreaded, ARunFaultShowsItsReportInResponseAndStdoutAndTheStackIsEmptiedAfter) {
    ShellRun shell;
    EXPECT_EQ(shell.run("5 6"), "(ok)\n");
    const size_t before = shell.stdoutText().size();
    const std::string got = shell.run(": boom 1 0 / ; boom");
    EXPECT_NE(got.find("Fatal Error:"), std::string::npos) << got;
    EXPECT_NE(got.find("divide by zero"), std::string::npos) << got;
    const std::string out = shell.stdoutText().substr(before);
    EXPECT_NE(out.find("divide by zero"), std::string::npos) << out;
    // Output before the fault comes first, with its own newline.
    EXPECT_TRUE(shell.run("\"x\" $ boom").starts_with("x\nFatal Error:"));
    EXPECT_EQ(shell.run("depth $"), "0\n");
}

// A host type whose one member gives the size of what the running line's output holds so far,
// whatever kind of text sink holds it.
class Probe final : public Object {
public:
    std::string hostTypeName() const override { return "Probe"; }
};

void heldOutputBytes(RunFrame& f, const TypeObjPair&, int32_t) {
    size_t held = 0;
    Object* out = f.rp->stdoutRef.obj.get();
    if (const auto* b = dynamic_cast<StringBuilder*>(out)) held = b->toString().size();
    if (const auto* w = dynamic_cast<LineBufferTextWriter*>(out)) held = w->toString().size();
    f.rp->dataStack.push(Value::ofInt(static_cast<int32_t>(held)));
}

// A line that prints far more than the panes show keeps no more of it than they show while it
// runs; the panes get its newest lines, as they would of the whole.
TEST(ShellThreaded, ALineHoldsOnlyTheNewestLinesOfItsOutput) {
    const TypeReg types[] = {newTypeReg<Probe>("Probe", [](Type& t) {
        static constexpr MemberRow kRows[] = {classMethodRow("held", heldOutputBytes)};
        registerMembers(t, kRows);
    })};
    ShellRun shell(types);
    const std::string got
        = shell.run(": flood 0 begin 1 + \"line \" $ dup $ nl dup 100000 == until "
                    "drop ; flood \"held \" $ Probe.held^ $ nl");
    const size_t held = got.rfind("held ");
    ASSERT_NE(held, std::string::npos) << got;
    EXPECT_LT(std::stoi(got.substr(held + 5)), 4096) << got.substr(held);
    EXPECT_TRUE(got.starts_with("line 99842\n")) << got.substr(0, 200);
    EXPECT_TRUE(got.ends_with("line 100000\nheld " + got.substr(held + 5)));
    EXPECT_EQ(shell.stdoutText(), got);
}

// A long line of output reaches the panes whole, ended by the line's own line feed or by the
// one the response adds. (Lines of 16 MiB pass the same buffers in long_lines_test.cpp; here
// each wait for the response would copy them many times over.)
TEST(ShellThreaded, ALongLineOfOutputReachesThePanesWhole) {
    ShellRun shell;
    for (const int n : {(64 << 10) - 1, (64 << 10) + 1, 1 << 20}) {
        const std::string repeat = " " + std::to_string(n) + " str::repeat $";
        const std::string got = shell.run("\"x\"" + repeat + " nl \"y\"" + repeat);
        const std::string want = std::string(n, 'x') + "\n" + std::string(n, 'y');
        EXPECT_TRUE(got == want + "\n") << n << ": " << got.size() << " bytes";
        EXPECT_TRUE(shell.stdoutText().ends_with(want)) << n;
    }
}

// A member of a host type that raises at the top level of the line (here a field dialog asked
// for with no fields) is a run fault like one inside a word: the output before it and the
// whole report, in Response and in the Stdout buffer.
TEST(ShellThreaded, AHostMemberFaultAtTheTopLevelShowsTheOutputAndTheWholeReport) {
    ShellRun shell;
    const size_t before = shell.stdoutText().size();
    const std::string got
        = shell.run("\"x\" $ nl Dialog.newFieldDialogParams^ Dialog.showFieldDialog^");
    EXPECT_TRUE(got.starts_with("x\nFatal Error:")) << got;
    EXPECT_NE(got.find("fields count 0"), std::string::npos) << got;
    const std::string out = shell.stdoutText().substr(before);
    EXPECT_TRUE(out.starts_with("x\nFatal Error:")) << out;
    EXPECT_NE(out.find("fields count 0"), std::string::npos) << out;
    EXPECT_EQ(shell.run("depth $"), "0\n");
}

TEST(ShellThreaded, ByeQuitsAfterItsLineIsShownEvenWhenTheLineFailed) {
    {
        ShellRun shell;
        shell.line("\"last\" $ bye");
        ASSERT_TRUE(ShellRun::waitFor([&] { return shell.backend().started() == false; }));
        shell.quit();
        EXPECT_EQ(shell.error(), nullptr);
        EXPECT_EQ(shell.ui().responseWriter()->toString(), "last\n");
    }
    {
        ShellRun shell;
        shell.line("bye nosuchword");
        ASSERT_TRUE(ShellRun::waitFor([&] { return shell.backend().started() == false; }));
        shell.quit();
        EXPECT_TRUE(shell.ui().responseWriter()->toString().starts_with("Error compiling"));
    }
}

// Send events made elsewhere: the line loses its trailing line ends, and an event without a
// String first parameter is dropped without output.
TEST(ShellThreaded, OnSendTakesOnlyAStringLineWithoutItsLineEnds) {
    ShellRun shell;
    Ref<EventLoop> loop(&shell.session().sess->eventLoop(0));
    MintEventFn send(loop, newMethodRef(Value::ofObject(&Tui::instance()), "onSend"), 0);
    send(Value(), {Value::ofInt(5)});
    send(Value(), {});
    send(Value(), {Value::ofStr("4 $\r\n")});
    ASSERT_TRUE(ShellRun::waitFor([&] { return shell.response() == "4\n"; })) << shell.response();
    EXPECT_EQ(shell.history(), "4 $\n");
    EXPECT_EQ(shell.run("depth $"), "0\n");
}

// An idle shell: the loop's thread, the outbox, the standing poller and the screen all wait in
// ways a collection counts as stopped, so the cycle a line left is freed while the shell lives.
TEST(ShellThreaded, ACollectionFreesTheCycleALineLeftWhileTheShellIsIdle) {
    ShellRun shell;
    EXPECT_EQ(shell.run("List.new^ dup >ys y:.append^ ydrop"), "(ok)\n");
    const uint64_t freedBefore = CycleCollector::stats().freed;
    EXPECT_GE(CycleCollector::collect(), 1);
    EXPECT_GE(CycleCollector::stats().freed - freedBefore, 1u);
    EXPECT_EQ(shell.run("1 $"), "1\n");
}

// The loop keeps its pipe on X: what a line leaves there goes with the line, ended well or by a
// fault, and the next line is served as ever.
TEST(ShellThreaded, WhatALineLeavesOnXGoesWithIt) {
    ShellRun shell;
    for (const char* line : {"5 >xs", "\"a\" >xs 6 >xs", "7 >xs 1 0 /"}) {
        shell.run(line);
        EXPECT_EQ(shell.run("1 $"), "1\n") << line;
    }
    EXPECT_EQ(shell.stdoutText().find("pipe>: want"), std::string::npos) << shell.stdoutText();
}

TEST(ShellThreaded, InitNeedsASession) {
    EXPECT_EQ(init(nullptr)->text(), "orvektui.Init: nil session");
    const ApiSession none;
    EXPECT_EQ(init(&none)->text(), "orvektui.Init: nil session");
}

TEST(ShellThreaded, ABreakWhileIdleLeavesTheLoopServing) {
    ShellRun shell;
    shell.backend().injectBytes("\x02");
    EXPECT_EQ(shell.run("1 $"), "1\n");
    shell.backend().injectBytes("\x02\x02");
    EXPECT_EQ(shell.run("2 $"), "2\n");
}

TEST(ShellThreaded, ABreakEndsALongLineAndAnFKeyIsLatched) {
    ShellRun shell;
    shell.line(": spin 0 1000000000 range foreach /foreach ; spin");
    ASSERT_TRUE(ShellRun::waitFor([&] { return shell.ui().busy(); }));
    // Keys typed while busy go nowhere.
    shell.backend().injectBytes("9");
    // One Ctrl+B ends the line, also when it lands before the loop has begun to run it.
    shell.backend().injectBytes("\x02");
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.ui().busy(); }));
    EXPECT_EQ(shell.onScreen<std::string>([&] { return shell.ui().prompt().text(); }), "");
    shell.backend().injectBytes("\x1b[15~"); // F5
    EXPECT_EQ(shell.run("EventEscFn.escFn?^ drop $"), "5\n");
}

// The interrupt watcher's break (from its own thread) while the loop still serves a timer's
// handler and the sent line waits behind it: the line ends as it begins, the handler is left.
TEST(ShellThreaded, ABreakOnALineWaitingBehindAHandlerEndsThatLine) {
    ShellRun shell;
    EXPECT_EQ(shell.run(kFloodType), "(ok)\n");
    EXPECT_EQ(shell.run(": Flood#tick 500 delayMs \"tick\" $ ;"), "(ok)\n");
    EXPECT_EQ(
        shell.run("Flood.new^ .tick~ nip EventTimer.new^ >xs 1 ms x:.eventAfter^ xdrop"), "(ok)\n");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shell.line(": spin 0 1000000000 range foreach /foreach ; spin");
    ASSERT_TRUE(ShellRun::waitFor([&] { return shell.ui().busy(); }));
    std::thread([&] { shell.ui().breakLine(); }).join();
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.ui().busy(); }, 10));
    EXPECT_EQ(shell.run("3 $"), "3\n");
}

TEST(ShellThreaded, QuitWhileALineRunsWaitsForTheLineAndEnds) {
    ShellRun shell;
    shell.line("300 delayMs \"done\" $");
    ASSERT_TRUE(ShellRun::waitFor([&] { return shell.ui().busy(); }));
    shell.backend().injectBytes("\x11\x11");
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.backend().started(); }));
    shell.quit();
    EXPECT_EQ(shell.ui().responseWriter()->toString(), "done\n");
}

// The second Quit gives a line that never ends a grace, then stops the screen; the stop of the
// event-loop thread ends the line, and the shell's run returns without an error.
TEST(ShellThreaded, QuitTwiceEndsALineThatNeverEnds) {
    ShellRun shell;
    shell.line(": spin begin again ; spin");
    ASSERT_TRUE(ShellRun::waitFor([&] { return shell.ui().busy(); }));
    shell.backend().injectBytes("\x11\x11");
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.backend().started(); }));
    shell.quit();
    EXPECT_EQ(shell.error(), nullptr);
    EXPECT_TRUE(shell.ui().loopHasEnded());
}

// Quit twice while a ticker fills the pipe that the running line keeps anyone from emptying:
// no post on the way out may wait for room, so the run returns within the shutdown's bounded
// wait, whatever the line does.
TEST(ShellThreaded, QuitTwiceWhileATickerFillsThePipeEndsEachKindOfLine) {
    const char* const lines[] = {
        ": spin begin again ; spin",
        ": spam begin \"spam\" $ nl again ; spam",
        "60000 delayMs",
    };
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        ShellRun shell;
        EXPECT_EQ(shell.run(kFloodType), "(ok)\n");
        EXPECT_EQ(shell.run(": Flood#tick ;"), "(ok)\n");
        const Ref<Pipe> pipe = shell.session().sess->eventLoop(0).pipe;
        shell.line(
            std::string("Flood.new^ .tick~ nip EventTicker.new^ >xs 1 ms x:.eventEvery^ xdrop ")
            + line);
        ASSERT_TRUE(ShellRun::waitFor([&] { return pipe->len() == pipe->cap(); }));
        shell.backend().injectBytes("\x11\x11");
        ASSERT_TRUE(shell.returnsWithin(60));
        EXPECT_EQ(shell.error(), nullptr);
        EXPECT_TRUE(shell.ui().loopHasEnded());
    }
}

// A gate that a line waits at (Gate.wait^) until the test opens it, so that the line runs
// for as long as the test needs and no longer. Its state outlives every test; a new gate starts
// shut, and one going out of scope opens, so that a failed test leaves no line waiting for good.
class Gate {
public:
    Gate() {
        std::lock_guard lock(mu_);
        open_ = false;
        waiting_ = false;
    }
    ~Gate() {
        {
            std::lock_guard lock(mu_);
            open_ = true;
        }
        cv_.notify_all();
    }
    Gate(const Gate&) = delete;
    Gate& operator=(const Gate&) = delete;

    static bool lineWaits() {
        std::lock_guard lock(mu_);
        return waiting_;
    }
    static void pass(RunFrame&, const TypeObjPair&, int32_t) {
        const StoppedWait stopped;
        std::unique_lock lock(mu_);
        waiting_ = true;
        cv_.wait(lock, [] { return open_; });
        waiting_ = false;
    }

private:
    static inline std::mutex mu_;
    static inline std::condition_variable cv_;
    static inline bool open_ = false;
    static inline bool waiting_ = false;
};

class GateType final : public Object {
public:
    std::string hostTypeName() const override { return "Gate"; }
};

// A ticker fills the loop's 128-slot pipe while a line runs, and the line waits for the screen
// at its end: a key that posts must not hold the screen thread on the full pipe.
TEST(ShellThreaded, ATimerFloodDuringALongLineLeavesEnterAndQuitAnswered) {
    const TypeReg types[] = {newTypeReg<GateType>("Gate", [](Type& t) {
        static constexpr MemberRow kRows[] = {classMethodRow("wait", Gate::pass)};
        registerMembers(t, kRows);
    })};
    ShellRun shell(types);
    const Ref<Pipe> pipe = shell.session().sess->eventLoop(0).pipe;
    // Sends the line, and once it waits at the gate with the pipe full types the keys. The
    // screen answers while the loop is busy and the pipe full: the updates are run after the
    // keys, which came first. Then the gate opens.
    const auto keysWhileFull = [&](const std::string& line, const std::string& keys) {
        Gate gate;
        shell.line(line + " Gate.wait^");
        ASSERT_TRUE(
            ShellRun::waitFor([&] { return Gate::lineWaits() && pipe->len() == pipe->cap(); }));
        shell.backend().injectBytes(keys);
        for (int i = 0; i < 5; i++)
            EXPECT_TRUE(shell.ui().app().runOnScreen([] {}));
        EXPECT_TRUE(shell.ui().busy());
        EXPECT_TRUE(shell.backend().started());
    };
    EXPECT_EQ(shell.run(kFloodType), "(ok)\n");
    EXPECT_EQ(shell.run(": Flood#tick ;"), "(ok)\n");
    keysWhileFull(
        "Flood.new^ .tick~ nip EventTicker.new^ >xs 1 ms x:.eventEvery^ xdrop", "\r\x1b[15~");
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.ui().busy(); }));
    // The next line waits its turn behind the ticks.
    EXPECT_EQ(shell.run("3 $"), "3\n");
    // Quit waits for room, and then for the line.
    keysWhileFull("\"slow\" $", "\x11");
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.backend().started(); }));
    shell.quit();
    EXPECT_EQ(shell.error(), nullptr);
    EXPECT_TRUE(shell.ui().responseWriter()->toString().ends_with("slow\n"));
}

// The quit that `bye` asks for is posted on the loop's own thread, which must not wait for room
// that only it could make.
TEST(ShellThreaded, ByeQuitsWhileTimersFillThePipe) {
    ShellRun shell;
    EXPECT_EQ(shell.run(kFloodType), "(ok)\n");
    EXPECT_EQ(shell.run(": Flood#tick ;"), "(ok)\n");
    shell.line(
        "Flood.new^ .tick~ nip EventTicker.new^ >xs 1 ms x:.eventEvery^ xdrop 400 delayMs bye");
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.backend().started(); }));
    shell.quit();
    EXPECT_EQ(shell.error(), nullptr);
}

// Once tuiRoot has returned nothing serves Quit any more: the screen stops itself.
TEST(ShellThreaded, QuitAfterTheEventLoopEndedStopsTheScreenItself) {
    ShellRun shell;
    EXPECT_EQ(shell.run("EventLoop.inst.close^"), "(ok)\n");
    ASSERT_TRUE(ShellRun::waitFor([&] { return shell.ui().loopHasEnded(); }));
    shell.backend().injectBytes("\x11");
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.backend().started(); }));
    shell.quit();
    EXPECT_EQ(shell.error(), nullptr);
}

TEST(ShellThreaded, ADialogOpenWhenTheScreenStopsIsAnsweredWithUiStopped) {
    ShellRun shell;
    UiResponsePtr got;
    std::thread raiser(
        [&] { got = UiProtocol::instance().raise(UiCmd::Prompt, makeRef<DynamicObject>()); });
    ASSERT_TRUE(ShellRun::waitFor([] { return UiProtocol::instance().inFlight(); }));
    // Stopped from outside: Ctrl+Q would answer the dialog with Cancel first.
    shell.ui().app().stop();
    ASSERT_TRUE(ShellRun::waitFor([&] { return !shell.backend().started(); }));
    shell.quit();
    raiser.join();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, UiStatus::Error);
    EXPECT_EQ(got->err, kUiStoppedText);
    // Raised after the stop, a dialog is answered at once.
    UiResponsePtr late = UiProtocol::instance().raise(UiCmd::Prompt, makeRef<DynamicObject>());
    EXPECT_EQ(late->status, UiStatus::Error);
}

TEST(ShellThreaded, AFaultOfAnotherHandlerReachesTheResponsePaneThroughTheHook) {
    ShellRun shell;
    EXPECT_EQ(shell.run(kFloodType), "(ok)\n");
    EXPECT_EQ(shell.run(": Flood#ring 1 0 / ;"), "(ok)\n");
    shell.run("Flood.new^ .ring~ nip EventTimer.new^ >xs 10 ms x:.eventAfter^ xdrop");
    ASSERT_TRUE(ShellRun::waitFor(
        [&] { return shell.response().find("divide by zero") != std::string::npos; }));
    EXPECT_NE(shell.stdoutText().find("divide by zero"), std::string::npos);
    EXPECT_FALSE(shell.ui().busy());
}

} // namespace
} // namespace orvek::tui
