// The built program as a process: its version, the plain prompt on standard input, scripts read
// from standard input, the logger's lines, the command line in Sys, its standard streams, what
// it writes out and frees at exit, and the memory that garbage cycles keep.
#include "e2e_support.h"

#include <gtest/gtest.h>

// GCC 12 at -O1 reports members of its own <regex> automaton as maybe uninitialised; the
// report concerns the library's code.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <regex>
#pragma GCC diagnostic pop

namespace orvek::e2e {
namespace {

TEST(Program, PrintsVersion) {
    Result r = runProgram({"-version"}, "");
    EXPECT_EQ(r.out, ORVEK_VERSION "\n");
    EXPECT_EQ(r.status, 0);
}

TEST(Program, UnknownFlagExitsWithStatus2) {
    Result r = runProgram({"-nosuchflag"}, "");
    EXPECT_EQ(r.status, 2);
}

TEST(PlainPrompt, AddsAndPrints) {
    Result r = runProgram({"-headless"}, "1 2 + $\n", Stdin::Pty);
    EXPECT_EQ(r.out, kBanner + "3");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

TEST(PlainPrompt, FaultReportGoesToStdoutAndThePromptGoesOn) {
    Result r = runProgram({"-headless"}, "1 0 /\n5 $\n", Stdin::Pty);
    const std::string report = "Fatal Error: [repl] divide by zero\n"
                               "Return Stack (tos first, * = fault site):\n"
                               "  *: at / (core ct:6)\n"
                               "Data Stack (tos first):\n"
                               "  (empty)\n"
                               "Temp Stack (tos first):\n"
                               "  (empty)\n"
                               "X Stack (tos first):\n"
                               "  (empty)\n"
                               "Y Stack (tos first):\n"
                               "  (empty)\n"
                               "Z Stack (tos first):\n"
                               "  (empty)\n"
                               "O Stack (tos first):\n"
                               "  (empty)\n";
    EXPECT_EQ(r.out, kBanner + report + "5");
    EXPECT_EQ(r.status, 0);
}

TEST(PlainPrompt, UnknownWordIsACompileErrorOnStderr) {
    Result r = runProgram({"-headless"}, "1 nosuch 2 $\n3 $\n", Stdin::Pty);
    EXPECT_EQ(r.out, kBanner + "3");
    EXPECT_EQ(r.err,
        "Error compiling; line 1; column 3 :\n"
        "> 1 nosuch\n"
        ">   ^\n"
        "Error: unknown word \"nosuch\"\n");
    EXPECT_EQ(r.status, 0);
}

// A file writer that the program never flushes or closes is written out when it exits. The
// writer hangs in a reference cycle, so nothing but the exit writes it out; the cycle leaks by
// design, which the leak checker of a sanitizer build reports in the exit status.
TEST(PlainPrompt, FileWritersLeftOpenAreWrittenOutAtExit) {
    char path[] = "/tmp/orvek-e2e-exit-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    runProgram({"-headless"},
        std::string("DynamicObject.new^ >xs \"") + path
            + "\" TextWriter.newFromFileAppendOrCreate^ x:.w! xs> dup >xs x:.self! "
              "x:.w >ys \"kept\" y:.writeLine^\nbye\n",
        Stdin::Pty);
    std::string content(16, '\0');
    const int in = open(path, O_RDONLY);
    ASSERT_GE(in, 0);
    content.resize(
        static_cast<size_t>(std::max<ssize_t>(0, read(in, content.data(), content.size()))));
    close(in);
    unlink(path);
    EXPECT_EQ(content, "kept\n");
}

// Bytes a file writer holds that cannot be written out where no run hears of it (the writer let
// go while open, or left open until the exit) are told on standard error and end the program
// with status 1, never lost at status 0. The cycle that keeps a writer open to the exit leaks by
// design, so the leak checker stays out of the status.
TEST(Script, BytesAWriterCannotWriteOutUnheardAreToldAndTheStatusIs1) {
    struct Case {
        const char* name;
        const char* script;
        bool terminate = false;
    };
    const Case kCases[] = {
        {"let go while open",
            "\"/dev/full\" TextWriter.newFromFileTruncateOrCreate^ >xs \"lost\" x:.writeLine^ "
            "xs> drop\n\"after\" $\n"},
        {"held in a cycle to the end of the script",
            "DynamicObject.new^ >xs \"/dev/full\" TextWriter.newFromFileAppendOrCreate^ x:.w! "
            "xs> dup >xs x:.self! x:.w >ys \"lost\" y:.writeLine^\n\"after\" $\n"},
        {"held in a cycle to bye",
            "DynamicObject.new^ >xs \"/dev/full\" ByteWriter.newFromFileAppendOrCreate^ x:.w! "
            "xs> dup >xs x:.self! x:.w >ys 7 y:.writeNextByte^\n\"after\" $ bye\n"},
        {"open in a variable at a terminate signal",
            "\"/dev/full\" TextWriter.newFromFileTruncateOrCreate^ var: w w @ >xs "
            "\"lost\" x:.writeLine^ xs> drop\n\"after\" $ 600000 delayMs\n",
            true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Launch l;
        l.input = c.script;
        const char* given = std::getenv("ASAN_OPTIONS");
        l.env.emplace_back("ASAN_OPTIONS", std::string(given ? given : "") + ":detect_leaks=0");
        if (c.terminate) l.signals = {{.after = "after", .signo = SIGTERM}};
        const Result r = runProgram(l);
        EXPECT_EQ(r.out, c.terminate ? "after\nReceived SIGTERM - exiting\n" : "after");
        EXPECT_NE(r.err.find("/dev/full: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(": write /dev/full: No space left on device"), std::string::npos)
            << r.err;
        EXPECT_EQ(r.status, 1);
    }
}

// Output that cannot be written ends the prompt with the stream's fault on standard error,
// instead of a fault report that fails in turn.
TEST(PlainPrompt, AStandardOutputThatFailsEndsThePrompt) {
    Result r = runProgram({"-headless"}, "1 $\n2 $\n", Stdin::Pty, "/dev/full");
    EXPECT_EQ(r.err, "stdout: flush: write /dev/stdout: No space left on device\n");
    EXPECT_EQ(r.status, 1);
}

TEST(PlainPrompt, ByeEndsBeforeTheNextToken) {
    Result r = runProgram({"-headless"}, "1 $ bye 2 $\n3 $\n", Stdin::Pty);
    EXPECT_EQ(r.out, kBanner + "1");
    EXPECT_EQ(r.status, 0);
}

// A script read from a standard input that cannot be read ends with the read error.
TEST(Script, AnUnreadableStandardInputEndsWithStatus1AndItsError) {
    struct Case {
        Stdin kind;
        std::string err;
    };
    const Case kCases[] = {
        {Stdin::Directory, "reader: read rune: read /dev/stdin: Is a directory\n"},
    };
    for (const Case& c : kCases) {
        Result r = runProgram({"-headless"}, "", c.kind);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.status, 1);
    }
}

// Input without line ends cannot grow the program's memory for ever: a source line one byte
// longer than the bound ends the script with an error that names the bound, after what ran
// before it on that line.
TEST(Script, ASourceLineLongerThanItsBoundEndsWithStatus1) {
    const std::string head = "1 2 + $ ";
    std::string line = head + std::string((size_t {16} << 20) + 1 - head.size(), 'x');
    Result r = runProgram({}, line);
    EXPECT_EQ(r.out, "3");
    EXPECT_NE(r.err.find("source line longer than 16777216 bytes"), std::string::npos)
        << r.err.substr(0, 200);
    EXPECT_EQ(r.status, 1);
}

// A quoted string, raw string or block comment left open over line after line stops at the
// bound of a source line, whichever way the source comes in: a script from standard input or
// from a file ends with the error naming what was open, after what ran before it; a file that a
// script compiles fails with it; and the plain prompt reports it, skips the rest of the text and
// goes on with the next line.
TEST(Script, ATextOpenOverLinesPastTheBoundIsTheErrorNamingIt) {
    std::string body((size_t {17} << 20), 'x');
    for (size_t i = 1023; i < body.size(); i += 1024)
        body[i] = '\n';
    TempDir dir;
    const auto file = [&](const std::string& name, const std::string& text) {
        const std::string path = dir.path() + "/" + name;
        std::ofstream(path, std::ios::binary) << text;
        return path;
    };
    struct Case {
        const char* name;
        Launch launch;
        std::string out;
        const char* what;
        int status;
    };
    const std::string compiled = file("raw.ovk", "`" + body + "` 5 $\n");
    const Case kCases[] = {
        {"script from standard input", piped({}, "1 2 + $ \"" + body + "\" 4 $\n"), "3",
            "quoted string", 1},
        {"script file", onTerminal({file("block.ovk", "1 2 + $ /*" + body + "*/ 4 $\n")}), "3",
            "block comment", 1},
        {"file compiled by a script", piped({}, "3 $ \"" + compiled + "\" compileFromFile 4 $\n"),
            "3", "raw string", 1},
        {"plain prompt", onTerminal({"-headless"}, "1 $\n`" + body + "` 4 $\n2 $\n"),
            kBanner + "12", "raw string", 0},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        Result r = runProgram(c.launch);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ(r.out, c.out);
        EXPECT_NE(r.err.find(std::string("Error: ") + c.what + " longer than 16777216 bytes\n"),
            std::string::npos)
            << r.err.substr(0, 300);
        EXPECT_EQ(r.status, c.status);
    }
}

// A program that makes texts of a GiB, run with its memory capped somewhat above what two of
// them take, so that a larger store made after all ends it rather than taking the machine's
// memory.
Launch withGiBTexts(std::string input) {
    Launch l = piped({}, std::move(input));
    l.limitMs = 180000;
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizer's shadow memory needs more address space than any limit of it would leave:
    // its own watch of the resident memory ends the program instead.
    const char* given = std::getenv("ASAN_OPTIONS");
    l.env.emplace_back("ASAN_OPTIONS", std::string(given ? given : "") + ":hard_rss_limit_mb=2600");
#else
    l.program = "/bin/sh";
    l.args = {"-c", "ulimit -v 3000000; exec " ORVEK_BIN};
#endif
    return l;
}

// Two copies of a text of 1 GiB joined would make one longer than a String may be: the join is
// refused before its 2 GiB is asked for, instead of giving a negative length, while two copies
// of half of it make the 1 GiB.
TEST(Script, AJoinPastTheBoundOfATextIsRefusedBeforeItIsMade) {
#ifdef ORVEK_EMULATOR
    GTEST_SKIP() << "a 32-bit program has no room for a text of 1 GiB beside its copies";
#endif
    Result r = runProgram(withGiBTexts(
        "\"x\" 536870912 str::repeat dup str::cat dup str::len $ nl dup str::cat str::len $\n"));
    EXPECT_EQ(r.out, "1073741824\n");
    EXPECT_EQ(r.err, "str::cat: the result would be longer than 2147483647 bytes\n");
    EXPECT_EQ(r.status, 1);
}

// The bytes of a text longer than 1 GiB make a ByteList of them all: the cap of a count that a
// program asks for up front does not apply to bytes that already exist, only the bound of a
// length does.
TEST(Script, AByteListOfATextPastOneGiBTakesAllItsBytes) {
#ifdef ORVEK_EMULATOR
    GTEST_SKIP() << "a 32-bit program has no room for a text of 1 GiB beside its copy";
#endif
    Result r = runProgram(withGiBTexts("\"x\" 1073741825 str::repeat .asBytes^ .len nip $\n"));
    EXPECT_EQ(r.out, "1073741825");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// Values left at the prompt fill the data stack: the token that does not fit faults like
// any other push, and the prompt goes on with the next line.
TEST(PlainPrompt, AFullDataStackIsAFaultAndThePromptGoesOn) {
    std::string line;
    for (int i = 0; i < 1023; i++)
        line += std::to_string(i) + " ";
    Result r = runProgram(
        {"-headless"}, line + "\n: f 0 1022 range foreach i /foreach ; f 1\n5 $\n", Stdin::Pty);
    const std::string fault = "Fatal Error: [repl] Stack overflow: dataStack\n";
    const size_t first = r.out.find(fault);
    ASSERT_NE(first, std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fault, first + 1), std::string::npos);
    EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n5");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
}

// An allocation refused at the top level is a fault of its line, as inside a word, at the prompt
// and in a script alike, and an endless picture file is read no further than its first bytes.
// The program runs with its address space limited; the sanitizers' shadow memory needs more
// than any such limit, and their allocator ends the process on a refusal, so the case runs in
// the builds without them.
TEST(PlainPrompt, AnAllocationRefusedAtTheTopLevelIsAFault) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers' allocator cannot refuse an allocation with bad_alloc";
#endif
#ifdef ORVEK_EMULATOR
    GTEST_SKIP() << "the emulator reserves the guest's whole address space before the program runs";
#endif
    const std::string dir
        = (std::filesystem::temp_directory_path() / ("orvek-oom-" + std::to_string(getpid())))
              .string();
    std::filesystem::create_directories(dir);
    std::filesystem::create_symlink("/dev/zero", dir + "/zero.png");
    std::string pixmaps;
    // Five pixmaps of 256 MB do not fit in 1 GB.
    for (int i = 0; i < 5; i++)
        pixmaps += "8000 8000 Pixmap.new^ ";
    const std::string lines = pixmaps + "\n\"zero.png\" Image.newFromFile^\n5 $\n";
    for (const Stdin kind : {Stdin::Pty, Stdin::Pipe}) {
        Launch l;
        l.program = "/bin/sh";
        l.args = {"-c", "ulimit -v 1000000; exec " ORVEK_BIN " -headless"};
        l.input = lines;
        l.stdinKind = kind;
        l.workDir = dir;
        Result r = runProgram(l);
        // The prompt reports a fault on standard output, a script on standard error.
        const std::string& report = kind == Stdin::Pty ? r.out : r.err;
        EXPECT_NE(report.find("out of memory"), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.status, 134) << r.err;
        if (kind == Stdin::Pty) {
            EXPECT_NE(r.out.find("image: unknown format"), std::string::npos) << r.out;
            EXPECT_EQ(r.out.substr(r.out.size() - 2), "\n5") << r.out;
            EXPECT_EQ(r.status, 0);
        }
    }
    std::filesystem::remove_all(dir);
}

// Log lines written through the session's logger reach standard output at once, each a whole
// line: time,service,instance,level,message,value.
TEST(Logging, LinesOnStandardOutputFollowTheLayout) {
    Result r = runProgram({"-headless"},
        "logger >xs \"svc\" \"i1\" 4 LogProvider.newStdOutLogProvider^ x:.init^\n"
        "\"started\" 42 4 logAt\n"
        "\"hidden\" 1 5 logAt\n"
        "\"a,b\" null 3 logAt\n"
        "\"two\\nlines\" 1e6 4 logAt\n"
        "10 x:.setLevel^ \"odd\" 0.5 9 logAt\n");
    const std::string& lines = r.out;
    const std::regex layout(
        R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z,([^,]*),([^,]*),([a-z]+),(.*),([^,]*))");
    std::vector<std::string> records;
    std::istringstream in(lines);
    for (std::string l; std::getline(in, l);) {
        std::smatch m;
        ASSERT_TRUE(std::regex_match(l, m, layout)) << l;
        records.push_back(
            m[1].str() + "|" + m[2].str() + "|" + m[3].str() + "|" + m[4].str() + "|" + m[5].str());
    }
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), '\n');
    EXPECT_EQ(records,
        (std::vector<std::string> {"svc|i1|info|started|42", "svc|i1|warn|a,b|<nil>",
            "svc|i1|info|two\\nlines|1e+06", "svc|i1|unknown|odd|0.5"}));
    EXPECT_EQ(r.err, "");
}

// The launch hands the whole command line and the script's parameters to Sys; a script read
// from a standard input that is no terminal is "-".
TEST(Program, SysHoldsTheCommandLine) {
    Result r = runProgram({"-headless", "-", "a b"},
        ": show foreach \"[\" $ i $ \"]\" $ /foreach ;\nsys .argv show \"|\" $ sys .params show\n");
    EXPECT_EQ(r.out, "[" ORVEK_BIN "][-headless][-][a b]|[-][a b]");
    Result r2 = runProgram({"-headless", "x"}, "sys .params .len $\n");
    EXPECT_EQ(r2.out, "2");
}

// A standard stream closed at launch is opened on /dev/null: the first file the script opens
// does not take its descriptor, so neither output nor a fault's message lands in that file.
TEST(Program, ClosedStandardStreamsAreOpenedOnDevNull) {
    char path[] = "/tmp/orvek-e2e-closed-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    const std::string open = std::string("\"") + path
        + "\" TextWriter.newFromFileTruncateOrCreate^ >ys \"kept\" y:.writeLine^ ";
    struct Case {
        const char* name;
        Stdin stdinKind;
        bool stdoutClosed;
        bool stderrClosed;
        std::string input;
        int status;
    };
    const Case kCases[] = {
        {"standard input", Stdin::Closed, false, false, "", 0},
        {"standard output", Stdin::Pipe, true, false, open + "\"shown\" $\n", 0},
        {"standard error", Stdin::Pipe, false, true, open + "1 0 /\n", 1},
    };
    for (const Case& c : kCases) {
        std::ofstream(path, std::ios::trunc).close();
        Launch l;
        l.args = {"-headless"};
        l.input = c.input;
        l.stdinKind = c.stdinKind;
        l.stdoutClosed = c.stdoutClosed;
        l.stderrClosed = c.stderrClosed;
        Result r = runProgram(l);
        std::ifstream in(path);
        const std::string content((std::istreambuf_iterator<char>(in)), {});
        EXPECT_EQ(content, c.input.empty() ? "" : "kept\n") << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        if (!c.stdoutClosed) {
            EXPECT_EQ(r.out, "") << c.name;
        }
        if (!c.stderrClosed) {
            EXPECT_EQ(r.err, "") << c.name;
        }
    }
    unlink(path);
}

