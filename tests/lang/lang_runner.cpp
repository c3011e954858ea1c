// Runs the language test files: each file is split into cases at "// case:" lines; every
// case runs on a fresh session through the plain prompt's loop, and its standard output and
// error, interleaved as written, must equal the case's "// expect:" lines. Each session also
// registers the toy host types of the type-system tests and the typed cell Slot into its own
// registrar. A file with a "// fixture: tempdir" line before its first case runs each case in
// a fresh working directory under /tmp, with the file-system helper Fixture registered too.
#include "file_fixture.h"
#include "frontend/interpret.h"
#include "kernel/dictionary_context.h"
#include "kernel/run_provider.h"
#include "session/event_loop.h"
#include "session/session.h"
#include "text/stream_providers.h"
#include "text/string_builder.h"
#include "typed_slot.h"
#include "types/builtin_types.h"
#include "types/tests/toy_type.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace orvek {
namespace {

struct LangCase {
    std::string file;
    std::string name;
    bool fullReports = false;
    bool tempDir = false;
    int line = 0;
    std::string source;
    std::string expected;
};

constexpr std::string_view kCaseMarker = "// case:";
constexpr std::string_view kExpectMarker = "// expect:";
constexpr std::string_view kTempDirMarker = "// fixture: tempdir";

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
            const bool full = name.size() > 7 && name.compare(name.size() - 7, 7, " [full]") == 0;
            if (full) name.resize(name.size() - 7);
            out.push_back({path.filename().string(), name, full, tempDir, lineNo, {}, {}});
            current = &out.back();
            continue;
        }
        if (!current) {
            if (line == kTempDirMarker) tempDir = true;
            continue;
        }
        if (line.rfind(kExpectMarker, 0) == 0) {
            std::string rest = line.substr(kExpectMarker.size());
            expect.push_back(rest.empty() || rest[0] != ' ' ? rest : rest.substr(1));
            current->source += "\n";
            continue;
        }
        current->source += line + "\n";
    }
    finish();
}

std::vector<LangCase> loadCases() {
    std::vector<LangCase> cases;
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(ORVEK_LANG_DIR)) {
        if (e.path().extension() == ".ovk") files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const auto& f : files)
        parseFile(f, cases);
    return cases;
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
            if (startsWith(line, "  ") || (line.find(" Stack (tos first") != std::string::npos))
                continue;
            inReport = false;
        }
        add(line);
        if (startsWith(line, "Fatal Error: ")) inReport = true;
    }
    if (!text.empty() && text.back() == '\n') out += "\n";
    return out;
}

// Registers the toy types, Slot and, when asked, Fixture the way a session registers its host
// types: into the session's own registrar, with a type word each in the session's dictionary.
Error registerToyHostTypes(Task* task, bool withFixture) {
    try {
        DictionaryContext* dc = task->dc;
        const toy::ToyTypes types = toy::registerToyTypes(*registrarOf(dc));
        addTypeDictionaryWord(dc, types.toy);
        addTypeDictionaryWord(dc, types.base);
        addTypeDictionaryWord(dc, lang::registerSlotType(*registrarOf(dc)));
        if (withFixture) addTypeDictionaryWord(dc, lang::registerFixtureType(*registrarOf(dc)));
    } catch (const Fault& f) {
        return f.asError();
    }
    return nullptr;
}

// Each case's session has an event loop of its own; the process's loop, which host code
// outside sessions posts to, starts afresh with each file, as in a process of its own.
void freshEventLoopPerFile(const LangCase& c) {
    static std::string lastFile;
    if (c.file == lastFile) return;
    lastFile = c.file;
    restartEventLoop();
}

std::string runCase(const LangCase& c) {
    freshEventLoopPerFile(c);
    auto session = Session::create(SessionKind::Local);
    if (!session) return "session error: " + session.error()->text();
    if (Error e = registerToyHostTypes(session.value()->task(), c.tempDir))
        return "toy types: " + e->text();
    RunProvider* rp = session.value()->provider();
    auto out = makeRef<StringBuilder>();
    rp->setStdin(newTextReaderFromString(c.source));
    rp->setStdout(out);
    rp->setStderr(out);
    session.value()->task()->name = "repl";
    std::optional<lang::TempWorkDir> workDir;
    if (c.tempDir && !workDir.emplace().ok()) return "no temporary directory";
    if (Error e = bootstrapREPL(session.value()->task(), rp)) return "REPL error: " + e->text();
    std::string text = c.fullReports ? out->toString() : shortenFaultReports(out->toString());
    if (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
}

// Keeps test listings short: a case prints as its file, line and name.
void PrintTo(const LangCase& c, std::ostream* os) {
    *os << c.file << ":" << c.line << " " << c.name;
}

class LangTest : public ::testing::TestWithParam<LangCase> { };

TEST_P(LangTest, Output) {
    const LangCase& c = GetParam();
    EXPECT_EQ(runCase(c), c.expected) << c.file << ":" << c.line << " case: " << c.name;
}

std::string caseName(const ::testing::TestParamInfo<LangCase>& info) {
    std::string name = info.param.file.substr(0, info.param.file.size() - 4) + "_L"
        + std::to_string(info.param.line);
    for (char& ch : name) {
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Lang, LangTest, ::testing::ValuesIn(loadCases()), caseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LangTest);

} // namespace
} // namespace orvek
