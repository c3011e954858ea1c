// Launch of the program from its command line.
#include "session/launch.h"

#include "session/session.h"
#include "text/text_stream.h"

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unistd.h>

namespace orvek {

namespace {

struct Flags {
    bool headless = false;
    bool version = false;
};

bool parseFlags(int argc, char** argv, Flags& flags) {
    for (int i = 1; i < argc; i++) {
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

} // namespace

int launch(int argc, char** argv) {
    Flags flags;
    if (!parseFlags(argc, argv, flags)) return 2;
    if (flags.version) {
        std::printf("%s\n", kVersion);
        return 0;
    }
    return runPromptSession(Session::create(SessionKind::Local));
}

int runPromptSession(Outcome<std::unique_ptr<Session>> session) {
    Error e = session ? session.value()->runREPL() : session.error();
    if (!e) return 0;
    std::fprintf(stderr, "%s\n", e->text().c_str());
    return 1;
}

} // namespace orvek
