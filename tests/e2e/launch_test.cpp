// The launch modes through the program: flags, the choice of mode, scripts from standard input
// and from files, the prompt after a script and host mode, shared objects that cannot be
// loaded, broken pipes, and the faults and errors that end a script.
#include "e2e_support.h"
#include "hidden_object.h"
#include "kernel/tests/emulation.h"

#include <gtest/gtest.h>

namespace orvek::e2e {
namespace {

const std::string kStdinWithI = "orvek: -i cannot be used with stdin (pipe, redirect, or -)\n";
const std::string kWithManifest = "orvek: -m cannot be combined with a script file or stdin\n";

TEST(Launch, FlagsVersionHelpAndClassificationErrors) {
    runModeCases({
        {"version", piped({"-version"}), ORVEK_VERSION "\n", "", 0},
        {"version two dashes", onTerminal({"--version"}), ORVEK_VERSION "\n", "", 0},
        {"version with a value", piped({"-version=true"}), ORVEK_VERSION "\n", "", 0},
        {"version with -i on a pipe", piped({"-version", "-i"}), ORVEK_VERSION "\n", "", 0},
        {"-i then version on a terminal", onTerminal({"-i", "-version"}), ORVEK_VERSION "\n", "",
            0},
        {"version after the script is a parameter", piped({"-", "-version"}, "1 $"), "1", "", 0},
        {"a bad flag after version", piped({"-version", "-nosuch"}), "",
            "flag provided but not defined: -nosuch\nusage: orvek-pi...", 2},
        {"-h", piped({"-h"}), "", "usage: orvek-pi...", 0},
        {"-help", onTerminal({"--help"}), "", "usage: orvek-pi...", 0},
        {"unknown flag", onTerminal({"-nosuch"}), "",
            "flag provided but not defined: -nosuch\nusage: orvek-pi...", 2},
        {"manifest without its value", onTerminal({"-m"}), "",
            "flag needs an argument: -m\nusage: orvek-pi...", 2},
        {"-i on a pipe", piped({"-i"}, "1 $"), "", kStdinWithI, 1},
        {"-i with a file on a pipe", piped({"-i", "x.ovk"}, "1 $"), "", kStdinWithI, 1},
        {"-m on a pipe", piped({"-m", "x.ovkm"}, "1 $"), "", kWithManifest, 1},
        {"-i with - on a terminal", onTerminal({"-i", "-"}), "", kStdinWithI, 1},
        {"-m with - on a terminal", onTerminal({"-m", "x.ovkm", "-"}), "", kWithManifest, 1},
        {"-m with a file on a terminal", onTerminal({"-m", "x.ovkm", "x.ovk"}), "", kWithManifest,
            1},
        {"-i alone on a terminal", onTerminal({"-i"}), "",
            "orvek: -i requires a script file on a terminal stdin\n", 1},
    });
}

const char* const kShowParams = ": show foreach \"[\" $ i $ \"]\" $ /foreach ;\nsys .params show\n";

// What the scripts of these cases print, and the files they are read from.
class LaunchFiles : public TempDir {
public:
    LaunchFiles() {
        write("ok.ovk", ": sq dup * ; \"file\" $\n");
        write("bye.ovk", "1 $ bye 2 $\n");
        write("bad.ovk", "\"a\" $\n: g 2 $ ;\n1 nosuch\n\"c\" $\n");
        write("user.ovk", ": twice 2 * ; \"hi\" $\n");
        write("quiet.ovk", ": thrice 3 * ;\n");
        write("broken.ovk", "1 0 /\n");
        write("params.ovk", kShowParams);
    }
    std::string at(const std::string& name) const { return path() + "/" + name; }

private:
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(at(name)) << text;
    }
};

TEST(Launch, ScriptsFromStandardInputAndFiles) {
    LaunchFiles f;
    const std::string banner = kBanner;
    runModeCases({
        {"piped script with output", piped({}, "1 2 + $ \"x\" $\n\"y\" $"), "3xy", "", 0},
        {"fault at the second statement", piped({}, "\"a\" $\n1 0 /\n\"c\" $\n"), "a",
            "divide by zero\n", 1},
        {"syntax error", piped({}, "\"a\" $\n1 nosuch\n\"c\" $\n"), "a",
            "Error compiling; line 2; column 3 :\n> 1 nosuch\n>   ^\n"
            "Error: unknown word \"nosuch\"\n",
            1},
        {"open definition at the end", piped({}, "\"a\" $\n: f 1 2\n"), "a",
            "Error compiling; line 3; column 1 :\n> \n> ^\nError: unfinished colon definition\n",
            1},
        // bye asks a prompt to end; a script runs to its end.
        {"bye in a script", piped({}, "1 $ bye 2 $\n"), "12", "", 0},
        // The file named on a pipe is only a parameter: it is not opened.
        {"parameters of a piped script", piped({"p.ovk", "a"}, kShowParams), "[-][p.ovk][a]", "",
            0},
        {"script file", onTerminal({f.at("ok.ovk")}), "file", "", 0},
        {"error in a script file", onTerminal({f.at("bad.ovk")}), "a",
            "Error compiling file \"" + f.at("bad.ovk")
                + "\"\nline 3; column 3 :\n> 1 nosuch\n>   ^\nError: unknown word \"nosuch\"\n",
            1},
        {"fault in a script file", onTerminal({f.at("broken.ovk"), "-i"}), "", "divide by zero\n",
            1},
        {"missing script file", onTerminal({"missing.ovk"}), "",
            "open missing.ovk: No such file or directory\n", 1},
        {"-i after the file is a parameter", onTerminal({f.at("params.ovk"), "-i", "z"}),
            "[" + f.at("params.ovk") + "][-i][z]", "", 0},
        {"dash on a terminal", onTerminal({"-", "x"}, kShowParams), "[-][x]", "", 0},
        {"-i file then the prompt", onTerminal({"-i", f.at("ok.ovk")}, "3 sq $\n"),
            "file" + banner + "9", "", 0},
        {"bye in a file before the prompt", onTerminal({"-i", f.at("bye.ovk")}, "3 $\n"),
            "12" + banner, "", 0},
        {"relative file from another directory", inDir(onTerminal({"ok.ovk"}), f.path()), "file",
            "", 0},
    });
}

TEST(Launch, HostMode) {
    LaunchFiles f;
    const std::string banner = kBanner;
    runModeCases({
        {"headless prompt", onTerminal({"-headless"}, "1 2 + $\n"), banner + "3", "", 0},
        {"headless with a user file",
            onTerminal({"-headless", "-m", f.at("user.ovk")}, "4 twice $\n"), "hi" + banner + "8",
            "", 0},
        {"a quiet user file prints nothing",
            onTerminal({"-headless", "--manifest=" + f.at("quiet.ovk")}, "2 thrice $\n"),
            banner + "6", "", 0},
        {"a user file that fails", onTerminal({"-headless", "-m", f.at("broken.ovk")}, "1 $\n"), "",
            "user load " + f.at("broken.ovk") + ": divide by zero\n", 1},
        {"a user path with a backtick", onTerminal({"-headless", "-m", "a`b.ovk"}, "1 $\n"), "",
            "path contains backtick; cannot wrap in Orvek raw string\n", 1},
        {"headless from another directory", inDir(onTerminal({"-headless"}, "5 $\n"), f.path()),
            banner + "5", "", 0},
    });
}

// Each shared object that the program loads on first use, hidden from its loader: the first word
// that needs it faults, naming the library and the object, so a script ends with status 1 and
// the fault on standard error, as for any other fault. The FreeType object is reached through
// the painter's, which cannot be loaded without it. The cryptographic words that take a ByteList
// read it from a copy that is wiped when released; the codecs, which never need the library,
// run without it and print their text.
TEST(Launch, AWordWhoseSharedObjectCannotBeLoadedFaults) {
    struct Case {
        const char* hidden;
        const char* library;
        const char* loaded;
        std::string script;
        // What the word prints when it needs nothing of the object; empty when it faults.
        std::string runs;
        // The SQL drivers are build options; a driver left out loads nothing.
        bool built = true;
    };
    const std::string toStream = ": streamed ByteList.new^ dup ByteWriter.newFromBytes^ drop ;\n"
                                 "2 2 Pixmap.new^ >xs streamed ";
    const std::string bytes = "\"616263\" Hex.decode^ ";
    const std::string hkdf = "DynamicObject.new^ >zs " + bytes + "z:.ikm! 42 z:.length! ";
    const Case cases[] = {
        {"libcrypto.so.3", "services", "libcrypto.so.3", "\"abc\" Hash.sha256 Hash.hash^ $"},
        {"libcrypto.so.3", "services", "libcrypto.so.3", "Key.ed25519 Key.generate^"},
        {"libcrypto.so.3", "services", "libcrypto.so.3", "16 SecureRandom.bytes^"},
        {"libcrypto.so.3", "services", "libcrypto.so.3", bytes + "Hex.encode^ $", "616263"},
        {"libcrypto.so.3", "services", "libcrypto.so.3", bytes + "Base64.encode^ $", "YWJj"},
        {"libcrypto.so.3", "services", "libcrypto.so.3", bytes + "Hash.sha256 Hash.hash^ $"},
        {"libcrypto.so.3", "services", "libcrypto.so.3",
            "Mac.hmacSha256 " + bytes + bytes + "Mac.hash^ $"},
        {"libcrypto.so.3", "services", "libcrypto.so.3",
            "Mac.hmacSha256 " + bytes + bytes + bytes + "Mac.verify^ $"},
        {"libcrypto.so.3", "services", "libcrypto.so.3",
            "Kdf.hkdfSha256 " + hkdf + "zs> Kdf.derive^ $"},
        {"libcrypto.so.3", "services", "libcrypto.so.3",
            "Key.aes256gcm " + bytes + "Key.fromBytes^"},
        {"libcrypto.so.3", "services", "libcrypto.so.3", "Key.x25519 " + bytes + "Key.fromPublic^"},
        {"libcurl.so.4", "services", "libcurl.so.4",
            "HttpDialer.new^ >ys HttpReq.new^ >xs \"127.0.0.1\" x:.hostAddress.host!\n"
            "1 x:.hostAddress.port! \"http\" x:.hostAddress.scheme! xs> y:.send^"},
        {"libpq.so.5", "services", "libpq.so.5",
            "DbProvider.postgres \"host=127.0.0.1 port=1\" DbProvider.new^", "", ORVEK_DB_POSTGRES},
        {"libsqlite3.so.0", "services", "libsqlite3.so.0",
            "DbProvider.sqlite \":memory:\" DbProvider.new^", "", ORVEK_DB_SQLITE},
        {"libgpiod.so.2", "pi", "libgpiod.so.2", "true GpioCtrl.inst.gpio17.enabled!"},
        {"libpng16.so.16", "graphics", "libpng16.so.16", toStream + "x:.savePngToStream^"},
        {"libjpeg.so.62", "graphics", "libjpeg.so.62", toStream + "75 x:.saveJpegToStream^"},
        {"libgif.so.7", "graphics", "libgif.so.7", toStream + "x:.saveGifToStream^"},
        {"libcairo.so.2", "graphics", "libcairo.so.2", "4 4 Painter.new^"},
        {"libfreetype.so.6", "graphics", "libcairo.so.2", "4 4 Painter.new^"},
    };
    for (const Case& c : cases) {
        if (!c.built) continue;
        const orvek::e2e::HiddenObject hidden(c.hidden);
        Launch l = piped({}, c.script + "\n\"|reached\" $\n");
        // The board layer asks the loader for a chip that is named, board or not.
        l.env = {hidden.variable(), {"ORVEK_PI_SUPPORT", "none"}, {"ORVEK_GPIOCHIP", "gpiochip0"}};
        Result r = runProgram(l);
        SCOPED_TRACE(c.script);
        if (!c.runs.empty()) {
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, c.runs + "|reached");
            EXPECT_EQ(r.err, "");
            continue;
        }
        const std::string fault = std::string("the ") + c.library
            + " library cannot use the shared object " + c.loaded + ": " + hidden.dir() + "/"
            + c.hidden + ": ";
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(fault)) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
}

