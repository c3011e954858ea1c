// A host program's view of sessions, through the embedding interface only: runs with every
// input and output, their statuses and errors, configuration, host types and closing.
#include "session/tests/embedding_fixture.h"

#include "kernel/modules.h"
#include "kernel/security.h"
#include "kernel/tests/emulation.h"

#include <filesystem>

namespace orvek {
namespace {

using embed_test::errText;
using embed_test::openSession;
using embed_test::StringSink;
using embed_test::StringSource;

// Host record classes that the tests register as language types; each registration binds a
// class of its own, since a class is bound to one type for the whole process.
template <int N> class Gadget final : public Object {
public:
    // The same for every N, so a printed value shows this text and not the name the type was
    // registered under: a RegGadget prints as <Gadget>.
    std::string hostTypeName() const override { return "Gadget"; }
};

// Builds a registration whose type has two class methods, make and mask. Each use that is to be
// accepted needs an N of its own; the same N under a second session is refused, which
// HostTypeRegistration relies on. The handlers capture nothing: N reaches them as a template
// argument.
template <int N> TypeReg gadgetReg(std::string name) {
    return newTypeReg<Gadget<N>>(std::move(name), [](Type& t) {
        static constexpr MemberRow kRows[] = {
            classMethodRow("make",
                [](RunFrame& f, const TypeObjPair&, int32_t) {
                    f.rp->dataStack.push(Value::of(makeRef<Gadget<N>>()));
                }),
            classMethodRow("mask",
                [](RunFrame& f, const TypeObjPair&, int32_t) {
                    // Reads the mask in force on the running task, not the session's stored one,
                    // so a script can show the bits a request added. It is pushed unsigned and
                    // therefore prints with a trailing u, as in 4096u.
                    f.rp->dataStack.push(Value::ofUint(f.task->restrict.load()));
                }),
        };
        registerMembers(t, kRows);
    });
}

// One row of the input and output table. For the kinds without a place to read from (out 0),
// output is the empty text that the result itself must hold.
struct RunCase {
    const char* name;
    int in; // 0 none, 1 string, 2 reader
    int out; // 0 none, 1 writer, 2 capture
    const char* script;
    RunStatus status;
    const char* output;
};

// Runs each script over one shared session, so every row after a fault or an interpret error also
// shows that the session still serves. Afterwards it looks closer at the two failures: the text of
// an unfinished definition and the message of a thrown fault.
TEST(Embedding, RunsWithEachInputAndOutput) {
    const RunCase cases[] = {
        {"no input", 0, 2, "", RunStatus::Ok, ""},
        {"string, captured", 1, 2, "1 2 + $", RunStatus::Ok, "3"},
        {"string, written", 1, 1, "\"w\" $", RunStatus::Ok, "w"},
        {"string, discarded", 1, 0, "\"gone\" $", RunStatus::Ok, ""},
        {"reader, captured", 2, 2, "7 $ 8 $", RunStatus::Ok, "78"},
        {"output before a fault", 1, 2, "\"x\" $ \"boom\" throw 5 $", RunStatus::Faulted, "x"},
        {"unfinished definition", 1, 2, ": half 1 2", RunStatus::InterpretError, ""},
        {"unknown word", 2, 1, "nosuchword", RunStatus::InterpretError, ""},
    };
    ApiSession api = openSession();
    for (const RunCase& c : cases) {
        SCOPED_TRACE(c.name);
        RunInputString str(c.script);
        RunInputReader rdr(std::make_shared<StringSource>(c.script), "");
        // The cast gives the branches a common base type; pointers to two sibling classes would
        // not convert to each other in the conditional expression.
        const RunInput* in = c.in == 1 ? static_cast<const RunInput*>(&str)
            : c.in == 2                ? &rdr
                                       : nullptr;
        auto sink = std::make_shared<StringSink>();
        RunOutputWriter writer(sink);
        RunOutputCapture capture;
        const RunOutput* out = c.out == 1 ? static_cast<const RunOutput*>(&writer)
            : c.out == 2                  ? &capture
                                          : nullptr;
        auto h = api.run(in, out);
        ASSERT_TRUE(h.ok()) << errText(h.error());
        RunResult r = h.value().wait();
        EXPECT_EQ(r.status, c.status) << errText(r.unwrap());
        // Written output is found in the sink and captured output in the result. For a discarded
        // run this compares the result's own output, which must stay empty.
        EXPECT_EQ(c.out == 1 ? sink->text() : r.output, c.output);
        // This and the next check tie the two error fields to the status: a fault is set exactly
        // for Faulted, err exactly for InterpretError, so an Ok run carries neither.
        EXPECT_EQ(r.fault != nullptr, c.status == RunStatus::Faulted);
        EXPECT_EQ(r.err != nullptr, c.status == RunStatus::InterpretError);
        (void)api.runScript("clear");
    }
    RunResult half = api.runScriptWithOutput(": half 1 2");
    EXPECT_TRUE(errText(half.err).ends_with("\nError: unfinished colon definition"))
        << errText(half.err);
    // Had the session still been inside the definition of half, this line would have been compiled
    // into it and nothing printed.
    EXPECT_EQ(api.runScriptWithOutput(": whole 4 ; whole $").output, "4")
        << "the half definition was dropped";
    RunResult boom = api.runScriptWithOutput("\"boom\" throw");
    ASSERT_TRUE(boom.fault);
    EXPECT_EQ(boom.fault->message, "boom");
    // Compares addresses: unwrap hands back the fault object itself, not a copy or a new error
    // with the same message.
    EXPECT_EQ(boom.unwrap().get(), boom.fault.get());
}

// A RunInput of a class that run does not know. Its method does nothing, since the refusal must
// come from the class alone.
class OddInput final : public RunInput {
    void runInput() const override { }
};
class OddOutput final : public RunOutput {
    void runOutput() const override { }
};

// Each row has exactly one bad side, so the expected error can come from that side alone: the
// first four vary the input, and the last three pair a valid script with a bad output.
TEST(Embedding, RunRefusesBadInputsAndOutputsBeforeRunning) {
    ApiSession api = openSession();
    RunInputString ok("1 $");
    RunInputString empty("");
    RunInputReader noReader;
    RunInputPipe noPipe;
    OddInput odd;
    RunOutputWriter noWriter;
    RunOutputPipe noOutPipe;
    OddOutput oddOut;
    struct {
        const RunInput* in;
        const RunOutput* out;
        // The comparison below is between the errors themselves, so a refusal with the same
        // wording but another error would not pass.
        const Error& want;
    } cases[] = {
        {&empty, nullptr, errEmptyScript()},
        {&noReader, nullptr, errNilReader()},
        {&noPipe, nullptr, errInvalidInputPipe()},
        {&odd, nullptr, errInvalidRunParameter()},
        {&ok, &noWriter, errNilWriter()},
        {&ok, &noOutPipe, errInvalidOutputPipe()},
        {&ok, &oddOut, errInvalidRunParameter()},
    };
    const uint64_t id = api.statsID();
    for (const auto& c : cases) {
        auto h = api.run(c.in, c.out);
        ASSERT_FALSE(h.ok());
        EXPECT_EQ(h.error(), c.want) << c.want->text();
    }
    // The count is read before the runScript below, and it covers all seven refused runs: a
    // refusal has to come before the run is counted.
    EXPECT_EQ(sessionStats(id)->runCount, 0) << "a refused run counts nothing";
    RunResult r = api.runScript("");
    EXPECT_EQ(r.status, RunStatus::InterpretError);
    EXPECT_EQ(errText(r.err), "session: empty script");
    // The worker path gives the same text: Session::send checks for an empty script before it
    // starts its thread or queues anything.
    EXPECT_EQ(errText(api.send("", 0).err), "session: empty script");
}

// Three destinations are told apart: runScript drops its output, runScriptWithOutput returns it,
// and the writer set by setStdout receives neither. That writer must nevertheless be in place
// again afterwards, which the event loop shows by printing to it.
TEST(Embedding, RunScriptDiscardsOutputAndPutsTheRestingOutputBack) {
    ApiSession api = openSession();
    auto resting = std::make_shared<StringSink>();
    auto w = newTextWriterFromWriter(resting);
    ASSERT_TRUE(w.ok());
    api.setStdout(w.value());
    EXPECT_EQ(api.runScript("\"hidden\" $").status, RunStatus::Ok);
    EXPECT_EQ(api.runScriptWithOutput("\"mine\" $").output, "mine");
    // Checked after both runs and before the event loop, so a leak from either run cannot be
    // mistaken for the loop's own text.
    EXPECT_EQ(resting->text(), "");
    // The event loop writes to the resting output: a word that prints and returns shows it.
    ASSERT_EQ(api.runScript(": restingWord \"rest\" $ ;").status, RunStatus::Ok);
    EXPECT_EQ(errText(api.runEventLoop("restingWord")), "<none>");
    EXPECT_EQ(resting->text(), "rest");
}

// The first run leaves 42 on the data stack. With the persistent option the next run prints it;
// without that option the next run starts at depth 0, so the 42 is gone.
TEST(Embedding, PersistentStacksSurviveFromRunToRun) {
    ApiSession api = openSession();
    EXPECT_EQ(api.runScript("41 1 +").status, RunStatus::Ok);
    EXPECT_EQ(api.runScriptWithOutput("$").output, "42");
    ApiSession fresh = openSession({SessionKind::Local, false, 0});
    EXPECT_EQ(fresh.runScript("41 1 +").status, RunStatus::Ok);
    EXPECT_EQ(fresh.runScriptWithOutput("depth $").output, "0");
}

TEST(Embedding, CloseTwiceAndEverythingAfterClose) {
    ApiSession api = openSession();
    // The id is taken while the session is open, because the lookup after the close needs it.
    const uint64_t id = api.statsID();
    ASSERT_TRUE(sessionStats(id));
    EXPECT_EQ(api.close(), nullptr);
    // The second close must succeed as quietly as the first, so a host may close explicitly and
    // again on its clean-up path.
    EXPECT_EQ(api.close(), nullptr);
    EXPECT_FALSE(sessionStats(id)) << "the statistics record goes at close";
    RunInputString in("1 $");
    auto h = api.run(&in, nullptr);
    ASSERT_FALSE(h.ok());
    EXPECT_EQ(h.error(), errSessionClosed());
    EXPECT_EQ(errText(api.runScript("1 $").err), "session: closed");
    // In Session::send the closed check stands ahead of the worker's start, so a send after close
    // neither starts a thread nor waits for a reply.
    EXPECT_EQ(api.send("1 $", 0).err, errSessionClosed());
    EXPECT_EQ(api.runEventLoop("x"), errSessionClosed());
    EXPECT_EQ(api.runREPL(), errSessionClosed());
    const TypeReg regs[] = {gadgetReg<2>("ClosedGadget")};
    EXPECT_EQ(api.registerTypes(regs), errSessionClosed());
    EXPECT_EQ(api.initConfig("{}"), errSessionClosed());
}

// Covers a kind outside the enumeration, whose number must appear in the message, and a null
// options pointer. The cast on the pointer states which parameter type is meant.
TEST(Embedding, NewSessionRefusals) {
    auto bad = newApiSession({static_cast<SessionKind>(7), false, 0});
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(errText(bad.error()), "NewSession: unknown SessionKind 7");
    auto none = Session::create(static_cast<const SessionOptions*>(nullptr));
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(errText(none.error()), "NewSession: nil SessionOptions");
}

// A default ApiSession holds no session, and every operation must cope with that. Those that can
// report do so, some under their own name and the run and send family under the prefix session;
// the same send made through a sender says Send instead.
TEST(Embedding, AMissingSessionGivesEachOperationsMessage) {
    ApiSession none;
    EXPECT_EQ(errText(none.registerTypes({})), "RegisterTypes: nil Session");
    EXPECT_EQ(errText(none.initConfig("{}")), "InitConfig: nil Session");
    EXPECT_EQ(errText(none.runREPL()), "RunREPL: nil Session");
    EXPECT_EQ(errText(none.runEventLoop("")), "RunEventLoop: nil Session");
    auto src = std::make_shared<StringSource>("1");
    EXPECT_EQ(errText(none.interpretReader(src)), "InterpretReader: nil Session");
    EXPECT_EQ(errText(none.interpretReaderPath(src, "p")), "InterpretReaderPath: nil Session");
    EXPECT_EQ(errText(none.run(nullptr, nullptr).error()), "session: nil Session");
    EXPECT_EQ(errText(none.runScript("1").err), "session: nil Session");
    EXPECT_EQ(errText(none.runScriptWithOutput("1").err), "session: nil Session");
    EXPECT_EQ(errText(none.send("1", 0).err), "session: nil Session");
    EXPECT_EQ(errText(none.getSender().send("1", 0).err), "Send: nil Session");
    // With no session there is nothing to close, so this counts as success, unlike the operations
    // above.
    EXPECT_EQ(none.close(), nullptr);
    EXPECT_EQ(none.statsID(), 0u);
    // These four return nothing, so the test is simply that they come back without touching a
    // session.
    none.breakRun();
    none.setSecurityRestrictions(1);
    none.setStdout(nullptr);
    none.initLogProvider("s", "i", 1, nullptr);
    // A handle that belongs to no run must not block in wait; it gives a result at once, with
    // status Ok.
    EXPECT_EQ(RunHandle().wait().status, RunStatus::Ok);
    EXPECT_EQ(InterpretError::textOf(nullptr), "<nil InterpretError>");
}

// The results carry a status but neither fault nor err, so the text has to come from the status
// alone. The value 9 lies outside RunStatus and must still give an error, never the null that
// means success.
TEST(Embedding, RunResultErrorByStatus) {
    RunResult faulted;
    faulted.status = RunStatus::Faulted;
    RunResult interp;
    interp.status = RunStatus::InterpretError;
    RunResult odd;
    odd.status = static_cast<RunStatus>(9);
    EXPECT_EQ(runResultError(RunResult {}), nullptr);
    EXPECT_EQ(errText(runResultError(faulted)), "session: run faulted");
    EXPECT_EQ(errText(runResultError(interp)), "session: interpret error");
    EXPECT_EQ(errText(runResultError(odd)), "session: run failed");
}

// The worker's reply turns the run's result into an error and passes the output along with it, so
// what was printed before the fault still reaches the sender.
TEST(EmbeddingWorkerThreaded, SendCapturesOutputAndGivesTheFaultAsError) {
    ApiSession api = openSession();
    SendResult ok = api.send("\"hi\" $", 0);
    EXPECT_EQ(ok.output, "hi");
    EXPECT_EQ(ok.err, nullptr);
    SendResult bad = api.send("\"x\" $ \"boom\" throw", 0);
    EXPECT_EQ(bad.output, "x");
    EXPECT_EQ(errText(bad.err), "boom");
    EXPECT_EQ(api.send("\"again\" $", 0).output, "again") << "a fault does not end the worker";
}

// The session holds 4096 and the sender adds 8192, so the request runs under 4096 | 8192 = 12288.
// Session::serveRequest sets that mask for the request and puts the session's back before it
// replies, which the two later reads of 4096 confirm.
TEST(EmbeddingWorkerThreaded, SenderMaskRidesOnTheSessionMaskForItsRequestOnly) {
    ApiSession api = openSession({SessionKind::Local, true, srBits(SR::FileRead)});
    const TypeReg regs[] = {gadgetReg<3>("MaskGadget")};
    ASSERT_EQ(errText(api.registerTypes(regs)), "<none>");
    ApiSessionSender sender = api.getSender();
    sender.setSecurityRestrictions(srBits(SR::FileWrite));
    EXPECT_EQ(sender.send("MaskGadget.mask^ $", 0).output, "12288u");
    EXPECT_EQ(api.runScriptWithOutput("MaskGadget.mask^ $").output, "4096u");
    EXPECT_EQ(api.send("MaskGadget.mask^ $", 0).output, "4096u");
    // The sender's bits must not have reached the session's own mask either, or every later
    // request would inherit them.
    EXPECT_EQ(api.sess->restrictions(), srBits(SR::FileRead));
}

TEST(EmbeddingWorkerThreaded, ChangingTheSessionMaskDuringARequestKeepsTheRequestsBits) {
    // The handler is a plain function and cannot capture the session, so it reaches it through a
    // static. That is reset at the end, because api is destroyed on return while the static lives
    // on.
    static ApiSession* current = nullptr;
    ApiSession api = openSession({SessionKind::Local, true, srBits(SR::FileRead)});
    current = &api;
    const TypeReg regs[] = {newTypeReg<Gadget<101>>("MaskSetter", [](Type& t) {
        static constexpr MemberRow kRows[]
            = {classMethodRow("set", [](RunFrame& f, const TypeObjPair&, int32_t) {
                  // Runs on the worker thread in the middle of the request, replacing the
                  // session's mask while the sender's bits are still in force.
                  current->setSecurityRestrictions(srBits(SR::FileSystemRead));
                  f.rp->dataStack.push(Value::ofUint(f.task->restrict.load()));
              })};
        registerMembers(t, kRows);
    })};
    ASSERT_EQ(errText(api.registerTypes(regs)), "<none>");
    ApiSessionSender sender = api.getSender();
    sender.setSecurityRestrictions(srBits(SR::FileWrite));
    // The session's 4096 is replaced by 16384 and the request's 8192 stays: 16384 | 8192 = 24576.
    // Dropping the request's part here would lift the sender's restriction halfway through its own
    // script.
    EXPECT_EQ(sender.send("MaskSetter.set^ $", 0).output, "24576u");
    // This run is no request, so only the session's new mask is left, 16384.
    EXPECT_EQ(api.runScriptWithOutput("MaskSetter.set^ $").output, "16384u");
    current = nullptr;
}

TEST(Embedding, RestrictedOperationsAreRefusedUnderTheSessionMask) {
    ApiSession api = openSession({SessionKind::Local, true, srBits(SR::SysExec)});
    RunResult r = api.runScriptWithOutput("\"true\" sys");
    // The refusal arises while the word runs, hence a fault and not an interpret error.
    EXPECT_EQ(r.status, RunStatus::Faulted);
    ASSERT_TRUE(r.fault);
    EXPECT_EQ(r.fault->message, "operation not allowed");
    EXPECT_EQ(api.runScriptWithOutput("1 2 + $").output, "3") << "operations without bits run";
}

// Registers one type and uses it, then tries names that are taken or empty and a missing member
// function, and last the same record class from a second session. The rejected rows use classes of
// their own, so a class already bound cannot be what refuses them.
TEST(Embedding, HostTypeRegistration) {
    ApiSession api = openSession();
    const TypeReg first[] = {gadgetReg<4>("RegGadget")};
    ASSERT_EQ(errText(api.registerTypes(first)), "<none>");
    EXPECT_EQ(api.runScriptWithOutput("RegGadget.make^ $").output, "<Gadget>");
    TypeReg noName = gadgetReg<5>("");
    TypeReg noReg = gadgetReg<6>("NoRegGadget");
    // The name is valid and unused, which leaves the missing function as the only ground for
    // refusal.
    noReg.reg = nullptr;
    struct {
        TypeReg reg;
        const char* want;
    } cases[] = {
        {gadgetReg<7>("RegGadget"), "RegisterTypes: type name \"RegGadget\" already registered"},
        {gadgetReg<8>("Pipe"), "RegisterTypes: type name \"Pipe\" already registered"},
        {noName, "RegisterTypes: empty type name (use NewTypeReg)"},
        {noReg, "RegisterTypes: nil reg for type \"NoRegGadget\" (use NewTypeReg)"},
    };
    for (const auto& c : cases) {
        const TypeReg regs[] = {c.reg};
        EXPECT_EQ(errText(api.registerTypes(regs)), c.want);
    }
    // Another session's registrar does not know the name, but the host kind is bound.
    ApiSession other = openSession();
    // Must use the same N as the first registration: the class is what is already bound, so a
    // different N would be accepted here.
    const TypeReg again[] = {gadgetReg<4>("RegGadget")};
    EXPECT_EQ(errText(other.registerTypes(again)),
        "registerHostNativeType: RegGadget already registered as \"RegGadget\"");
}

TEST(EmbeddingWorkerThreaded, SessValueAndConfiguration) {
    ApiSession api = openSession();
    EXPECT_EQ(api.runScriptWithOutput("sess $").output, "<Session>");
    ASSERT_EQ(errText(api.initConfig("{\"port\": 8080, \"name\": \"pi\"}")), "<none>");
    // The text comes back with its spacing untouched, so it is the text as given and not one
    // rebuilt from the parsed record.
    EXPECT_EQ(
        api.runScriptWithOutput("sess.configJson $").output, "{\"port\": 8080, \"name\": \"pi\"}");
    EXPECT_EQ(api.runScriptWithOutput("sess.config.port $ sess.config.name $").output, "8080pi");
    ASSERT_EQ(errText(api.initConfig("  ")), "<none>");
    RunResult absent = api.runScriptWithOutput("sess.config.port");
    ASSERT_TRUE(absent.fault) << "a blank text gives an empty record";
    EXPECT_EQ(absent.fault->message, "SFM.IndexOf: key \"port\" not found");
    // Assigning configJson takes a text that is not valid JSON, whereas initConfig below refuses a
    // broken one. A value that is no string faults.
    EXPECT_EQ(api.runScriptWithOutput("\"t\" sess.configJson! sess.configJson $").output, "t");
    EXPECT_EQ(api.runScript("5 sess.configJson!").status, RunStatus::Faulted);
    EXPECT_EQ(api.runScript("5 sess.setConfig^").status, RunStatus::Faulted);
    EXPECT_EQ(api.runScriptWithOutput("sess.logger $").output, "<Logger>");
    EXPECT_NE(errText(api.initConfig("{broken")), "<none>");
}

// An error that the prompt would show and go on from ends a host's run and a send: the run faults
// with the located text and runs nothing after it; the word being defined is dropped.
TEST(EmbeddingWorkerThreaded, ReportedErrorsEndRunsAndSends) {
    const struct {
        const char* line;
        int col;
        const char* error;
    } cases[] = {
        {": 42 ;", 3, ": expected definition name, got 516"},
        {": Int#double 2 * ;", 3,
            "Int#double: type \"Int\" not owned by this dictionary context (local types only)"},
        {"forget: 7", 9, "forget: expected mark name, got 516"},
        {"\"oops\" replError", 8, "oops"},
        {"WarmBoot nosuch", 10, "unknown word \"nosuch\""},
    };
    ApiSession api = openSession();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // The added text shows whether the rest of the line still ran. It also puts a space behind
        // the failing token, which the search below needs when that token ends the row's own text.
        const std::string line = std::string(c.line) + " \"after\" $";
        // The line as the parser had read it when the error arose: up to the failing token.
        const std::string upTo = line.substr(0, line.find(' ', static_cast<size_t>(c.col - 1)));
        const std::string located = "Error compiling; line 2; column " + std::to_string(c.col)
            + " :\n> " + upTo + "\n> " + std::string(static_cast<size_t>(c.col - 1), ' ')
            + "^\nError: " + c.error;
        const std::string script = "\"before\" $\n" + line + "\n\"later\" $";
        RunResult r = api.runScriptWithOutput(script);
        EXPECT_EQ(r.status, RunStatus::Faulted);
        ASSERT_TRUE(r.fault);
        EXPECT_EQ(r.fault->message, located);
        // Neither "after" on the failing line nor "later" on the next may appear: the error ends
        // the whole script, not just its line.
        EXPECT_EQ(r.output, "before");
        // The same script through the worker must give the same located text, so a host can treat
        // both ways alike.
        SendResult sent = api.send(script, 0);
        EXPECT_EQ(errText(sent.err), located);
        EXPECT_EQ(sent.output, "before");
    }
    EXPECT_EQ(api.runScriptWithOutput(": 42\n\"body\" $ ;").output, "")
        << "a definition whose header failed runs nothing of its body";
    EXPECT_EQ(api.runScriptWithOutput(": whole 4 ; whole $").output, "4");
}

// A script that opens a text and then runs on for line after line, far past the bound of a
// source line; it counts what was read of it.
class OpenTextSource final : public ByteSource {
public:
    explicit OpenTextSource(std::string head)
        : head_(std::move(head)) { }
    // Serves the head first and then filler, with a newline at each offset whose remainder by 1024
    // is 1023. No line of the filler is long, so only the open text as a whole can pass the bound.
    IoResult read(char* buf, size_t len) override {
        size_t n = 0;
        for (; n < len && taken < kLength; n++, taken++)
            buf[n] = taken < head_.size() ? head_[taken] : taken % 1024 == 1023 ? '\n' : 'x';
        return {n, n == 0 && len != 0, nullptr};
    }
    // 64 MiB, four times the bound of 16777216 bytes, so a run that failed to stop would read
    // visibly too far and yet come to an end.
    static constexpr size_t kLength = size_t {64} << 20;
    size_t taken = 0;

private:
    std::string head_;
};

// A quoted string, raw string or block comment left open ends a run or a sent script with the
// error naming what was open, once the text passes the bound of a source line: a run over a
// reader stops reading there, and the session goes on serving.
TEST(EmbeddingWorkerThreaded, ATextOpenOverLinesPastTheBoundEndsTheRunWithTheError) {
    // 17 MiB is 1 MiB more than the bound. The newlines keep each line at 1024 bytes, so it is the
    // open string that grows too long, not a source line.
    std::string lines((size_t {17} << 20), 'x');
    for (size_t i = 1023; i < lines.size(); i += 1024)
        lines[i] = '\n';
    ApiSession api = openSession();
    auto reader = std::make_shared<OpenTextSource>("1 drop /*");
    EXPECT_NE(errText(api.interpretReader(reader)).find("block comment longer than 16777216 bytes"),
        std::string::npos);
    // Reading may run somewhat past the bound, since input arrives in blocks, but by less than 1
    // MiB.
    EXPECT_LT(reader->taken, size_t {17} << 20);
    RunResult run = api.runScriptWithOutput("2 $ \"" + lines + "\" 3 $");
    // What stood before the open text has already run, and the 3 behind the closing quote never
    // does, although the string is properly closed in the end.
    EXPECT_EQ(run.output, "2");
    EXPECT_NE(
        errText(run.unwrap()).find("quoted string longer than 16777216 bytes"), std::string::npos);
    SendResult sent = api.send("4 $ `" + lines + "` 5 $", 0);
    EXPECT_EQ(sent.output, "4");
    EXPECT_NE(errText(sent.err).find("raw string longer than 16777216 bytes"), std::string::npos);
    EXPECT_EQ(api.runScriptWithOutput("6 $").output, "6");
}

// The path only names the source: the text comes from src. A relative path must appear in the
// error as an absolute one, resolved against the current directory, and the unknown word starts at
// column 3 of the third line.
TEST(Embedding, InterpretReaderPathLocatesAnErrorInItsFile) {
    ApiSession api = openSession();
    auto src = std::make_shared<StringSource>("1 drop\n2 drop\n3 nosuchword\n");
    ::testing::internal::CaptureStdout();
    Error e = api.interpretReaderPath(src, "dir/third.ovk");
    ::testing::internal::GetCapturedStdout();
    const std::string abs = (std::filesystem::current_path() / "dir/third.ovk").string();
    EXPECT_NE(errText(e).find(abs), std::string::npos) << errText(e);
    EXPECT_NE(errText(e).find("line 3; column 3"), std::string::npos) << errText(e);
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(api.interpretReader(std::make_shared<StringSource>("\"out\" $")), nullptr);
    // Without a writer set by the host, the output of interpretReader goes to the standard output
    // of the process, hence the capture around it.
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "out");
    EXPECT_EQ(api.interpretReader(nullptr), errNilReader());
}

