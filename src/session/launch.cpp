// Launch of the program from its command line.
#include "session/launch.h"

#include "session/session.h"
#include "text/sys.h"
#include "text/text_stream.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace orvek {

namespace {

struct Flags {
    bool headless = false;
    bool version = false;
    // The index of the first positional argument.
    int firstArg = 1;
};

bool parseFlags(int argc, char** argv, Flags& flags) {
    for (int& i = flags.firstArg; i < argc; i++) {
        std::string_view a = argv[i];
        if (a.size() < 2 || a[0] != '-') break;
        a.remove_prefix(a[1] == '-' ? 2 : 1);
        if (a == "headless") {
            flags.headless = true;
        } else if (a == "version") {
            flags.version = true;
        } else {
            std::fprintf(stderr, "flag provided but not defined: -%.*s\n",
                static_cast<int>(a.size()), a.data());
            return false;
        }
    }
    return true;
}

// The script's parameters are the positional arguments, the script file or "-" first; a
// script read from standard input that is no terminal is "-" even when no argument says so.
std::vector<std::string> scriptArgs(int argc, char** argv, int firstArg) {
    std::vector<std::string> args(argv + firstArg, argv + argc);
    if (!::isatty(STDIN_FILENO) && (args.empty() || args.front() != "-"))
        args.insert(args.begin(), "-");
    return args;
}

Error applySysLaunch(int argc, char** argv, int firstArg) {
    try {
        setSysLaunch(std::vector<std::string>(argv, argv + argc), scriptArgs(argc, argv, firstArg));
    } catch (const Fault& f) {
        return f.asError();
    }
    return nullptr;
}

} // namespace

int launch(int argc, char** argv) {
    Flags flags;
    if (!parseFlags(argc, argv, flags)) return 2;
    if (flags.version) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    auto session = Session::create(SessionKind::Local);
    if (session) {
        if (Error e = applySysLaunch(argc, argv, flags.firstArg)) {
            std::fprintf(stderr, "%s\n", e->text().c_str());
            return 1;
        }
    }
    return runPromptSession(std::move(session));
}

int runPromptSession(Outcome<Ref<Session>> session) {
    Error e = session ? session.value()->runREPL() : session.error();
    if (!e) return 0;
    std::fprintf(stderr, "%s\n", e->text().c_str());
    return 1;
}

} // namespace orvek