// Every launch mode compiles the interface's package right after the start; without it the
// program says why and stops before running anything.
TEST(Launch, WithoutTheInterfacePackageEveryModeStops) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    copyLibraryTree(dir, "usr", false);
    fs::create_directories(dir.sub("work"));
    std::ofstream(dir.sub("work") + "/ok.ovk") << "1 $\n";
    const std::string want = "orvektui.Init: compile orvektui/orvek/package.ovkm: ";
    for (Launch l : {piped({}, "1 $\n"), onTerminal({"ok.ovk"}), onTerminal({"-headless"}, "1 $\n"),
             onTerminal({}, "1 $\n")}) {
        l.program = program;
        l.workDir = dir.sub("work");
        Result r = runProgram(l);
        EXPECT_EQ(r.out, "");
        EXPECT_TRUE(r.err.starts_with(want)) << r.err;
        EXPECT_GT(r.err.size(), want.size() + 1) << r.err;
        EXPECT_EQ(r.status, 1);
    }
}

// A platform manifest that cannot be compiled stops host mode before the user's file and the
// prompt.
TEST(Launch, AFailedPlatformManifestStopsHostMode) {
    TempDir dir;
    const std::string program = dir.program("usr/bin");
    copyLibraryTree(dir, "usr");
    Launch l = onTerminal({"-headless", "-m", "/nonexistent/user.ovk"}, "1 $\n");
    l.program = program;
    l.workDir = dir.sub("work");
    Result r = runProgram(l);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
        "platform manifest extras/platform/linux/pi/headless.ovkm: open " + dir.path()
            + "/usr/extras/platform/linux/pi/headless.ovkm: No such file or directory\n");
    EXPECT_EQ(r.status, 1);
}