// A session without persistent stacks is refused first. After that, a name that does not exist and
// a built-in such as dup get the same answer, because the loop accepts colon words only.
TEST(Embedding, EventLoopRefusals) {
    ApiSession plain = openSession({SessionKind::Local, false, 0});
    EXPECT_EQ(errText(plain.runEventLoop("")), "RunEventLoop: persistent Session required");
    ApiSession api = openSession();
    EXPECT_EQ(errText(api.runEventLoop("noSuchLoop")),
        "RunEventLoopSession: missing colon word noSuchLoop (compile host trampoline first)");
    EXPECT_EQ(errText(api.runEventLoop("dup")),
        "RunEventLoopSession: missing colon word dup (compile host trampoline first)");
    EXPECT_EQ(api.close(), nullptr) << "the send lock was released";
}

// The first pass throws and is reported, the loop goes on, and the second pass returns normally,
// which ends it.
TEST(Embedding, EventLoopReportsAFaultOncePerPassAndEndsOnReturn) {
    ApiSession api = openSession();
    auto out = std::make_shared<StringSink>();
    api.setStdout(newTextWriterFromWriter(out).value());
    ASSERT_EQ(
        api.runScript("0 var: passes\n"
                      ": twoPass passes inc 1 2 3 passes @ 1 == if \"first pass\" throw then ;")
            .status,
        RunStatus::Ok);
    EXPECT_EQ(errText(api.runEventLoop("twoPass")), "<none>");
    const std::string text = out->text();
    EXPECT_EQ(text.find("Fatal Error: [eventLoop] first pass"), 0u) << text;
    EXPECT_EQ(text.find("Fatal Error", 1), std::string::npos) << "one report";
    // Prints 2 for the passes and 3 for the depth. Each pass pushes 1 2 3, so if the first pass's
    // values had stayed behind, the depth would be 6 and the output 26.
    EXPECT_EQ(api.runScriptWithOutput("passes @ $ depth $").output, "23")
        << "the second pass ran on emptied stacks";
}