// Structures deeper than the native stack could follow one frame per level of their freeing
// (a list nested 50,000 deep, a chain of 200,000 records) are freed without it: dropped by a
// script, by a fault's reset of the stacks at the prompt, and left behind at exit.
TEST(Program, DeepStructuresAreFreedAtAnyDepth) {
    const std::string words
        = ": nest List.new^ 0 begin 1 + swap List.new^ >xs x:.append^ xs> swap dup 50000 >= "
          "until drop ;\n"
          ": chain DynamicObject.new^ 0 begin 1 + swap DynamicObject.new^ >xs x:.next! xs> swap "
          "dup 200000 >= until drop ;\n";
    struct Case {
        const char* name;
        Stdin stdinKind;
        std::string lines;
        std::string out;
    };
    const Case kCases[] = {
        {"dropped by a script", Stdin::Pipe, "nest drop chain drop \"done\" $\n", "done"},
        {"left by a script at exit", Stdin::Pipe, "nest chain >xs var: kept \"done\" $\n", "done"},
        {"reset by a fault at the prompt", Stdin::Pty, "nest chain 1 0 /\n\"done\" $\n", "done"},
        {"left at the prompt at bye", Stdin::Pty, "nest chain >xs var: kept \"done\" $\nbye\n",
            "done"},
    };
    for (const Case& c : kCases) {
        Result r = runProgram({"-headless"}, words + c.lines, c.stdinKind);
        EXPECT_EQ(r.status, 0) << c.name;
        EXPECT_EQ(r.out.substr(r.out.size() - std::min(r.out.size(), c.out.size())), c.out)
            << c.name;
        EXPECT_EQ(r.err, "") << c.name;
    }
}

