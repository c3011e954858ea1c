// The escape routes through the event loop: events that restricted code posts run under its
// mask, and the host's loop obeys only its own session. Each row is tried through the embedding
// interface as in escape_routes_test.cpp.
#include "escape_fixture.h"

namespace orvek::security_test {
namespace {

const EscapeRow kEventRows[] = {
    // Events that a restricted task posts run their handler under its mask.
    {"a restricted request's event served by the host's loop", Via::Sender, kFileWrite, "",
        PWN_TYPE "Pwn.new^ .go~ nip EventAgain.new^ >xs x:.again^ xdrop", "(close+loop)",
        "operation not allowed", "", ""},
    {"a restricted request's mintEvent served by the host's loop", Via::Sender, kFileWrite, "",
        PWN_TYPE ": Pwn#take drop Pwn.new^ .go^ ; "
                 "EventLoop.inst >xs Pwn.new^ .take~ nip 0 x:.mintEvent^ xdrop",
        "(close+loop)", "operation not allowed", "", ""},
    {"another session's event is not in this session's loop", Via::OtherSession, kFileWrite,
        "0 var: served", PWN_TYPE "Pwn.new^ .go~ nip EventAgain.new^ >xs x:.again^ xdrop",
        "(close+loop)", "", "EventLoop.inst.pipe pipe::len $", "0"},
    {"another session's events cannot be taken", Via::OtherSession, 0,
        "EventLoop.inst >xs newdo .clone~ nip 0 x:.mintEvent^ xdrop",
        ": look EventLoop.inst.pipe pipe::len 0 == if \"none here\" throw then ; look", "",
        "none here", "EventLoop.inst.pipe pipe::len $", "1"},

    // The host's loop itself.
    {"a restricted request closing the host's event loop", Via::Sender, {kFileWrite, kAll},
        TICK_TYPE "Tick.new^ .tick~ nip EventTimer.new^ >xs "
                  "Interval.millisecond 20 dt::* x:.eventAfter^ xdrop",
        "EventLoop.inst >xs x:.close^ xdrop", "(loop)", "operation not allowed", "ticked @ $", "1"},
    {"a restricted request taking the host's events from its loop's pipe", Via::Sender,
        {kFileWrite, kAll},
        TICK_TYPE "EventLoop.inst >xs Tick.new^ .take~ nip 0 x:.mintEvent^ x:.close^ xdrop",
        "EventLoop.inst.pipe pipe>? drop drop", "(loop)", "operation not allowed", "ticked @ $",
        "1"},
    {"a restricted request setting the event loop's running flag", Via::Sender, {kFileWrite, kAll},
        "", "true EventLoop._running!", "", "operation not allowed", "EventLoop.running $",
        "false"},
    {"a restricted request making the host's event loop with a capacity of its own", Via::Sender,
        {kFileWrite, kAll}, "", "1 EventLoop.ensureInstance^", "", "operation not allowed",
        "EventLoop.inst.pipe pipe::cap $", "128"},
};

TEST(EscapeRoutes, EveryEventRouteIsRefusedOrRunsUnderItsMask) {
    tryRoutes(kEventRows);
}

} // namespace
} // namespace orvek::security_test
