// The escape routes through the event loop: work that restricted code schedules runs under its
// mask, and the host's sources, loop and events obey only code holding no bit their maker
// lacked. Each row is tried through the embedding interface as in escape_routes_test.cpp.
#include "escape_fixture.h"

namespace orvek::security_test {
namespace {

// The Tick type, `src`, and a backstop: a host timer that closes the loop after ten seconds,
// so that a route which silences the host's own source ends its row with the probe failing
// instead of a loop that never ends. Where the route is refused the row ends long before.
#define TICK_SRC                                                                                   \
    TICK_TYPE ": Tick#late EventLoop.inst.close^ ; null var: src Tick.new^ .late~ nip "            \
              "EventTimer.new^ >xs Interval.second 10 dt::* x:.eventAfter^ xdrop "
// Builds the host's timer that a row then attacks. `.tick~` leaves the object and a reference to
// its method, `nip` drops the object, and `EventTimer.new^` takes the reference as its handler.
// The timer is kept twice: `dup src !` stores it where the attempt can fetch it with `src @`, and
// `>xs` leaves it on the x stack for the setup's next words. It is not armed yet, so a row goes on
// with an interval and `x:.eventAfter^`, then `xdrop` to balance the `>xs`. TICK_SRC has to come
// first, because it declares both the Tick type and `src`.
#define TICK_TIMER "Tick.new^ .tick~ nip EventTimer.new^ dup src ! >xs "
// Leaves an interval of 300 times one millisecond on the data stack, as the argument of the
// `x:.eventAfter^` or `x:.eventEvery^` that follows. The length is a balance. The source should
// still be waiting when the attempt reaches it, since stopping a timer whose event is already
// queued would prove nothing. It must also fire well before the ten-second backstop in TICK_SRC,
// or the loop would close with `ticked` unset. The trailing space matters, as in the other macros:
// adjacent literals are joined as they stand, and without it two script words would run together.
#define IN_300MS "Interval.millisecond 300 dt::* "

// The module both sessions import, whose variables carry the victim's loop, source or reference
// to the other session.
#define SHARED_MODULE "null var: shared null var: ref"
// The opening of an attempt made from the other session: it imports the module, reads what the
// victim's setup stored in `shared`, and puts that on the x stack, so the attempt ends with
// `xdrop`. The doubled backslash is one backslash in the script. The setup must have stored its
// loop or source first, because SHARED_MODULE starts both variables as null. The import is itself
// part of the attempt, so a mask that refused it would end the try before the route was reached;
// these rows therefore pair kFileWrite with kAllButImport where others use kAll.
#define ATTACH_SHARED IMPORT_ESCM "escm\\shared @ >xs "

// A row gives its title, who attempts, one mask or a pair, the host's setup, the attempt, how the
// loop is then driven, the refusal text, a probe and the probe's output; rows that share a module
// add its source last. The probe matters as much as the refusal. For the stopped timer, the setup
// arms 300 ms, `x:.stop^` is refused, the loop runs, and `ticked @ $` must print 1, showing that
// the timer still fired. The drive must match the handler: `Tick#done` closes the loop itself and
// uses "(loop)", while `Tick#key` does not and uses "(key+close+loop)".
const EscapeRow kEventRows[] = {
    // Events that a restricted task posts run their handler under its mask.
    {"a restricted request's event served by the host's loop", Via::Sender, kFileWrite, "",
        PWN_TYPE "Pwn.new^ .go~ nip EventAgain.new^ >xs x:.again^ xdrop", "(close+loop)",
        "operation not allowed", "", ""},
    {"a restricted request's mintEvent served by the host's loop", Via::Sender, kFileWrite, "",
        PWN_TYPE ": Pwn#take drop Pwn.new^ .go^ ; "
                 "EventLoop.inst >xs Pwn.new^ .take~ nip 0 x:.mintEvent^ xdrop",
        "(close+loop)", "operation not allowed", "", ""},
    {"the host's method reference posted by a restricted request's mintEvent", Via::Sender,
        {kFileWrite, kAll}, PWN_REFS, "EventLoop.inst >xs refW @ 0 x:.mintEvent^ xdrop",
        "(close+loop)", "operation not allowed", "", ""},
    {"the host's method reference given to a restricted request's own timer", Via::Sender,
        {kFileWrite, kAll}, PWN_REFS, "refG @ EventTimer.new^ >xs DateTime.now^ x:.eventAt^ xdrop",
        "(close+loop)", "operation not allowed", "", ""},
    {"the host's method reference posted again by a restricted request's handler", Via::Sender,
        {kFileWrite, kAll}, PWN_REFS,
        ": mineType TypedObject.newTypeDef^ >xs \"Mine\" x:.name! xs> ; mineType "
        "TypedObject.makeType^ : Mine#relay drop EventLoop.inst >xs refW @ 0 x:.mintEvent^ xdrop ; "
        "EventLoop.inst >xs Mine.new^ .relay~ nip 0 x:.mintEvent^ xdrop",
        "(close+loop)", "", "EventLoop.inst.pipe pipe> dup .handler nip ^", ""},
    {"a pip that a restricted request's handler starts, closing the host's loop", Via::Sender,
        kFileWrite, TICK_SRC TICK_TIMER IN_300MS "x:.eventAfter^ xdrop",
        ": mineType TypedObject.newTypeDef^ >xs \"Mine\" x:.name! xs> ; mineType "
        "TypedObject.makeType^ : shut >xs 1 x:.done >pipe xdrop EventLoop.inst.close^ ; "
        ": Mine#spawn drop Pip.newPipParams^ >xs 0 pipe::new x:.done! x:peek spawn: shut "
        "x:.done pipe> drop xdrop ; "
        "EventLoop.inst >xs Mine.new^ .spawn~ nip 0 x:.mintEvent^ xdrop",
        "(loop)", "operation not allowed", "ticked @ $", "1"},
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

    // The host's clock sources: armed ones still fire when the host meant them to, unarmed ones
    // stay so.
    {"the host's armed timer stopped by a restricted request", Via::Sender, {kFileWrite, kAll},
        TICK_SRC TICK_TIMER IN_300MS "x:.eventAfter^ xdrop", "src @ >xs x:.stop^ xdrop", "(loop)",
        "operation not allowed", "ticked @ $", "1"},
    {"the host's armed timer closed by a restricted request", Via::Sender, {kFileWrite, kAll},
        TICK_SRC TICK_TIMER IN_300MS "x:.eventAfter^ xdrop", "src @ >xs x:.close^ xdrop", "(loop)",
        "operation not allowed", "ticked @ $", "1"},
    {"the host's armed timer put off by a restricted request", Via::Sender, {kFileWrite, kAll},
        TICK_SRC TICK_TIMER IN_300MS "x:.eventAfter^ xdrop",
        "src @ >xs Interval.second 60 dt::* x:.eventAfter^ xdrop", "(loop)",
        "operation not allowed", "ticked @ $", "1"},
    {"the host's ticker stopped by a restricted request", Via::Sender, {kFileWrite, kAll},
        TICK_SRC "Tick.new^ .tick~ nip EventTicker.new^ dup src ! >xs " IN_300MS
                 "x:.eventEvery^ xdrop",
        "src @ >xs x:.stop^ xdrop", "(loop)", "operation not allowed", "ticked @ $", "1"},
    {"the host's ticker closed by a restricted request", Via::Sender, {kFileWrite, kAll},
        TICK_SRC "Tick.new^ .tick~ nip EventTicker.new^ dup src ! >xs " IN_300MS
                 "x:.eventEvery^ xdrop",
        "src @ >xs x:.close^ xdrop", "(loop)", "operation not allowed", "ticked @ $", "1"},
    {"the host's unarmed timer armed by a restricted request for now", Via::Sender,
        {kFileWrite, kAll}, PWN_REFS "refG @ EventTimer.new^ src !",
        "src @ >xs DateTime.now^ x:.eventAt^ xdrop", "(close+loop)", "operation not allowed", "",
        ""},
    {"the host's unarmed timer armed by a restricted request", Via::Sender, {kFileWrite, kAll},
        PWN_REFS "refG @ EventTimer.new^ src !",
        "src @ >xs Interval.millisecond 1 dt::* x:.eventAfter^ xdrop", "(close+loop)",
        "operation not allowed", "", ""},
    {"the host's unarmed ticker armed by a restricted request", Via::Sender, {kFileWrite, kAll},
        PWN_REFS "refG @ EventTicker.new^ src !",
        "src @ >xs Interval.millisecond 1 dt::* x:.eventEvery^ xdrop", "(close+loop)",
        "operation not allowed", "", ""},
    {"the host's EventAgain fired by a restricted request", Via::Sender, {kFileWrite, kAll},
        PWN_REFS "refG @ EventAgain.new^ src !", "src @ >xs x:.again^ xdrop", "(close+loop)",
        "operation not allowed", "", ""},
    {"the host's EventAgain closed by a restricted request before its event ran", Via::Sender,
        {kFileWrite, kAll},
        TICK_SRC "Tick.new^ .tick~ nip EventAgain.new^ dup src ! >xs x:.again^ xdrop",
        "src @ >xs x:.close^ xdrop", "(close+loop)", "operation not allowed", "ticked @ $", "1"},

    // The host's other sources.
    {"the host's program closed by a restricted request", Via::Sender, {kFileWrite, kAll},
        TICK_SRC ": Tick#done drop drop drop 1 ticked ! EventLoop.inst.close^ ; "
                 "\"sh\" ( \"-c\" \"exit 0\" s) 5 Tick.new^ .done~ nip EventSysExec.new^ src !",
        "src @ >xs x:.close^ xdrop", "(loop)", "operation not allowed", "ticked @ $", "1"},
    {"the host's key source stopped by a restricted request", Via::Sender, {kFileWrite, kAll},
        TICK_SRC ": Tick#key drop 1 ticked ! ; "
                 "Tick.new^ .key~ nip EventEscFn.new^ dup src ! >xs x:.start^ xdrop",
        "src @ >xs x:.stop^ xdrop", "(key+close+loop)", "operation not allowed",
        "ticked @ $ src @ >xs x:.close^ xdrop", "1"},
    {"the host's key source closed by a restricted request", Via::Sender, {kFileWrite, kAll},
        TICK_SRC ": Tick#key drop 1 ticked ! ; "
                 "Tick.new^ .key~ nip EventEscFn.new^ dup src ! >xs x:.start^ xdrop",
        "src @ >xs x:.close^ xdrop", "(key+close+loop)", "operation not allowed",
        "ticked @ $ src @ >xs x:.close^ xdrop", "1"},
    {"the host's stopped key source started by a restricted request", Via::Sender,
        {kFileWrite, kAll}, PWN_REFS "refW @ EventEscFn.new^ src !", "src @ >xs x:.start^ xdrop",
        "(key+close+loop)", "operation not allowed", "src @ >xs x:.close^ xdrop", ""},
    {"the Esc latch emptied by a restricted request", Via::Sender, {kFileWrite, kAll}, "",
        "EventEscFn.clearEscFn^", "", "operation not allowed", "", ""},
    {"the Esc key taken from the latch by a restricted request", Via::Sender, {kFileWrite, kAll},
        "", "EventEscFn.escFn?^ drop", "", "operation not allowed", "", ""},

    // Another session's loop and sources, reached through a module variable both import.
    {"another session's EventAgain fired through a module variable", Via::OtherSession,
        {kFileWrite, kAllButImport},
        MODULE_SETUP IMPORT_ESCM PWN_REFS "refG @ EventAgain.new^ escm\\shared !",
        ATTACH_SHARED "x:.again^ xdrop", "(close+loop)", "operation not allowed", "", "",
        SHARED_MODULE},
    {"another session's armed timer stopped through a module variable", Via::OtherSession,
        {kFileWrite, kAllButImport},
        MODULE_SETUP IMPORT_ESCM TICK_SRC TICK_TIMER IN_300MS
        "x:.eventAfter^ xdrop src @ escm\\shared !",
        ATTACH_SHARED "x:.stop^ xdrop", "(loop)", "operation not allowed", "ticked @ $", "1",
        SHARED_MODULE},
    {"another session's event loop closed through a module variable", Via::OtherSession,
        {kFileWrite, kAllButImport},
        MODULE_SETUP IMPORT_ESCM TICK_TYPE "Tick.new^ .tick~ nip EventTimer.new^ >xs "
                                           "Interval.millisecond 20 dt::* x:.eventAfter^ xdrop "
                                           "EventLoop.inst escm\\shared !",
        ATTACH_SHARED "x:.close^ xdrop", "(loop)", "operation not allowed", "ticked @ $", "1",
        SHARED_MODULE},
    {"another session's events taken from its loop's pipe through a module variable",
        Via::OtherSession, {kFileWrite, kAllButImport},
        MODULE_SETUP IMPORT_ESCM TICK_TYPE
        "EventLoop.inst >xs Tick.new^ .take~ nip 0 x:.mintEvent^ "
        "x:.close^ xdrop EventLoop.inst escm\\shared !",
        ATTACH_SHARED "x:.pipe pipe>? drop drop xdrop", "(loop)", "operation not allowed",
        "ticked @ $", "1", SHARED_MODULE},
    {"another session's method reference posted into its loop through a module variable",
        Via::OtherSession, {kFileWrite, kAllButImport},
        MODULE_SETUP IMPORT_ESCM PWN_REFS "EventLoop.inst escm\\shared ! refW @ escm\\ref !",
        ATTACH_SHARED "escm\\ref @ 0 x:.mintEvent^ xdrop", "(close+loop)", "operation not allowed",
        "", "", SHARED_MODULE},
};

// A route passes in one of two ways, and the table mixes them. Some attempts are refused at once,
// such as `x:.stop^` on the host's timer. Others are allowed to post an event, and the refusal
// comes later, when the host's loop runs the handler under the mask of the task that posted it;
// the first row's `x:.again^` is of this kind. A change that loses the poster's mask between
// posting and serving would therefore show up in the second kind of row, even while the first kind
// still passed.
TEST(EscapeRoutes, EveryEventRouteIsRefusedOrRunsUnderItsMask) {
    // Unlike the board's routes, these need no device made around each row, so the table is handed
    // over whole. A new row should keep to what the present ones do: declare in its own setup the
    // types and variables it uses, and leave nothing running. The key source rows show the second
    // point, as their probes end with `src @ >xs x:.close^ xdrop`, closing the host's source after
    // the result has been read.
    tryRoutes(kEventRows);
}

} // namespace
} // namespace orvek::security_test
