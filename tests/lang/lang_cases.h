// Language case files: each file is split into cases at "// case:" lines, and a case runs on a
// fresh session through the plain prompt's loop; its standard output and error, interleaved as
// written, must equal its "// expect:" lines. Shared by the core's language tests and by the
// outer libraries' test programs, which prepare each session their own way.
#pragma once

#include "kernel/error.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace orvek {

class Task;

struct LangCase {
    std::string file;
    std::string name;
    bool fullReports = false;
    bool tempDir = false;
    int line = 0;
    std::string source;
    std::string expected;
    // Needs the machine's own kernel: skipped under a user-mode emulator.
    bool native = false;
};

// The cases of every .ovk file of the directory, files in name order. A file with a
// "// fixture: tempdir" line before its first case marks its cases tempDir. A case whose name
// ends in " [full]" keeps whole fault reports; one ending in " [native]" is marked native.
std::vector<LangCase> loadLangCases(const std::string& dir);

// Runs the case on a fresh session after prepare (types registered into the session, say) and
// gives its output, fault reports cut to their first line unless the case asks for them whole.
std::string runLangCase(const LangCase& c, const std::function<Error(Task*)>& prepare);

// A case's test name: its file stem and line, for the parameterised suites.
std::string langCaseTestName(const LangCase& c);

// Keeps test listings short: a case prints as its file, line and name.
void PrintTo(const LangCase& c, std::ostream* os);

} // namespace orvek