// Garbage cycles that each hold a large payload (a list of ints, a byte list, a text) are
// collected as the bytes they hold pile up, not only as their count of containers does: 200
// rounds that each drop a cycle of two lists or two records holding 4 MB once peaked near 800
// MB, although one cycle at most is live at a time. The bound is far above what the program
// needs (about 30 MB, 120 MB under the sanitizers) and far below that; the sanitizer build's
// quarantine of freed blocks is kept small for the count.
TEST(Program, CyclesHoldingLargeDataAreCollectedAsTheBytesGrow) {
    const std::string lists = ": one List.new^ >xs payload x:.append^ List.new^ >ys x:peek "
                              "y:.append^ y:peek x:.append^ ydrop xdrop ;\n";
    const std::string records = ": one DynamicObject.new^ >xs payload x:.data! "
                                "DynamicObject.new^ >ys x:peek y:.peer! y:peek x:.peer! ydrop "
                                "xdrop ;\n";
    struct Case {
        const char* name;
        const char* payload;
        const std::string& cycle;
    };
    const Case kCases[] = {
        {"IntList in lists", "1000000 IntList.newWithLen^", lists},
        {"ByteList in records", "4000000 ByteList.newWithLen^", records},
        {"String in lists", "\"x\" 4000000 str::repeat", lists},
    };
    constexpr long kBoundKb = 300 * 1024;
    std::string asanOptions = "quarantine_size_mb=16";
    if (const char* given = std::getenv("ASAN_OPTIONS")) asanOptions = given + (":" + asanOptions);
    for (const Case& c : kCases) {
        Launch l;
        l.args = {"-headless"};
        l.input = std::string(": payload ") + c.payload + " ;\n" + c.cycle
            + ": rounds 0 199 range foreach one /foreach \"done\" $ ;\nrounds\n";
        l.env = {{"ASAN_OPTIONS", asanOptions}};
        const Result r = runProgram(l);
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_EQ(r.out, "done") << c.name;
        EXPECT_LT(r.peakKb, kBoundKb) << c.name;
    }
}

} // namespace
} // namespace orvek::e2e
