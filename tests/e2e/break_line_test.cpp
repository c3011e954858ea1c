// An interrupt's break ends the line it lands in, at every wait the break ends: whatever the
// broken word was waiting for, the words after it on the line never run, at the top of a line
// as inside a definition, in a script read from standard input or from a file and at the plain
// prompt; the script or prompt goes on with the next line. A statement cut short is never
// followed by words that take it as done.
#include "break_line_peers.h"

namespace orvek::e2e {
namespace {

// The ways in of a line: a script on standard input, a script file, the plain prompt.
enum class Way { Stdin, File, Prompt };

const char* const kWayNames[] = {"Stdin", "File", "Prompt"};

void PrintTo(Way w, std::ostream* os) {
    *os << kWayNames[static_cast<int>(w)];
}

class BreakLine : public ::testing::TestWithParam<Way> { };

TEST_P(BreakLine, EveryWaitEndsItsLineAndTheNextLineRuns) {
    TempDir dir;
    const std::string lonely = dir.path() + "/lonely";
    const std::string silent = dir.path() + "/silent";
    ASSERT_EQ(mkfifo(lonely.c_str(), 0600), 0);
    ASSERT_EQ(mkfifo(silent.c_str(), 0600), 0);
    // The silent FIFO has a writer, this process, that never writes.
    const int writer = open(silent.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(writer, 0);
    SilentServer http;
    ASSERT_GT(http.port(), 0);
    const std::string db = dir.path() + "/held.db";
    SqliteLockHolder holder(db);
    ASSERT_TRUE(holder.holding()) << holder.output();
    const std::string counting
        = "with recursive c(x) as (select 1 union all select x + 1 from c) select count(*) from c";
    struct Case {
        const char* name;
        std::string setUp, wait;
        bool built = true;
    };
    const Case kCases[] = {
        {"a sleep", "", "60000 delayMs"},
        {"a long loop", ": spin 0 1000000000 range foreach /foreach ;\n", "spin"},
        {"a receive from an empty pipe", "", "0 pipe::new pipe>"},
        {"a send to a full pipe", "", "1 pipe::new >zs 1 z:peek >pipe 2 zs> >pipe"},
        {"a child program", "",
            "sys >xs StringList.new^ >ys \"600\" y:.append^ \"sleep\" ys> 0 x:.exec?^"},
        {"a read of a FIFO", "", "\"" + silent + "\" TextReader.newFromFile^ >xs x:.readLine^"},
        {"the open of a FIFO", "", "\"" + lonely + "\" TextReader.newFromFile^"},
        {"loading a picture from a FIFO", "", "\"" + lonely + "\" Image.newFromFile^"},
        {"reading a picture from a FIFO", "", "\"" + silent + "\" Mat2c.newFromFile^"},
        {"compiling a manifest from a FIFO", "", "\"" + lonely + "\" compileFromManifest"},
        {"saving a large picture as GIF", "",
            "3000 3000 Pixmap.new^ >xs \"" + dir.path() + "/big.gif\" x:.saveGifToFile^"},
        {"an SQL statement that counts", "",
            "\"sqlite\" \":memory:\" DbProvider.new^ drop >xs \"" + counting + "\" x:.exec^",
            ORVEK_DB_SQLITE},
        {"an SQLite insert behind another process's lock", "",
            "\"sqlite\" \"" + db
                + "\" DbProvider.new^ drop >xs \"insert into t values (1)\" x:.exec^",
            ORVEK_DB_SQLITE},
        {"an HTTP request to a server that never answers", "",
            "HttpReq.new^ >xs \"http\" x:.hostAddress.scheme! \"127.0.0.1\" x:.hostAddress.host! "
                + std::to_string(http.port())
                + " x:.hostAddress.port! HttpDialer.new^ >ys x:peek y:.send^"},
        {"the event loop with nothing to serve", "", "guiRoot"},
    };
    const Way way = GetParam();
    for (const Case& c : kCases) {
        if (!c.built) continue;
        const std::string text = breakTwiceScript(c.setUp, c.wait);
        Launch l;
        if (way == Way::Stdin) {
            l = piped({}, text);
        } else if (way == Way::File) {
            const std::string path = dir.path() + "/script.ovk";
            std::ofstream(path) << text;
            // A script file runs when standard input is a terminal.
            l = onTerminal({path});
        } else {
            l = onTerminal({"-headless"}, text);
        }
        l.signals = {{"start1", 0, SIGINT}, {"start2", 0, SIGINT}};
        l.limitMs = 30000;
        Result r = runProgram(l);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.out, (way == Way::Prompt ? kBanner : "") + kTwoBreaks) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
    // The picture is written only once encoded, and the insert was never done.
    EXPECT_FALSE(fs::exists(dir.path() + "/big.gif"));
    EXPECT_EQ(holder.release(), "0") << holder.output();
    close(writer);
}

INSTANTIATE_TEST_SUITE_P(Ways, BreakLine, ::testing::Values(Way::Stdin, Way::File, Way::Prompt),
    [](const ::testing::TestParamInfo<Way>& p) { return kWayNames[static_cast<int>(p.param)]; });

// The full-screen shell: Ctrl+B while a line waits ends the line, at the top of the line as
// inside a definition, and the outcome says "(break)" where "(ok)" would stand. The words
// before the wait print a mark, those after it numbers that their text does not hold, so that
// the history of typed lines cannot show them.
TEST(BreakLineShell, CtrlBEndsTheLineAtEveryWait) {
    TempDir dir;
    const std::string db = dir.path() + "/held.db";
    SqliteLockHolder holder(db);
    ASSERT_TRUE(holder.holding()) << holder.output();
    SilentServer http;
    ASSERT_GT(http.port(), 0);
    const std::vector<std::string> waits = {
        "60000 delayMs",
        "0 pipe::new pipe>",
        "sys >xs StringList.new^ >ys \"600\" y:.append^ \"sleep\" ys> 0 x:.exec?^",
        "\"sqlite\" \"" + db + "\" DbProvider.new^ drop >xs \"insert into t values (1)\" x:.exec^",
        "HttpReq.new^ >xs \"http\" x:.hostAddress.scheme! \"127.0.0.1\" x:.hostAddress.host! "
            + std::to_string(http.port())
            + " x:.hostAddress.port! HttpDialer.new^ >ys x:peek y:.send^",
    };
    ShellPane s;
    int mark = 100;
    for (const std::string& wait : waits) {
        for (bool inWord : {false, true}) {
            // The shell says BUSY once the line is sent, which may be before the loop begins it:
            // a break that comes first ends the line at its first step, before its mark, and the
            // line is sent again.
            std::string line;
            bool reached = false;
            for (int attempt = 0; attempt < 3 && !reached; attempt++) {
                mark++;
                // A name is defined once in a session, so each word has its own.
                const std::string start = std::to_string(mark) + " 0 + $ ";
                const std::string w = "w" + std::to_string(mark);
                line = inWord ? ": " + w + " " + start + wait + " 2000 7 + $ ; " + w + " 3000 7 + $"
                              : start + wait + " 1000 7 + $";
                s.line(line);
                ASSERT_TRUE(s.tmux().waitForText("BUSY")) << line << "\n" << s.screen();
                s.keys("C-b");
                ASSERT_TRUE(s.waitIdle()) << s.screen();
                reached = s.tmux().waitForText("║" + std::to_string(mark) + " ", 5);
            }
            ASSERT_TRUE(reached) << line << "\n" << s.screen();
            const std::string screen = s.screen();
            EXPECT_NE(screen.find("║(break) ", screen.find("║" + std::to_string(mark) + " ")),
                std::string::npos)
                << line << "\n"
                << screen;
            for (const char* after : {"1007", "2007", "3007"})
                EXPECT_EQ(screen.find(after), std::string::npos) << line << "\n" << screen;
            // What the line left on the stacks does not trouble the event loop's next pass.
            EXPECT_EQ(screen.find("Fatal Error"), std::string::npos) << line << "\n" << screen;
        }
    }
    s.line("4000 7 + $");
    EXPECT_TRUE(s.tmux().waitForText("4007")) << s.screen();
    EXPECT_EQ(holder.release(), "0") << holder.output();
}

// An update that waits for the row psql holds locked: the break comes once the server shows the
// update waiting for the lock, cancels it, and ends its line, so nothing says it was done; the
// row keeps its value. Through every way in, and in the full-screen shell with Ctrl+B.
TEST(BreakLinePostgres, AnUpdateWaitingForALockEndsItsLine) {
    PostgresPeer pg;
    ASSERT_TRUE(pg.ready()) << "run through ctest, which starts the server";
    ASSERT_EQ(pg.psql("set client_min_messages = warning; drop table if exists bw; "
                      "create table bw (id int primary key, v int); insert into bw values (1, 1);"),
        "");
    const std::string update = "\"postgres\" \"" + pg.dsn()
        + "\" DbProvider.new^ drop >xs \"update bw set v = 2 where id = 1\" x:.exec^";
    const auto waiting = [&pg] {
        return pg.psql("select count(*) from pg_stat_activity where wait_event_type = 'Lock' "
                       "and query = 'update bw set v = 2 where id = 1'")
            == "1";
    };
    PsqlLockHolder holder(pg, "update bw set v = 3 where id = 1");
    ASSERT_TRUE(holder.holding()) << holder.output();
    TempDir dir;
    const std::string text = breakTwiceScript("", update);
    const std::string path = dir.path() + "/script.ovk";
    std::ofstream(path) << text;
    struct Case {
        const char* name;
        Launch launch;
        std::string out;
    };
    Case kCases[] = {
        {"a script on standard input", piped({}, text), kTwoBreaks},
        {"a script file", onTerminal({path}), kTwoBreaks},
        {"the plain prompt", onTerminal({"-headless"}, text), kBanner + kTwoBreaks},
    };
    for (Case& c : kCases) {
        c.launch.signals = {{"start1", 0, SIGINT, waiting}, {"start2", 0, SIGINT, waiting}};
        Result r = runProgram(c.launch);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.out, c.out) << c.name;
        EXPECT_EQ(r.err, "") << c.name;
        EXPECT_EQ(r.status, 0) << c.name;
    }
    {
        // The words after the update print numbers their text does not hold, so that the
        // history of typed lines cannot show them.
        ShellPane s;
        for (const std::string& line :
            {update + " 1000 7 + $", ": w " + update + " 2000 7 + $ ; w 3000 7 + $"}) {
            const int before = count(s.screen(), "(break)");
            s.line(line);
            ASSERT_TRUE(s.tmux().waitFor(waiting)) << s.screen();
            s.keys("C-b");
            ASSERT_TRUE(s.tmux().waitFor([&] { return count(s.screen(), "(break)") > before; }))
                << s.screen();
            ASSERT_TRUE(s.waitIdle()) << s.screen();
        }
        for (const char* after : {"1007", "2007", "3007", "Fatal Error"})
            EXPECT_EQ(s.screen().find(after), std::string::npos) << s.screen();
    }
    EXPECT_EQ(holder.release(), "");
    EXPECT_EQ(pg.psql("select v from bw where id = 1"), "1");
}

} // namespace
} // namespace orvek::e2e
