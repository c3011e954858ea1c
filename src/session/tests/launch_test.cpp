// The launcher's reading of the command line, its choice of launch mode and a failed start.
#include "session/launch.h"
#include "session/session.h"

#include <gtest/gtest.h>

namespace orvek {
namespace {

// A session that cannot be made says why on standard error, and the program ends with 1.
TEST(Launch, ASessionThatCannotBeMadeSaysWhyAndGivesStatus1) {
    ::testing::internal::CaptureStderr();
    // No session kind has the value 7, so create fails, and its error supplies both the printed
    // line and the exit status. The capture must already be running, since the message is written
    // during this call.
    const int status = reportFailedStart(Session::create(static_cast<SessionKind>(7)).error());
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "NewSession: unknown SessionKind 7\n");
    EXPECT_EQ(status, 1);
}

std::string describe(const FlagParse& p) {
    if (p.status == FlagParse::Help) return "help";
    // The usage listing follows the first line of a bad parse, so it is cut off here and checked
    // in a test of its own.
    if (p.status == FlagParse::Bad) return "bad: " + p.text.substr(0, p.text.find('\n'));
    const LaunchFlags& f = p.flags;
    std::string s = std::string(f.headless ? "H" : "") + (f.interactive ? "I" : "")
        + (f.version ? "V" : "") + "[" + f.manifest + "]";
    for (const std::string& a : f.args)
        s += " " + a;
    return s;
}

TEST(Launch, FlagsAreReadUpToTheFirstArgumentThatIsNoFlag) {
    struct Case {
        std::vector<std::string> args;
        std::string want;
    };
    // Reading stops at the first argument that is no flag. A lone "-" stops it and stays in the
    // arguments; "--" stops it and is dropped, but only the first one, so a second "--" is kept.
    // Both -m and -manifest set the same field, and the later one wins. Help ends the reading at
    // once, so the unknown flag after it is not reported. Errors name a flag with one dash,
    // however it was typed.
    const Case kCases[] = {
        {{}, "[]"},
        {{"-headless", "--i", "-version"}, "HIV[]"},
        {{"-version=false", "-i=1", "-headless=T"}, "HI[]"},
        {{"-m", "a.ovkm", "--manifest=b.ovk"}, "[b.ovk]"},
        {{"--manifest", "b.ovk", "-m=a.ovkm"}, "[a.ovkm]"},
        // A text flag takes the next argument whatever it looks like.
        {{"-m", "-i"}, "[-i]"},
        {{"-m="}, "[]"},
        {{"-", "-i"}, "[] - -i"},
        {{"--", "-i", "x"}, "[] -i x"},
        {{"-i", "--", "--"}, "I[] --"},
        {{"p.ovk", "-i", "-version"}, "[] p.ovk -i -version"},
        {{"-headless", "x", "-"}, "H[] x -"},
        {{"-h"}, "help"},
        {{"--help"}, "help"},
        {{"-i", "-help", "-nosuch"}, "help"},
        {{"-nosuch"}, "bad: flag provided but not defined: -nosuch"},
        {{"-i", "--nosuch=1"}, "bad: flag provided but not defined: -nosuch"},
        {{"-m"}, "bad: flag needs an argument: -m"},
        {{"-headless", "--manifest"}, "bad: flag needs an argument: -manifest"},
        {{"-i=maybe"}, "bad: invalid boolean value for flag -i=maybe"},
        {{"---i"}, "bad: bad flag syntax: ---i"},
        {{"-=x"}, "bad: bad flag syntax: -=x"},
    };
    for (const Case& c : kCases) {
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_EQ(describe(parseLaunchFlags(c.args)), c.want) << joined;
    }
}

TEST(Launch, TheUsageListingNamesEveryFlagWithItsHelp) {
    const std::string usage = launchUsage();
    // The space after "-i" keeps it from matching a longer flag name that begins the same way.
    for (const char* part :
        {"-headless", "-i ", "after a TTY script file, stay in stdin/stdout REPL", "-m <path>",
            "short for -manifest", "-manifest <path>",
            "after platform load, compile this .ovkm or .ovk", "-version",
            "print version string and exit"}) {
        EXPECT_NE(usage.find(part), std::string::npos) << part;
    }
    // A mistake in the flags is followed by the listing.
    EXPECT_EQ(parseLaunchFlags({"-x"}).text, "flag provided but not defined: -x\n" + usage);
}

// Gives the error text of a refused launch, or the plan as mode number, switches, manifest path,
// script path and script arguments. In the rows below, mode 0 runs without a script, 1 reads
// standard input and 2 runs a script file.
std::string describe(const Outcome<LaunchPlan>& o) {
    if (!o) return o.error()->text();
    const LaunchPlan& p = o.value();
    std::string s = "mode " + std::to_string(static_cast<int>(p.mode))
        + (p.headless ? " headless" : "") + (p.interactive ? " interactive" : "") + " ["
        + p.manifestPath + "] [" + p.scriptPath + "]";
    for (const std::string& a : p.scriptArgs)
        s += " " + a;
    return s;
}

TEST(Launch, ClassificationFollowsItsTableRowByRow) {
    // The order of the checks shows when a row breaks both rules: "-i -m x.ovkm -" gets this
    // message, not the one about -m.
    const std::string kStdinI = "orvek: -i cannot be used with stdin (pipe, redirect, or -)";
    const std::string kWithM = "orvek: -m cannot be combined with a script file or stdin";
    struct Case {
        bool tty;
        std::vector<std::string> flags;
        std::string want;
    };
    // The script arguments start with the script's own name, or with "-" for standard input. That
    // dash is added only when it is not there yet: without a terminal, "p.ovk a" becomes "- p.ovk
    // a", while "- a" stays as it is. The headless switch shows up only in mode 0; a script file
    // or standard input drops it from the plan.
    const Case kCases[] = {
        {true, {"-i", "-"}, kStdinI},
        {true, {"-i", "-m", "x.ovkm", "-"}, kStdinI},
        {true, {"-m", "x.ovkm", "-"}, kWithM},
        {true, {"-headless", "-", "x"}, "mode 1 [] [] - x"},
        {true, {"-m", "x.ovkm", "p.ovk"}, kWithM},
        {true, {"-i", "-m", "x.ovkm", "p.ovk"}, kWithM},
        {true, {"-i", "-headless", "p.ovk", "a"}, "mode 2 interactive [] [p.ovk] p.ovk a"},
        // An -i after the file name is the script's parameter.
        {true, {"p.ovk", "-i"}, "mode 2 [] [p.ovk] p.ovk -i"},
        // Only a lone dash means standard input.
        {true, {"--", "-x"}, "mode 2 [] [-x] -x"},
        {true, {"-i"}, "orvek: -i requires a script file on a terminal stdin"},
        {true, {"-i", "-headless", "-m", "x"},
            "orvek: -i requires a script file on a terminal stdin"},
        {true, {}, "mode 0 [] []"},
        {true, {"-headless", "-m", "u.ovk"}, "mode 0 headless [u.ovk] []"},
        {false, {"-i"}, kStdinI},
        {false, {"-i", "p.ovk"}, kStdinI},
        {false, {"-m", "x.ovkm"}, kWithM},
        {false, {"-m", "x.ovkm", "-"}, kWithM},
        {false, {}, "mode 1 [] [] -"},
        {false, {"-headless"}, "mode 1 [] [] -"},
        // A file argument is never opened when standard input is no terminal.
        {false, {"p.ovk", "a"}, "mode 1 [] [] - p.ovk a"},
        {false, {"-", "a"}, "mode 1 [] [] - a"},
        {false, {"--", "--", "a"}, "mode 1 [] [] - -- a"},
    };
    for (const Case& c : kCases) {
        // The rows go through the real parser, so "--" and "-" reach the classification just as
        // they would from a command line.
        FlagParse p = parseLaunchFlags(c.flags);
        // A row that does not parse ends the test here, because its flags would be no valid input
        // for the classification.
        ASSERT_EQ(p.status, FlagParse::Ok);
        std::string joined;
        for (const std::string& a : c.flags)
            joined += a + " ";
        EXPECT_EQ(describe(classifyLaunch(c.tty, p.flags)), c.want) << c.tty << " " << joined;
    }
}

} // namespace
} // namespace orvek
