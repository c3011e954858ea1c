// Splitting language case files into cases and running one case on a fresh session.
#include "lang_cases.h"

#include "frontend/interpret.h"
#include "kernel/run_provider.h"
#include "session/session.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace orvek {

namespace {

// Turns case text into LangCase records and produces the text that a test compares with a case's
// expected output. loadLangCases gathers the files and parseFile appends their cases to one shared
// vector. runLangCase feeds a case's source to the prompt's loop as standard input and returns
// what was written, or the text of the error that stopped it. Expected and actual text both drop
// the final newline, so the two compare directly.
constexpr std::string_view kCaseMarker = "// case:";
constexpr std::string_view kExpectMarker = "// expect:";
constexpr std::string_view kTempDirMarker = "// fixture: tempdir";

// Takes the marker off the end of a case name; says whether it was there.
bool takeSuffix(std::string& name, std::string_view suffix) {
    // The equal size is refused too, so a name is never cut down to nothing.
    if (name.size() <= suffix.size()
        || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return false;
    name.resize(name.size() - suffix.size());
    return true;
}

std::string trimLeft(std::string_view s) {
    const size_t b = s.find_first_not_of(' ');
    return b == std::string_view::npos ? std::string() : std::string(s.substr(b));
}

void parseFile(const std::filesystem::path& path, std::vector<LangCase>& out) {
    std::ifstream in(path);
    std::string line;
    int lineNo = 0;
    LangCase* current = nullptr;
    bool tempDir = false;
    std::vector<std::string> expect;
    // Must run before the next case is pushed: current points into out, and push_back may move the
    // elements.
    auto finish = [&] {
        if (!current) return;
        for (size_t i = 0; i < expect.size(); i++)
            current->expected += (i ? "\n" : "") + expect[i];
        expect.clear();
    };
    while (std::getline(in, line)) {
        lineNo++;
        if (line.rfind(kCaseMarker, 0) == 0) {
            finish();
            std::string name = trimLeft(line.substr(kCaseMarker.size()));
            // The order matters: "x [full] [native]" sets both flags, but "x [native] [full]" sets
            // only full and leaves " [native]" in the name.
            const bool native = takeSuffix(name, " [native]");
            const bool full = takeSuffix(name, " [full]");
            out.push_back({path.filename().string(), name, full, tempDir, lineNo, {}, {}, native});
            current = &out.back();
            continue;
        }
        if (!current) {
            if (line == kTempDirMarker) tempDir = true;
            continue;
        }
        if (line.rfind(kExpectMarker, 0) == 0) {
            std::string rest = line.substr(kExpectMarker.size());
            // Drops just one space, so deeper indentation stays part of the expected line and a
            // bare marker expects an empty line.
            expect.push_back(rest.empty() || rest[0] != ' ' ? rest : rest.substr(1));
            // An empty line stands in for the marker, so line n of the source is still line n
            // after the case's own line in the file.
            current->source += "\n";
            continue;
        }
        current->source += line + "\n";
    }
    finish();
}

bool startsWith(const std::string& s, std::string_view p) {
    return s.compare(0, p.size(), p) == 0;
}

// Keeps only the first line of each fault report, so cases state the fault's message.
std::string shortenFaultReports(const std::string& text) {
    std::istringstream in(text);
    std::string line, out;
    bool inReport = false;
    bool first = true;
    auto add = [&](const std::string& l) {
        out += (first ? "" : "\n") + l;
        first = false;
    };
    while (std::getline(in, line)) {
        if (inReport) {
            // Indented lines and the stack heading belong to the report. The first other line ends
            // it, and is kept and may itself open the next report.
            if (startsWith(line, "  ") || (line.find(" Stack (tos first") != std::string::npos))
                continue;
            inReport = false;
        }
        add(line);
        if (startsWith(line, "Fatal Error: ")) inReport = true;
    }
    // getline hides whether the last line ended in a newline, so it is put back here.
    if (!text.empty() && text.back() == '\n') out += "\n";
    return out;
}

} // namespace

std::vector<LangCase> loadLangCases(const std::string& dir) {
    std::vector<LangCase> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        if (e.path().extension() == ".ovk") files.push_back(e.path());
    }
    // Directory iteration has no specified order.
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        parseFile(f, cases);
    return cases;
}

std::string runLangCase(const LangCase& c, const std::function<Error(Task*)>& prepare) {
    auto session = Session::create(SessionKind::Local);
    if (!session) return "session error: " + session.error()->text();
    if (Error e = prepare(session.value()->task())) return "prepare: " + e->text();
    RunProvider* rp = session.value()->provider();
    auto out = makeRef<StringBuilder>();
    rp->setStdin(newTextReaderFromString(c.source));
    rp->setStdout(out);
    rp->setStderr(out);
    session.value()->task()->name = "repl";
    if (Error e = bootstrapREPL(session.value()->task(), rp)) return "REPL error: " + e->text();
    std::string text = c.fullReports ? out->toString() : shortenFaultReports(out->toString());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

std::string langCaseTestName(const LangCase& c) {
    std::string name = c.file.substr(0, c.file.size() - 4) + "_L" + std::to_string(c.line);
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

// GoogleTest finds this by argument-dependent lookup, so it must keep this name and stay in the
// namespace of LangCase.
void PrintTo(const LangCase& c, std::ostream* os) {
    *os << c.file << ":" << c.line << " " << c.name;
}

} // namespace orvek
