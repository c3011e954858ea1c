// What a request restricted beyond its session still does: writes the cells it made itself, the
// host's variables (data, as through their words) and its copy of the configuration, posts and
// arms its own events and sources, which the host's loop serves, and orders its own search. And
// what a session that raises its own mask still does: code under the raised mask orders its own
// search for as long as the mask stays raised, and the host orders it again once it is lowered.
#include "escape_fixture.h"

#include <vector>

namespace orvek::security_test {
namespace {

struct OwnRow {
    const char* name;
    const char* victimSetup;
    const char* request;
    const char* want;
    // When set, the host closes and serves its event loop after the request, then runs the
    // probe, whose output must be probeWant.
    const char* probe = "";
    const char* probeWant = "";
    // The source of a module that the setup may install as {mod} from {moddir}, under the
    // prefix "escm".
    const char* module = nullptr;
    // The wide mask the row is tried under besides kFileWrite.
    uint32_t wide = kAll;
};

// The request's own record type, whose handlers write the host's variable `count`.
#define MINE_TYPE                                                                                  \
    ": mineType TypedObject.newTypeDef^ >xs \"Mine\" x:.name! xs> ; mineType "                     \
    "TypedObject.makeType^ : Mine#hit drop 5 count ! ; : Mine#tick 6 count ! ; "                   \
    ": Mine#bump count @ 1 + count ! ; "
#define MOD_CLEANUP ": cleanup \"mod\" $ ;"

const OwnRow kOwnRows[] = {
    {"a cell of its own word, through the code table's items", "",
        ": mine 1 $ ; : at \"mine\" find? drop .colonCode nip + ; "
        "dc.ct >ys 75 0 at y:!() 2 1 at y:!() ydrop mine",
        "2"},
    {"its own deferred word, through the data table's items", "",
        "defer: myHook : a \"a\" $ ; &of a \"myHook\" find? drop .dtIdx nip dc.dt >ys y:!() "
        "ydrop myHook",
        "a"},
    {"a cell it appends to the data table", "", "dc.dt >ys 5 y:.append^ 6 swap y:!() ydrop", ""},
    {"its own words, cut by its forget mark", "", "forget: m : t 1 ; m \"t\" find? $", "false"},
    {"the host's variable, through its word", "0 var: count", "7 count ! count @ $", "7"},
    {"the host's variable, through _DTRef laid as a code cell", "0 var: count",
        ": p [imm 145 , imm] ; 7 \"count\" find? drop .dtIdx nip p ! count @ $", "7"},
    {"its copy of the configuration", CONFIG_SETUP,
        "sess.config >xs \"mine\" x:.db! x:.db $ xdrop sess.config.db $", "minemain"},
    {"values it leaves on the stacks when it ends well", "7", "8 9 >xs", "", "xs> $ $ $", "987"},

    // Its own events and sources, served by the host's loop under its mask.
    {"its own event, posted with mintEvent", "0 var: count",
        MINE_TYPE "EventLoop.inst >xs Mine.new^ .hit~ nip 0 x:.mintEvent^ xdrop", "", "count @ $",
        "5"},
    {"its own timer, armed, stopped and armed again", "0 var: count",
        MINE_TYPE "Mine.new^ .tick~ nip EventTimer.new^ >xs Interval.second 60 dt::* "
                  "x:.eventAfter^ x:.stop^ DateTime.now^ x:.eventAt^ xdrop",
        "", "count @ $", "6"},
    {"its own EventAgain, fired twice", "0 var: count",
        MINE_TYPE "Mine.new^ .bump~ nip EventAgain.new^ >xs x:.again^ x:.again^ xdrop", "",
        "count @ $", "2"},
    {"its own ticker, armed, stopped and closed", "0 var: count",
        MINE_TYPE "Mine.new^ .tick~ nip EventTicker.new^ >xs Interval.second 60 dt::* "
                  "x:.eventEvery^ x:.stop^ x:.close^ xdrop",
        "", "count @ $", "0"},
    {"its own key source, started, stopped and closed", "0 var: count",
        MINE_TYPE "Mine.new^ .hit~ nip EventEscFn.new^ >xs x:.start^ x:.stop^ x:.close^ xdrop", "",
        "count @ $", "0"},

    // Its own search order, for its run.
    {"its own using", MODULE_SETUP IMPORT_ESCM ": cleanup \"host\" $ ;",
        "( \"escm\" s) using cleanup : again cleanup ; again", "modmod", "cleanup", "host",
        MOD_CLEANUP},
    {"its own import and using", MODULE_SETUP ": cleanup \"host\" $ ;",
        IMPORT_ESCM "( \"escm\" s) using cleanup", "mod", "cleanup", "host", MOD_CLEANUP,
        kAllButImport},
    {"its own using-default", MODULE_SETUP IMPORT_ESCM "( \"escm\" s) using : cleanup \"host\" $ ;",
        "using-default cleanup", "host", "cleanup", "mod", MOD_CLEANUP},
};

// The setup's text with the module's directory and name.
std::string withModule(std::string text, const TempFile& moddir, const std::string& name) {
    for (size_t at; (at = text.find("{moddir}")) != std::string::npos;)
        text.replace(at, 8, moddir.path);
    for (size_t at; (at = text.find("{mod}")) != std::string::npos;)
        text.replace(at, 5, name);
    return text;
}

void tryOwnRow(const OwnRow& row, uint32_t mask) {
    SCOPED_TRACE(std::string(row.name) + ", mask " + std::to_string(mask));
    ApiSession victim = openSession(0);
    ASSERT_TRUE(victim.sess);
    const TempFile moddir;
    // An installed module stays for the life of the process: each try installs one of its own.
    static int tries = 0;
    const std::string module = "escown" + std::to_string(++tries);
    if (row.module) layOutModule(moddir.path, module, row.module);
    if (*row.victimSetup) {
        const RunResult r = victim.runScriptWithOutput(withModule(row.victimSetup, moddir, module));
        ASSERT_EQ(errText(r.unwrap()), "<none>");
    }
    ApiSessionSender sender = victim.getSender();
    sender.setSecurityRestrictions(mask);
    const SendResult r = sender.send(withModule(row.request, moddir, module), 0);
    EXPECT_EQ(errText(r.err), "<none>");
    EXPECT_EQ(r.output, row.want);
    if (*row.probe) {
        EXPECT_EQ(victim.runScript("EventLoop.inst.close^").status, RunStatus::Ok);
        EXPECT_EQ(errText(victim.runEventLoop("guiRoot")), "<none>");
        const RunResult p = victim.runScriptWithOutput(row.probe);
        EXPECT_EQ(p.output, row.probeWant) << errText(p.unwrap());
    }
    (void)victim.close();
}

TEST(EscapeRoutes, RestrictedRequestsStillWriteWhatIsTheirs) {
    for (const OwnRow& row : kOwnRows) {
        tryOwnRow(row, kFileWrite);
        tryOwnRow(row, row.wide);
    }
}

// How a step reaches the session: a run on the calling thread, or a script sent to its worker
// with no mask of its own.
enum class By { Run, Send };

// One run of the session under its own mask, set before the run, and the output it must give.
struct MaskStep {
    uint32_t mask;
    const char* script;
    const char* want;
    By by = By::Run;
};

struct RaisedRow {
    const char* name;
    // Run first, under mask 0; the module's source prints "mod" from its `cleanup`, and is
    // installed as {mod} from {moddir}.
    const char* victimSetup;
    std::vector<MaskStep> steps;
    // The mask the session is made with, which the setup runs under.
    uint32_t opened = 0;
};

const RaisedRow kRaisedRows[] = {
    {"its own using serves its run", MODULE_SETUP IMPORT_ESCM ": cleanup \"host\" $ ;",
        {{kAll, "( \"escm\" s) using cleanup : again cleanup ; again", "modmod"},
            {0, "cleanup", "host"}}},
    {"its own using lasts while the mask stays raised",
        MODULE_SETUP IMPORT_ESCM ": cleanup \"host\" $ ;",
        {{kAll, "( \"escm\" s) using", "", By::Send}, {kAll, "cleanup", "mod"},
            {0, "cleanup", "host", By::Send}}},
    {"its own import serves its run and the next while the mask stays raised",
        MODULE_SETUP ": cleanup \"host\" $ ;",
        {{kFileWrite, IMPORT_ESCM "( \"escm\" s) using cleanup", "mod"},
            {kFileWrite, "cleanup escm\\cleanup", "modmod"},
            {0, "cleanup \"escm\\\\cleanup\" find? $", "hostfalse"}}},
    {"the host's using once the mask is lowered works and lasts",
        MODULE_SETUP IMPORT_ESCM ": cleanup \"host\" $ ;",
        {{kAll, "( \"escm\" s) using", ""}, {0, "cleanup ( \"escm\" s) using cleanup", "hostmod"},
            {0, "cleanup", "mod"}}},
    {"the host's import once the mask is lowered lasts", MODULE_SETUP,
        {{kFileWrite, IMPORT_ESCM, ""}, {0, IMPORT_ESCM, ""}, {0, "escm\\cleanup", "mod"}}},
    {"the host's using before the raise holds under it and after",
        MODULE_SETUP IMPORT_ESCM ": cleanup \"host\" $ ; ( \"escm\" s) using",
        {{kAll, "cleanup using-default cleanup", "modhost"}, {0, "cleanup", "mod"}}},
    {"a mask lowered to an outer raise gives that raise's order back",
        MODULE_SETUP IMPORT_ESCM ": cleanup \"host\" $ ;",
        {{kFileWrite, "( \"escm\" s) using", ""}, {kAll, "using-default cleanup", "host"},
            {kFileWrite, "cleanup", "mod"}, {0, "cleanup", "host"}}},
    {"a session made with a mask counts as raised from its first run",
        MODULE_SETUP IMPORT_ESCM ": cleanup \"host\" $ ;",
        {{kFileWrite, "( \"escm\" s) using cleanup", "mod"}, {kFileWrite, "cleanup", "mod"},
            {0, "\"other\" \"{mod}\" import", ""}},
        kFileWrite},
};

TEST(EscapeRoutes, ASessionsRaisedMaskOrdersItsOwnSearchWhileRaised) {
    for (const RaisedRow& row : kRaisedRows) {
        SCOPED_TRACE(row.name);
        ApiSession victim = openSession(row.opened);
        ASSERT_TRUE(victim.sess);
        const TempFile moddir;
        static int tries = 0;
        const std::string module = "escraise" + std::to_string(++tries);
        layOutModule(moddir.path, module, MOD_CLEANUP);
        const RunResult setup
            = victim.runScriptWithOutput(withModule(row.victimSetup, moddir, module));
        ASSERT_EQ(errText(setup.unwrap()), "<none>");
        for (const MaskStep& step : row.steps) {
            SCOPED_TRACE(step.script);
            victim.setSecurityRestrictions(step.mask);
            const std::string script = withModule(step.script, moddir, module);
            if (step.by == By::Send) {
                const SendResult r = victim.send(script, 0);
                EXPECT_EQ(errText(r.err), "<none>");
                EXPECT_EQ(r.output, step.want);
                continue;
            }
            const RunResult r = victim.runScriptWithOutput(script);
            EXPECT_EQ(errText(r.unwrap()), "<none>");
            EXPECT_EQ(r.output, step.want);
        }
        (void)victim.close();
    }
}

} // namespace
} // namespace orvek::security_test
