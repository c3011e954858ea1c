// What a request restricted beyond its session still does: writes the cells it made itself, the
// host's variables (data, as through their words) and its copy of the configuration, posts and
// arms its own events and sources, which the host's loop serves, and orders its own search.
#include "escape_fixture.h"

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

} // namespace
} // namespace orvek::security_test