// A script that writes to a reader that has gone away is told so and fails; a child program
// it starts has nothing blocked or ignored.
TEST(Launch, BrokenPipesAndChildSignals) {
    // A script writes through its run's writer, the prompt through the process's standard
    // output writer.
    for (Stdin kind : {Stdin::Pipe, Stdin::Pty}) {
        Launch gone = kind == Stdin::Pipe ? piped({}, "\"a\" $ \"b\" $\n")
                                          : onTerminal({"-headless"}, "\"a\" $\n\"b\" $\n");
        gone.stdoutReaderGone = true;
        Result r = runProgram(gone);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.err,
            kind == Stdin::Pipe ? "io writer: write string: write /dev/stdout: Broken pipe\n"
                                : "stdout: flush: write /dev/stdout: Broken pipe\n");
        EXPECT_EQ(r.status, 1);
    }

    Launch l = piped({},
        "sys >xs StringList.new^ >ys \"-c\" y:.append^ "
        "\"grep -E '^Sig(Blk|Ign)' /proc/self/status\" y:.append^ "
        "\"sh\" ys> 0 x:.exec?^ drop drop $\n");
    Result r = runProgram(l);
    unsigned long long blocked = ~0ull, ignored = ~0ull;
    ASSERT_EQ(std::sscanf(r.out.c_str(), "SigBlk: %llx SigIgn: %llx", &blocked, &ignored), 2)
        << r.out << r.err;
    // Signals 32 and 33 belong to the C library, whose spawn leaves them ignored. The emulator
    // gives the host other real-time numbers for them, which depend on how it was started, so
    // under it every real-time signal counts as the library's.
    EXPECT_EQ(blocked, 0u);
    EXPECT_EQ(ignored & ~(orvek::kUnderEmulation ? ~uint64_t {0} << 31 : uint64_t {3} << 31), 0u);
}

