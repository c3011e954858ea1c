// Launch of the program from its command line.
#include "session/launch.h"

#include "frontend/global_env.h"
#include "kernel/fault_report.h"
#include "kernel/process_exit.h"
#include "kernel/service_threads.h"
#include "session/embedding.h"
#include "session/host_manifests.h"
#include "session/launch_hooks.h"
#include "session/launch_signals.h"
#include "text/buffered_io.h"
#include "text/stream_providers.h"
#include "text/sys.h"

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>

namespace orvek {

namespace {

struct FlagRow {
    const char* name;
    bool text;
    const char* help;
};

const FlagRow kFlagRows[] = {
    {"headless", false,
        "skip the full-screen interface: after the loads run the plain prompt on standard "
        "input and output"},
    {"i", false, "after a TTY script file, stay in stdin/stdout REPL"},
    {"m", true, "short for -manifest"},
    {"manifest", true, "after platform load, compile this .ovkm or .ovk"},
    {"version", false, "print version string and exit"},
};

const FlagRow* findFlag(std::string_view name) {
    for (const FlagRow& row : kFlagRows)
        if (name == row.name) return &row;
    return nullptr;
}

std::optional<bool> parseBool(std::string_view v) {
    for (const char* t : {"1", "t", "T", "true", "TRUE", "True"})
        if (v == t) return true;
    for (const char* f : {"0", "f", "F", "false", "FALSE", "False"})
        if (v == f) return false;
    return std::nullopt;
}

void setFlag(LaunchFlags& flags, std::string_view name, bool on, std::string value) {
    if (name == "headless") flags.headless = on;
    if (name == "i") flags.interactive = on;
    if (name == "version") flags.version = on;
    if (name == "m" || name == "manifest") flags.manifest = std::move(value);
}

FlagParse badFlags(std::string message) {
    return {FlagParse::Bad, {}, message + "\n" + launchUsage()};
}

} // namespace

std::string launchUsage() {
    std::string text = "usage: orvek-pi [flags] [script-file | -] [script parameters...]\n"
                       "flags (one or two dashes; a value after a blank or \"=\"):\n";
    for (const FlagRow& row : kFlagRows) {
        std::string head = std::string("  -") + row.name + (row.text ? " <path>" : "");
        head.resize(std::max<size_t>(head.size() + 2, 20), ' ');
        text += head + row.help + "\n";
    }
    return text;
}

FlagParse parseLaunchFlags(const std::vector<std::string>& args) {
    FlagParse out;
    size_t i = 0;
    for (; i < args.size(); i++) {
        std::string_view a = args[i];
        if (a.size() < 2 || a[0] != '-') break;
        if (a == "--") {
            i++;
            break;
        }
        a.remove_prefix(a[1] == '-' ? 2 : 1);
        if (a.empty() || a[0] == '-' || a[0] == '=') return badFlags("bad flag syntax: " + args[i]);
        const size_t eq = a.find('=');
        const std::string_view name = a.substr(0, eq);
        const FlagRow* row = findFlag(name);
        if (!row && (name == "h" || name == "help")) return {FlagParse::Help, {}, launchUsage()};
        if (!row) return badFlags("flag provided but not defined: -" + std::string(name));
        if (!row->text) {
            const std::optional<bool> on
                = eq == std::string_view::npos ? true : parseBool(a.substr(eq + 1));
            if (!on) return badFlags("invalid boolean value for flag " + args[i]);
            setFlag(out.flags, name, *on, {});
        } else if (eq != std::string_view::npos) {
            setFlag(out.flags, name, true, std::string(a.substr(eq + 1)));
        } else if (i + 1 < args.size()) {
            setFlag(out.flags, name, true, args[++i]);
        } else {
            return badFlags("flag needs an argument: -" + std::string(name));
        }
    }
    out.flags.args.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return out;
}

bool stdinIsTTY() {
    return ::isatty(STDIN_FILENO) == 1;
}

Outcome<LaunchPlan> classifyLaunch(bool stdinTTY, const LaunchFlags& flags) {
    static const char* const kStdinWithI
        = "orvek: -i cannot be used with stdin (pipe, redirect, or -)";
    static const char* const kManifestWithScript
        = "orvek: -m cannot be combined with a script file or stdin";
    const std::vector<std::string>& args = flags.args;
    LaunchPlan plan;
    if (!stdinTTY || (!args.empty() && args.front() == "-")) {
        if (flags.interactive) return makeError(kStdinWithI);
        if (!flags.manifest.empty()) return makeError(kManifestWithScript);
        plan.mode = LaunchMode::Stdin;
        plan.scriptArgs = args;
        if (args.empty() || args.front() != "-")
            plan.scriptArgs.insert(plan.scriptArgs.begin(), "-");
        return plan;
    }
    if (!args.empty()) {
        if (!flags.manifest.empty()) return makeError(kManifestWithScript);
        plan.mode = LaunchMode::File;
        plan.scriptPath = args.front();
        plan.interactive = flags.interactive;
        plan.scriptArgs = args;
        return plan;
    }
    if (flags.interactive) return makeError("orvek: -i requires a script file on a terminal stdin");
    plan.mode = LaunchMode::Host;
    plan.headless = flags.headless;
    plan.manifestPath = flags.manifest;
    return plan;
}

namespace {

Error runScriptFile(const ApiSession& session, const LaunchPlan& plan) {
    Outcome<std::unique_ptr<FdFile>> file = FdFile::open(plan.scriptPath, O_RDONLY);
    if (!file) return file.error();
    std::shared_ptr<FdFile> source = std::move(file).value();
    if (Error e = session.interpretReaderPath(source, plan.scriptPath)) return e;
    if (plan.interactive) return session.runREPL();
    return nullptr;
}

// A run fault of a script is told by its message alone; everything else by its text.
std::string errorText(const Error& e) {
    if (isKind(e, ErrorKind::RunFault)) return static_cast<const RunFault&>(*e).message;
    return e->text();
}

void writeError(const Error& e) {
    const std::string text = errorText(e) + "\n";
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

} // namespace

int reportFailedStart(const Error& e) {
    if (!globalBuildErrorWritten(e)) writeError(e);
    return 1;
}

Error runLaunch(const ApiSession& session, const LaunchPlan& plan, const std::string& variant) {
    switch (plan.mode) {
    case LaunchMode::Stdin:
        return session.interpretReader(std::make_shared<FdFile>(STDIN_FILENO, "/dev/stdin", false));
    case LaunchMode::File:
        return runScriptFile(session, plan);
    case LaunchMode::Host:
        return runHost(&session, plan.headless, plan.manifestPath, variant);
    }
    return nullptr;
}

namespace {

// How long the end of the program waits for its service threads once they are told to stop.
constexpr std::chrono::milliseconds kServiceStopGrace {2000};

// The steps of a normal end: the service threads are stopped within their grace (threads still
// working after it keep static destructors from running under them: the process ends at once),
// then the exit hooks run under the exit's deadline, so a hook that waits on what a stuck thread
// holds cannot keep the process alive. While the watcher lives, a terminate still ends it.
void endLaunch(int status) {
    if (!stopServiceThreads(kServiceStopGrace)) endProcessNow(status, "");
    armExitDeadline(status, "");
    // The hooks first, then the writers still open, whose failure is the program's status.
    flushOpenWritersAtExit();
    disarmExitDeadline();
}

int launchProgram(int argc, char** argv) {
    FlagParse parsed = parseLaunchFlags(std::vector<std::string>(argv + 1, argv + argc));
    if (parsed.status != FlagParse::Ok) {
        std::fputs(parsed.text.c_str(), stderr);
        return parsed.status == FlagParse::Help ? 0 : 2;
    }
    if (parsed.flags.version) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    Outcome<LaunchPlan> plan = classifyLaunch(stdinIsTTY(), parsed.flags);
    if (!plan) {
        writeError(plan.error());
        return 1;
    }
    Outcome<ApiSession> created = newPersistentSession();
    if (!created) return reportFailedStart(created.error());
    const ApiSession session = std::move(created).value();
    // A session's error output is discarded until a host binds it; this program's runs write
    // `$$` and warnings to its standard error.
    session.setStderr(newStderrTextWriter());
    try {
        setSysLaunch(std::vector<std::string>(argv, argv + argc), plan.value().scriptArgs);
    } catch (const Fault& f) {
        // The session's worker runs by now: the process ends without running destructors.
        writeError(f.asError());
        endProcessNow(1, "");
    }
    // The linked libraries' start-up on the session runs in every mode.
    if (Error e = launchLinkedLibraries(session)) {
        writeError(e);
        endProcessNow(1, "");
    }
    const bool console = plan.value().mode != LaunchMode::Host || plan.value().headless;
    auto watcher = std::make_unique<SignalWatcher>(
        console ? SignalWatcher::Kind::Console : SignalWatcher::Kind::Interface,
        [session] {
            if (!breakLinkedLibraries()) session.breakRun();
        },
        interruptLinkedLibraries, terminateLinkedLibraries);
    if (Error e = runLaunch(session, plan.value(), kPlatformVariant)) {
        writeError(e);
        endProcessNow(1, "");
    }
    // Rows the program left unread are read to their end as its session closes, which the
    // watcher can still break; a failure of that reading is the program's.
    const Error left = session.close();
    // Pips that ended meanwhile may still read what they left unread.
    waitForPassedWork();
    if (left) writeError(left);
    const int status = left ? 1 : 0;
    endLaunch(status);
    watcher.reset();
    return status;
}

} // namespace

// Every way out of the launch that returns ends here (the end of input, `bye`, a failed start,
// the flags); the others end through endProcessNow. A launch that ran its modes has ended its
// threads and run the hooks already, with its watcher still taking signals.
int launch(int argc, char** argv) {
    blockLaunchSignals();
    const int status = launchProgram(argc, argv);
    endLaunch(status);
    return passedWorkCut(status);
}

} // namespace orvek
