// The program's launch: the command line, the choice of launch mode and the start sequence.
#pragma once

#include "kernel/error.h"
#include "kernel/version.h"

#include <string>
#include <vector>

namespace orvek {

class ApiSession;

inline constexpr const char* kVersion = ORVEK_VERSION;
// The board family whose platform manifests host mode compiles.
inline constexpr const char* kPlatformVariant = "pi";

// The flags of the command line and the arguments left after them.
struct LaunchFlags {
    bool headless = false;
    bool interactive = false;
    bool version = false;
    std::string manifest;
    std::vector<std::string> args;
};

// What reading the flags came to: flags to act on, a request for the usage listing (status
// 0), or a mistake in the flags (status 2). The text is what goes to standard error.
struct FlagParse {
    enum Status { Ok, Help, Bad };
    Status status = Ok;
    LaunchFlags flags;
    std::string text;
};

// Reads the arguments after the program path. Flags come first, with one or two dashes; a
// text flag takes its value after "=" or from the next argument. The first argument that is
// not a flag ("-" alone is none) ends them, and so does a lone "--", which is dropped.
FlagParse parseLaunchFlags(const std::vector<std::string>& args);
std::string launchUsage();

enum class LaunchMode : int { Host = 0, Stdin = 1, File = 2 };

struct LaunchPlan {
    LaunchMode mode = LaunchMode::Host;
    bool headless = false;
    bool interactive = false;
    std::string manifestPath;
    std::string scriptPath;
    std::vector<std::string> scriptArgs;
};

bool stdinIsTTY();
// Picks the launch mode from the flags, the arguments and whether standard input is a
// terminal. It only looks at what it is given.
Outcome<LaunchPlan> classifyLaunch(bool stdinTTY, const LaunchFlags& flags);
// Runs the plan on the session and gives its first error.
Error runLaunch(const ApiSession& session, const LaunchPlan& plan, const std::string& variant);

// A session that could not be made: its error on standard error, unless the build of the
// global environment wrote it already; gives status 1.
int reportFailedStart(const Error& e);

// The whole start sequence; gives the exit status when the program ends from the main thread.
int launch(int argc, char** argv);

} // namespace orvek