// A pip's first fault stops its tree and the root's run. A script ends there: the pip's report
// on standard output, the fault's message on standard error, status 1, nothing after it run. At
// the prompt only the line ends. No thread of a pip is left unjoined when the process ends (the
// ThreadSanitizer build runs this case).
TEST(LaunchThreaded, APipsFaultStopsTheScript) {
    TempDir dir;
    const std::string bad = ": bad drop \"boom\" error ;\n";
    const std::string blocked = bad + ": go Pip.newPipParams^ spawn: bad 0 pipe::new pipe> ;\n";
    const std::string busy
        = bad + ": go Pip.newPipParams^ spawn: bad 0 1000000000 range foreach /foreach ;\n";
    const std::string nested = bad + ": mid drop Pip.newPipParams^ spawn: bad ;\n"
        + ": go Pip.newPipParams^ spawn: mid 0 pipe::new pipe> ;\n";
    const std::string then = "\"a\" $\ngo \"after\" $\n\"later\" $\n";
    std::ofstream(dir.path() + "/busy.ovk") << busy + then;
    const std::string report = "Fatal Error: [bad#1] boom\nReturn Stack";
    struct Case {
        const char* name;
        Launch launch;
        // What standard output starts with, and what it ends with.
        std::string outStart, outEnd;
        std::string err;
        int status;
    };
    const Case kCases[] = {
        {"script waiting on a pipe", piped({}, blocked + then), "a" + report, "", "boom\n", 1},
        {"script file in a long loop", onTerminal({dir.path() + "/busy.ovk"}), "a" + report, "",
            "boom\n", 1},
        {"no prompt after a failed script file",
            onTerminal({"-i", dir.path() + "/busy.ovk"}, "1 $\n"), "a" + report, "", "boom\n", 1},
        {"the pip of a pip", piped({}, nested + then), "a" + report, "", "boom\n", 1},
        {"at the prompt the line ends and the prompt goes on",
            onTerminal({"-headless"}, blocked + then), kBanner + "a" + report, "later", "", 0},
    };
    for (const Case& c : kCases) {
        Result r = runProgram(c.launch);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_TRUE(r.out.starts_with(c.outStart)) << c.name << ": " << r.out;
        EXPECT_TRUE(r.out.ends_with(c.outEnd)) << c.name << ": " << r.out;
        EXPECT_EQ(r.out.find("after"), std::string::npos) << c.name;
        if (c.status != 0) {
            EXPECT_EQ(r.out.find("later"), std::string::npos) << c.name;
        }
        EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
    }
}

