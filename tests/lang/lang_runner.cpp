// Runs the language test files (lang_cases.h): every case on a fresh session. Each session also
// registers the toy host types of the type-system tests and the typed cell Slot into its own
// registrar, then runs the session hooks of the libraries linked in (lang_session_hooks.h). A file
// with a "// fixture: tempdir" line before its first case runs each case in a fresh working
// directory under /tmp, with the helper Fixture registered too. A case whose name ends
// in " [full]" keeps whole fault reports; one ending in " [native]" needs the machine's own kernel
// and is skipped under a user-mode emulator.
#include "file_fixture.h"
#include "kernel/dictionary_context.h"
#include "kernel/tests/emulation.h"
#include "lang_cases.h"
#include "lang_session_hooks.h"
#include "session/event_loop.h"
#include "typed_slot.h"
#include "types/builtin_types.h"
#include "types/tests/toy_type.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

namespace orvek {
namespace {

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

// Puts back the bound of lengths that a case may have lowered (Fixture.itemBound).
struct ItemBoundReset {
    ~ItemBoundReset() { setItemBoundForTests(kMaxItems); }
};

std::string runCase(const LangCase& c) {
    freshEventLoopPerFile(c);
    std::optional<lang::TempWorkDir> workDir;
    if (c.tempDir && !workDir.emplace().ok()) return "no temporary directory";
    const ItemBoundReset resetBound;
    return runLangCase(c, [&](Task* task) {
        if (Error e = registerToyHostTypes(task, c.tempDir)) return e;
        return runLangSessionHooks(task);
    });
}

class LangTest : public ::testing::TestWithParam<LangCase> { };

TEST_P(LangTest, Output) {
    const LangCase& c = GetParam();
    if (c.native && kUnderEmulation) GTEST_SKIP() << "needs the machine's own kernel";
    EXPECT_EQ(runCase(c), c.expected) << c.file << ":" << c.line << " case: " << c.name;
}

std::string caseName(const ::testing::TestParamInfo<LangCase>& info) {
    return langCaseTestName(info.param);
}

// Suites that need a server or a prepared directory live apart and name their folder.
std::string caseDir() {
    const char* dir = std::getenv("ORVEK_LANG_CASES");
    return dir ? dir : ORVEK_LANG_DIR;
}

INSTANTIATE_TEST_SUITE_P(Lang, LangTest, ::testing::ValuesIn(loadLangCases(caseDir())), caseName);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LangTest);

} // namespace
} // namespace orvek