// The raised restart error takes the path of a fault out of the word but is a request and not a
// failure: the first pass raises it, the second returns, and the count is 2 with nothing printed.
TEST(Embedding, EventLoopRestartSignalRunsTheWordAgainWithoutAReport) {
    ApiSession api = openSession();
    const TypeReg regs[] = {newTypeReg<Gadget<102>>("Restarter", [](Type& t) {
        static constexpr MemberRow kRows[] = {classMethodRow("restart",
            [](RunFrame&, const TypeObjPair&, int32_t) { raise(errEventLoopRestart()); })};
        registerMembers(t, kRows);
    })};
    ASSERT_EQ(errText(api.registerTypes(regs)), "<none>");
    auto out = std::make_shared<StringSink>();
    api.setStdout(newTextWriterFromWriter(out).value());
    ASSERT_EQ(
        api.runScript("0 var: restarts\n"
                      ": restartOnce restarts inc restarts @ 1 == if Restarter.restart^ then ;")
            .status,
        RunStatus::Ok);
    EXPECT_EQ(errText(api.runEventLoop("restartOnce")), "<none>");
    EXPECT_EQ(out->text(), "");
    EXPECT_EQ(api.runScriptWithOutput("restarts @ $").output, "2");
}

// A nested send can never be answered, since the thread that would serve it or release the lock is
// the one waiting. Session::lockSend therefore refuses it, by the worker's thread id in the first
// case and by the lock's holder in the second.
TEST(EmbeddingWorkerThreaded, ASendFromTheThreadHoldingTheSendLockFailsInsteadOfWaiting) {
    static ApiSession* current = nullptr;
    ApiSession api = openSession();
    current = &api;
    const TypeReg regs[] = {newTypeReg<Gadget<103>>("SendBack", [](Type& t) {
        static constexpr MemberRow kRows[]
            = {classMethodRow("send", [](RunFrame& f, const TypeObjPair&, int32_t) {
                  // Returns the error text as the script's value, so the outer send or the loop's
                  // output shows what the inner send was told.
                  f.rp->dataStack.push(Value::ofStr(errText(current->send("1 $", 0).err)));
              })};
        registerMembers(t, kRows);
    })};
    ASSERT_EQ(errText(api.registerTypes(regs)), "<none>");
    const std::string held = errSendLockHeld()->text();
    EXPECT_EQ(api.send("SendBack.send^ $", 0).output, held) << "from a script the worker runs";
    auto out = std::make_shared<StringSink>();
    api.setStdout(newTextWriterFromWriter(out).value());
    ASSERT_EQ(api.runScript(": sendingLoop SendBack.send^ $ ;").status, RunStatus::Ok);
    EXPECT_EQ(errText(api.runEventLoop("sendingLoop")), "<none>");
    EXPECT_EQ(out->text(), held) << "from a handler of the event loop";
    current = nullptr;
}