// An error that the prompt reports and goes on from ends any other run: a script stops there with
// the error's located text on standard error and status 1, and nothing after it runs, also when
// it arose in a file the script compiles, a project it loads or the user's file of host mode. At
// the prompt the error is shown and the prompt goes on.
TEST(Launch, ReportedErrorsEndAScript) {
    TempDir dir;
    const std::string bad = dir.path() + "/bad.ovk";
    const std::string multi = dir.path() + "/multi.ovk";
    std::ofstream(bad) << ": good 1 ;\n: 42 ;\n\"in file\" $\n";
    std::ofstream(multi) << ": ok 1 ;\n: @ 1\n  \"body ran\" $\n;\n";
    std::ofstream(dir.path() + "/p.ovkp") << R"({"name":"p","version":"1","files":["multi.ovk"]})";
    // The error of line 2 of a piped script, located in it.
    auto atLine2 = [](const std::string& line, int col, const std::string& msg) {
        return "Error compiling; line 2; column " + std::to_string(col) + " :\n> " + line + "\n> "
            + std::string(static_cast<size_t>(col - 1), ' ') + "^\nError: " + msg + "\n";
    };
    auto inFile = [](const std::string& path, const std::string& rest) {
        return "Error compiling file \"" + path + "\"\n" + rest;
    };
    const std::string badAt = "line 2; column 3 :\n> : 42\n>   ^\n"
                              "Error: : expected definition name, got 516\n";
    const std::string multiAt = "line 2; column 3 :\n> : @\n>   ^\n"
                                "Error: validatePlainIdent: invalid identifier character U+0040\n";
    auto script
        = [](const std::string& line) { return "\"a\" $\n" + line + " \"b\" $\n\"c\" $\n"; };
    runModeCases({
        {"a number as the name", piped({}, script(": 42 ;")), "a",
            atLine2(": 42", 3, ": expected definition name, got 516"), 1},
        {"a name with a bad character", piped({}, script(": @ 1 ;")), "a",
            atLine2(": @", 3, "validatePlainIdent: invalid identifier character U+0040"), 1},
        {"a name with a backslash", piped({}, script(": a\\b ;")), "a",
            atLine2(": a\\b", 3, "validatePlainIdent: identifier may not contain \\"), 1},
        {"a method of a type not owned", piped({}, script(": Int#double 2 * ;")), "a",
            atLine2(": Int#double", 3,
                "Int#double: type \"Int\" not owned by this dictionary context (local types "
                "only)"),
            1},
        {"a number as a forget mark", piped({}, script("forget: 42")), "a",
            atLine2("forget: 42", 9, "forget: expected mark name, got 516"), 1},
        {"a forget mark inside a definition", piped({}, script(": f forget: m ;")), "a",
            atLine2(": f forget:", 5, "forget: while already compiling"), 1},
        {"replError", piped({}, script("\"oops\" replError")), "a",
            atLine2("\"oops\" replError", 8, "oops"), 1},
        {"replError without a text", piped({}, script("5 replError")), "a",
            atLine2("5 replError", 3, "replError: expected String message"), 1},
        {"an error inside the code-table prompt", piped({}, script("WarmBoot 1 nosuch")), "a",
            atLine2("WarmBoot 1 nosuch", 12, "unknown word \"nosuch\""), 1},
        {"a script file", onTerminal({bad}), "", inFile(bad, badAt), 1},
        {"a file compiled by the script", piped({}, script("\"" + bad + "\" compileFromFile")), "a",
            inFile(bad, badAt), 1},
        {"a project whose definition spreads over lines",
            piped({}, script("\"" + dir.path() + "/p.ovkp\" loadProject")), "a",
            "loadProject: compileFromFile " + multi + ": " + inFile(multi, multiAt), 1},
        {"the user's file of host mode", onTerminal({"-headless", "-m", bad}, "1 $\n"), "",
            "user load " + bad + ": " + inFile(bad, badAt), 1},
        {"$$ writes to standard error", piped({}, script("\"e\" $$")), "abc", "e", 0},
        {"at the prompt the error is shown and the prompt goes on",
            onTerminal({"-headless"}, ": 42 ; 1 $\n2 $\n"), kBanner + "2",
            "Error compiling; line 1; column 3 :\n> : 42\n>   ^\n"
            "Error: : expected definition name, got 516\n",
            0},
    });
}

} // namespace
} // namespace orvek::e2e