// A break must not be remembered: if it stayed pending, it would stop the next run instead.
TEST(Embedding, BreakWithNoRunChangesNothing) {
    ApiSession api = openSession();
    api.breakRun();
    EXPECT_EQ(api.runScriptWithOutput("1 $").output, "1");
}

// A host that opens a session per request: each closed session gives its module number back
// and frees its context, so the registry and the memory stay bounded. It runs in a process of
// its own, since afterwards the process hands out reused module numbers to every later test.
// A thousand sessions more than there are module numbers: a number not given back runs the
// registry out, and the last sessions run on reused numbers.
void openAndCloseSessions() {
    const int count = kMaxModuleID + 1000;
    // Taken before the first session opens, so modules the process already had are not counted as
    // leaked.
    const int32_t before = Modules::instance().liveCount();
    for (int i = 0; i < count; i++) {
        auto s = newPersistentSession();
        // A failure ends the child process with a code of its own: 2 for opening or closing, 3 for
        // modules left alive, 4 for the registration, 5 for a wrong output. The parent's failure
        // message then tells which step broke.
        if (!s.ok() || s.value().close()) std::exit(2);
    }
    if (Modules::instance().liveCount() > before + 1) std::exit(3);
    // By now module numbers have been reused; a type registered in the newest session must
    // still reach its type through its word.
    ApiSession last = openSession();
    const TypeReg regs[] = {gadgetReg<900>("LateGadget")};
    if (last.registerTypes(regs)) std::exit(4);
    if (last.runScriptWithOutput("LateGadget.make^ drop 1 2 + $").output != "3") std::exit(5);
    // The exit is required: EXPECT_EXIT fails when its statement merely returns.
    std::exit(0);
}

TEST(Embedding, OpeningAndClosingASessionPerRequestStaysBounded) {
    GTEST_FLAG_SET(death_test_style, kDeathTestStyle);
    EXPECT_EXIT(openAndCloseSessions(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace orvek
